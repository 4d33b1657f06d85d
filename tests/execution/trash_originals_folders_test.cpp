// The preparation finds the folders of the originals on the drive they were reviewed on: as many of
// them as a card holds under the usual limit of open files, the photo folder made anew on that very
// drive, and never a folder outside the photo folder the session recorded.

#include "SortFixture.h"
#include "support/ScratchTmpfs.h"
#include "trash_ops_support.h"

#include "execution/StoragePreflight.h"
#include "execution/trash/TrashTransactionCoordinator.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/resource.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// A drive with the photos to trash, the result folder made on a drive of its own, as a run that
// organized them leaves it.
struct TrashWorld {
    ScratchTmpfs resultDrive{QStringLiteral("size=2G")};
    QString journalBase;
    SortOptions options;
    SortExecutionPlan plan;
};

// The photos (every one decided "Aussortieren") below `photos`, the result folder made, the plan's
// groups ready for the preparation.
void prepareWorld(TrashWorld& world, const QString& photos, const QStringList& relativePaths)
{
    QList<PhotoItem> items;
    for (const QString& relative : relativePaths)
        items.append(photoAt(photos, relative, PhotoDecision::del));
    const QString base = world.resultDrive.file(QStringLiteral("Fotos"));
    ASSERT_TRUE(QDir().mkpath(base));
    world.journalBase = world.resultDrive.file(QStringLiteral("Sitzungen"));
    ASSERT_TRUE(QDir().mkpath(world.journalBase));
    world.options = optionsFor(base + QStringLiteral("/Tavelin"), SortOperationMode::organizeAndTrash);
    world.options.chosenBase = StoragePreflight::chosenBasePlace(base);
    ASSERT_TRUE(world.options.chosenBase);
    world.options.madeResultFolder = StoragePreflight::prepareResultFolder(world.options);
    world.options.photoFolder = StoragePreflight::photoFolderPlace(photos);
    ASSERT_TRUE(world.options.photoFolder);
    world.plan = ResumableSortExecutor::buildPlan(items, world.options, {});
    ASSERT_EQ(world.plan.deletionGroups.size(), relativePaths.size());
}

void writePhotos(const QString& photos, const QStringList& relativePaths)
{
    int seed = 0;
    for (const QString& relative : relativePaths) {
        const QString path = photos + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(photoBytes(64, ++seed)), 64);
    }
}

// The soft limit of open files lowered for the life of the object, as a desktop session sets it.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t soft)
    {
        m_lowered = ::getrlimit(RLIMIT_NOFILE, &m_before) == 0;
        struct rlimit lowered = m_before;
        lowered.rlim_cur = std::min(soft, m_before.rlim_max);
        m_lowered = m_lowered && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit()
    {
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_before);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    bool lowered() const { return m_lowered; }

private:
    struct rlimit m_before {};
    bool m_lowered = false;
};

QString refusalOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

// More sub-folders of originals than the usual soft limit of 1,024 open files, one photo each:
// the preparation needs no descriptor per folder at once, with the photo folder's place recorded
// and without.
TEST(TrashOriginalsFolders, MoreFoldersThanOpenFilesArePrepared)
{
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "the photo folder's place recorded" : "no place recorded");
        ScratchTmpfs card(QStringLiteral("size=64M,nr_inodes=10000"));
        TAVELIN_REQUIRE_MOUNT(card);
        TrashWorld world;
        TAVELIN_REQUIRE_MOUNT(world.resultDrive);
        const QString photos = card.file(QStringLiteral("DCIM"));
        QStringList relativePaths;
        for (int i = 1; i <= 1100; ++i)
            relativePaths.append(QStringLiteral("d%1/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_NO_FATAL_FAILURE(writePhotos(photos, relativePaths));
        ASSERT_NO_FATAL_FAILURE(prepareWorld(world, photos, relativePaths));
        if (!recorded)
            world.options.photoFolder.reset();

        std::optional<TrashPreparation> prepared;
        QString refusal;
        {
            OpenFileLimit limit(1024);
            ASSERT_TRUE(limit.lowered());
            refusal = refusalOf([&] {
                prepared =
                    TrashTransactionCoordinator::prepare(QUuid::createUuid(), world.plan.deletionGroups, world.options,
                                                         world.journalBase, AcceptingChecker(), {});
            });
        }
        EXPECT_EQ(refusal, QString());
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->entries.size(), relativePaths.size());
    }
}

// The photo folder on a drive without a UUID made anew at its path (moved away and copied back, as
// a sync tool restores it) is on the very drive it was reviewed on: prepared. The same photos on
// another drive without a UUID at that path are not. Nor is a session whose recorded place names
// another folder than its photos lie in: a place that is not the photos' is no proof of their drive.
TEST(TrashOriginalsFolders, ThePhotoFolderIsToldByItsDriveAndOnlyItsOwnPlaceTellsIt)
{
    enum class Then { folderMadeAnew, anotherDriveAtThePath, placeOfAnotherFolder, placeOfTheRoot };
    struct Case {
        const char* name;
        Then then;
        bool prepared;
    };
    const Case cases[] = {
        {"the photo folder made anew on its drive", Then::folderMadeAnew, true},
        {"another drive without a UUID at the path", Then::anotherDriveAtThePath, false},
        {"a place recorded for another folder", Then::placeOfAnotherFolder, false},
        {"a place recorded for the root", Then::placeOfTheRoot, false},
    };
    const QStringList relativePaths{QStringLiteral("100CANON/IMG_0001.JPG"), QStringLiteral("100CANON/IMG_0002.JPG")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir home;
        const QString mount = home.mkdir(QStringLiteral("Karte"));
        LoopDrive card(/*withUuid=*/false), other(/*withUuid=*/false);
        TAVELIN_REQUIRE_DRIVE(card);
        TrashWorld world;
        TAVELIN_REQUIRE_MOUNT(world.resultDrive);
        ASSERT_TRUE(card.plugIn(mount));
        const QString photos = mount + QStringLiteral("/DCIM");
        ASSERT_NO_FATAL_FAILURE(writePhotos(photos, relativePaths));
        ASSERT_NO_FATAL_FAILURE(prepareWorld(world, photos, relativePaths));

        switch (c.then) {
        case Then::folderMadeAnew:
            ASSERT_TRUE(QDir().rename(photos, mount + QStringLiteral("/DCIM.alt")));
            ASSERT_NO_FATAL_FAILURE(writePhotos(photos, relativePaths));
            break;
        case Then::anotherDriveAtThePath:
            ASSERT_TRUE(card.pull());
            ASSERT_TRUE(other.plugIn(mount));
            ASSERT_NO_FATAL_FAILURE(writePhotos(photos, relativePaths));
            break;
        case Then::placeOfAnotherFolder:
            world.options.photoFolder = StoragePreflight::photoFolderPlace(home.mkdir(QStringLiteral("Anderes")));
            break;
        case Then::placeOfTheRoot:
            world.options.photoFolder = StoragePreflight::photoFolderPlace(QStringLiteral("/"));
            break;
        }
        ASSERT_TRUE(world.options.photoFolder);

        std::optional<TrashPreparation> prepared;
        const QString refusal = refusalOf([&] {
            prepared = TrashTransactionCoordinator::prepare(QUuid::createUuid(), world.plan.deletionGroups,
                                                            world.options, world.journalBase, AcceptingChecker(), {});
        });
        if (c.prepared) {
            EXPECT_EQ(refusal, QString());
            ASSERT_TRUE(prepared);
            EXPECT_EQ(prepared->entries.size(), relativePaths.size());
        } else {
            EXPECT_EQ(refusal, "Der Ordner „" + photos
                                   + "/100CANON“ liegt nicht mehr auf dem Datenträger, auf dem die Fotos gesichtet "
                                     "wurden. Ist dieser Datenträger wieder angeschlossen, kann es weitergehen.");
            EXPECT_FALSE(prepared);
        }
    }
}
