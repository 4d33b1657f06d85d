// A drive gone while the trash is committed is no doubt about the files on it. The photos on one
// drive, the result folder with the safety copies on another; either drive pulled (lazily, or for
// real: its file system shut down without flushing) at each step of the commit: the commit stops
// naming the drive, nothing is journaled as in doubt, and with the drive back (through another
// loop device, so under another device number) the same commit goes on and ends with every
// original in the trash and every copy gone.
#include "SortFixture.h"
#include "trash_drive_pull.h"
#include "trash_ops_support.h"
#include "support/BtrfsDrive.h"
#include "support/DriveTexts.h"
#include "support/CardDrive.h"
#include "support/ScratchTmpfs.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "platform/FreedesktopTrash.h"
#include "platform/HeldFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <functional>
#include <memory>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

enum class Step { copyCheck, copyReadBeforeAMove, originalsMove, receipt, cleanupsReceipt, cleanup };
enum class Drive { result, photos };

const char* nameOf(Step step)
{
    switch (step) {
    case Step::copyCheck: return "the copy check";
    case Step::copyReadBeforeAMove: return "the copy read again before its original's move";
    case Step::originalsMove: return "an original's move";
    case Step::receipt: return "the receipt";
    case Step::cleanupsReceipt: return "the receipt proven again before a copy is removed";
    case Step::cleanup: return "the clean-up";
    }
    return "";
}

// Where a step's pull happens: the hook's step, and whether at the first entry (else the second).
struct PullPoint {
    const char* hook;
    bool first;
};

PullPoint pullPointOf(Step step)
{
    switch (step) {
    case Step::copyCheck: return {"before-check", false};
    case Step::copyReadBeforeAMove: return {"before-copy-read", true};
    case Step::originalsMove: return {"after-trash-intent", true};
    case Step::receipt: return {"after-trash-move", true};
    // Pulled by the receipt's validation (ValidatorPullingFirst) once the last original is in the
    // trash: between the clean-up's first look at the result drive and its read of the copy.
    case Step::cleanupsReceipt: return {"after-trash-confirmed", false};
    case Step::cleanup: return {"after-cleanup-intent", true};
    }
    return {};
}

// The desktop's own validation of a receipt, with a drive pulled as it begins once `armed` is set.
class ValidatorPullingFirst final : public TrashReceiptValidating {
public:
    explicit ValidatorPullingFirst(std::function<void()> pull) : m_pull(std::move(pull)) {}
    void validate(const TrashReceipt& receipt, const QString& expectedSHA256) const override
    {
        m_pull();
        FreedesktopTrashReceiptValidator().validate(receipt, expectedSHA256);
    }

private:
    std::function<void()> m_pull;
};

// The photo drive's refusal, naming it as the preparation listed it.
QString photoDriveGoneText(const QString& drive)
{
    return "Der Datenträger „" + drive + "“ mit den Originalen ist nicht angeschlossen. Ist er wieder angeschlossen, "
           "kann es weitergehen.";
}

// Photos on a card plugged in at "<home>/Karte" (IMG_1 kept, IMG_2 and IMG_3 to go), the result
// base chosen on a stick at "<home>/Stick", the kept photo organized into the result folder. The
// card an ext4 image (LoopDrive) or one with a camera's own file system (CardDrive). The stick is
// journaled and mounted as a pull finds it (commit=3600): what was not synced is lost.
template <class Card>
struct CardAndStick {
    template <class... Made>
    explicit CardAndStick(Made... made) : photoDrive(made...), resultDrive(true, true, /*withJournal=*/true)
    {
    }
    Card photoDrive;
    LoopDrive resultDrive;
    // Where set, the card is this btrfs drive's subvolume "res" instead of photoDrive.
    std::unique_ptr<BtrfsDrive> btrfsCard;
    PrivateTrashEnvironment trash;
    ScratchDir home;
    QString card, stick, photos, result, journalBase;
    SortOptions options;
    SortExecutionPlan plan;
};

struct TwoDrives : CardAndStick<LoopDrive> {
    // `provableCard`: the card has a UUID and birth times; else neither, as a card formatted by
    // some cameras is told by nothing of its own.
    // Journaled too, so a pull loses what was not synced on either drive.
    explicit TwoDrives(bool provableCard = true)
        : CardAndStick<LoopDrive>(provableCard, provableCard, /*withJournal=*/true)
    {
    }
};

// `cardFolder`: the folder the card is mounted on, below the home folder.
template <class Card>
void organizeOnTwoDrives(CardAndStick<Card>& world, const QString& cardFolder = QStringLiteral("Karte"))
{
    world.card = world.home.mkdir(cardFolder);
    world.stick = world.home.mkdir(QStringLiteral("Stick"));
    ASSERT_TRUE(world.btrfsCard ? world.btrfsCard->plugIn(world.card) : world.photoDrive.plugIn(world.card));
    ASSERT_TRUE(world.resultDrive.plugIn(world.stick));
    world.photos = world.card + QStringLiteral("/DCIM");
    const QString base = world.stick + QStringLiteral("/Fotos");
    world.result = base + QStringLiteral("/Tavelin – Hochzeit");
    ASSERT_TRUE(QDir().mkpath(world.photos));
    ASSERT_TRUE(QDir().mkpath(base));
    world.journalBase = world.home.mkdir(QStringLiteral("Sitzungen"));
    QList<PhotoItem> items;
    const PhotoDecision decisions[] = {PhotoDecision::keep, PhotoDecision::del, PhotoDecision::del};
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i);
        QFile file(world.photos + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(photoBytes(1000 * i, i)), 1000 * i);
        file.close();
        items.append(photoAt(world.photos, name, decisions[i - 1]));
    }
    ::sync();  // what the review found is on the card, as a card's photos are

    world.options = optionsFor(world.result, SortOperationMode::organizeAndTrash);
    world.options.chosenBase = StoragePreflight::chosenBasePlace(base);
    ASSERT_TRUE(world.options.chosenBase);
    world.options.madeResultFolder = StoragePreflight::prepareResultFolder(world.options);
    world.plan = ResumableSortExecutor::buildPlan(items, world.options, {});
    ASSERT_EQ(
        ResumableSortExecutor::executeOrganizationPhase(world.plan, {}, [](const ExecutionRecord&) {}).errors,
        QStringList{});
}

// The same, and the trash transaction of the two discards prepared (a copy of each on the stick).
void organizeAndPrepareOnTwoDrives(TwoDrives& world, TrashPreparation& prepared)
{
    ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
    prepared = TrashTransactionCoordinator::prepare(QUuid::createUuid(), world.plan.deletionGroups, world.options,
                                                    world.journalBase, AcceptingChecker(), {});
    ASSERT_EQ(prepared.entries.size(), 2);
}

}  // namespace

TEST(TrashDriveGone, AStepWhoseDriveIsGoneStopsNamingItJournalsNoDoubtAndGoesOnWithTheDriveBack)
{
    struct Case {
        Step step;
        Drive drive;
        Pull pull;
    };
    QList<Case> cases;
    for (const Step step : {Step::copyCheck, Step::copyReadBeforeAMove, Step::originalsMove, Step::receipt,
                            Step::cleanupsReceipt, Step::cleanup})
        for (const Drive drive : {Drive::result, Drive::photos})
            for (const Pull pull : {Pull::lazily, Pull::forReal})
                cases.append({step, drive, pull});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.step)) + ", the " + (c.drive == Drive::result ? "result" : "photo")
                     + " drive gone by " + nameOf(c.pull));
        TwoDrives world;
        TAVELIN_REQUIRE_DRIVE(world.photoDrive);
        TAVELIN_REQUIRE_DRIVE(world.resultDrive);
        ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
        LoopDrive &photoDrive = world.photoDrive, &resultDrive = world.resultDrive;
        const QString &card = world.card, &stick = world.stick, &result = world.result;
        const QString& journalBase = world.journalBase;
        const SortOptions& options = world.options;
        const SortExecutionPlan& plan = world.plan;
        const QUuid session = QUuid::createUuid();
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options,
                                                                               journalBase, AcceptingChecker(), {});
        ASSERT_EQ(prepared.entries.size(), 2);
        ::sync();

        LoopDrive& pulled = c.drive == Drive::result ? resultDrive : photoDrive;
        const QString pulledFolder = c.drive == Drive::result ? stick : card;
        const PullPoint at = pullPointOf(c.step);
        bool reached = false;
        bool armed = false;  // the validation's pull
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            const TrashEntry& target = at.first ? prepared.entries.front() : prepared.entries.back();
            if (reached || armed || QByteArray(step) != at.hook || entry.id != target.id)
                return;
            if (c.step == Step::cleanupsReceipt) {
                armed = true;
                return;
            }
            reached = true;
            ASSERT_TRUE(pullDrive(pulled, pulledFolder, c.pull));
        });
        const ValidatorPullingFirst validator([&] {
            if (!armed || reached)
                return;
            reached = true;
            ASSERT_TRUE(pullDrive(pulled, pulledFolder, c.pull));
        });
        const auto commit = [&] {
            return TrashTransactionCoordinator::commit(prepared, options, journalBase, FreedesktopTrashService(),
                                                       validator, {});
        };
        QString refusal;
        try {
            commit();
            ADD_FAILURE() << "committed with a drive gone";
        } catch (const ResumableSortError& error) {
            refusal = error.description();
        } catch (const TrashTransactionError& error) {
            refusal = error.description();
        }
        hook.reset();
        ASSERT_TRUE(reached) << "the step was reached";
        EXPECT_EQ(refusal, c.drive == Drive::result ? resultFolderUnreachableText(result)
                                                    : photoDriveGoneText(QStringLiteral("Karte")));
        if (c.step == Step::copyReadBeforeAMove && c.drive == Drive::result) {
            EXPECT_TRUE(QFileInfo::exists(prepared.entries.front().sourceURL))
                << "an original moved while the drive with its copy was gone";
        }
        {
            DurableTrashJournal journal(journalBase, session);
            for (const DurableTrashJournal::Record& record : journal.records())
                EXPECT_NE(record.state, TrashTransactionState::needsReview)
                    << "journaled in doubt: " << record.entry.message.value_or(QString()).toStdString();
        }

        // The drive back, through another loop device: the commit goes on and ends.
        ASSERT_TRUE(pulled.plugIn(pulledFolder));
        try {
            commit();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not taken up with the drive back: " << error.what();
        }
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, journalBase).entries) {
            const QString name = QFileInfo(entry.sourceURL).fileName();
            EXPECT_EQ(entry.state, TrashTransactionState::stageCleaned) << name.toStdString();
            EXPECT_FALSE(QFileInfo::exists(entry.sourceURL)) << name.toStdString();
            EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(card + QStringLiteral("/.Trash-0/files/") + name)) << name.toStdString();
        }
        ASSERT_TRUE(photoDrive.pull());
        ASSERT_TRUE(resultDrive.pull());
    }
}

// The card pulled while the trash's capability check moves its probe file into the card's trash:
// the preparation is refused naming the card (not its trash as unsupported, nor the probe's own
// names as missing), and the next preparation with the card back removes whatever the probe left
// there (its file or info file in the trash, its temporary folder beside the photos) and prepares.
TEST(TrashDriveGone, ACardPulledDuringTheTrashProbeIsNamedAndTheProbesLeftoversGoNextTime)
{
    for (const Pull pull : {Pull::lazily, Pull::forReal}) {
        SCOPED_TRACE(nameOf(pull));
        TwoDrives world;
        TAVELIN_REQUIRE_DRIVE(world.photoDrive);
        TAVELIN_REQUIRE_DRIVE(world.resultDrive);
        ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
        const QUuid session = QUuid::createUuid();
        const auto prepare = [&] {
            return TrashTransactionCoordinator::prepare(session, world.plan.deletionGroups, world.options,
                                                        world.journalBase, FreedesktopTrashCapabilityChecker(), {});
        };
        bool pulled = false;
        FreedesktopTrash::setBeforeRenameHookForTesting([&](const QString& source, const QString&) {
            if (!pulled && QFileInfo(source).fileName().startsWith(QStringLiteral(".tavelin-trash-probe-"))) {
                pulled = true;
                ASSERT_TRUE(pullDrive(world.photoDrive, world.card, pull));
            }
        });
        const std::shared_ptr<void> restore(nullptr,
                                            [](void*) { FreedesktopTrash::setBeforeRenameHookForTesting({}); });
        QString refusal;
        try {
            prepare();
            ADD_FAILURE() << "prepared with the card gone";
        } catch (const TrashTransactionError& error) {
            refusal = error.description();
        } catch (const std::exception& error) {
            refusal = QString::fromUtf8(error.what());
        }
        ASSERT_TRUE(pulled) << "the probe was reached";
        EXPECT_EQ(refusal, photoDriveGoneText(QStringLiteral("Karte")));

        ASSERT_TRUE(world.photoDrive.plugIn(world.card));
        TrashPreparation prepared;
        try {
            prepared = prepare();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not prepared with the card back: " << error.what();
        }
        EXPECT_EQ(prepared.entries.size(), 2);
        QStringList leftovers;
        for (const QString& path : entriesBelow(world.card)) {
            if (path.contains(QStringLiteral(".tavelin-")))
                leftovers.append(path);
        }
        EXPECT_EQ(leftovers, QStringList{}) << "the probe's own names stay on the card";
        ASSERT_TRUE(world.photoDrive.pull());
        ASSERT_TRUE(world.resultDrive.pull());
    }
}

// A clean-up reported complete is complete on the drive, and the journal says of each copy only
// what lasts: the stick pulled for real (its file system shut down without flushing) at each moment
// of the clean-up comes back with every copy the journal calls cleaned gone, with its folder; the
// commit taken up again then completes, and the stick pulled for real right after it comes back
// without a safety copy or a folder of the safety storage.
TEST(TrashDriveGone, ACleanupReportedCompleteLeavesNothingOfTheSafetyStorageAfterARealPull)
{
    enum class At {
        copyUnlinked,   // after a copy's unlink, before its folder's sync
        folderRemoved,  // after the n-th folder removal of a copy's clean-up, before the next
        completed,      // right after the commit said it was complete
    };
    struct Case {
        const char* name;
        At at;
        bool lastCopy = false;
        int removal = 1;
        // Something a person put beside the last copy: its folder stays, and nothing after the
        // copy's own removal syncs the stick.
        bool personsFile = false;
    };
    const Case cases[] = {
        {"the first copy unlinked", At::copyUnlinked},
        {"the last copy unlinked", At::copyUnlinked, true},
        {"the first copy's folder removed", At::folderRemoved},
        {"the last copy's folder removed", At::folderRemoved, true},
        {"the safety storage itself removed", At::folderRemoved, true, 4},
        {"right after completed", At::completed},
        {"right after completed, a person's file beside the last copy", At::completed, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDrives world;
        TAVELIN_REQUIRE_DRIVE(world.photoDrive);
        TAVELIN_REQUIRE_DRIVE(world.resultDrive);
        ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(
            QUuid::createUuid(), world.plan.deletionGroups, world.options, world.journalBase, AcceptingChecker(), {});
        ASSERT_EQ(prepared.entries.size(), 2);
        const TrashEntry& target = c.lastCopy ? prepared.entries.back() : prepared.entries.front();
        QStringList kept;  // below the result folder, what stays of the safety storage for good
        if (c.personsFile) {
            const QString note = QFileInfo(target.stagingURL).path() + QStringLiteral("/Notiz.txt");
            QFile file(note);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            // The note and every folder it lies in, up to the safety storage's own.
            const QStringList names = QDir(world.result).relativeFilePath(note).split(QLatin1Char('/'));
            for (qsizetype n = 1; n <= names.size(); ++n)
                kept.append(names.first(n).join(QLatin1Char('/')));
            kept.sort();
        }
        ::sync();

        const auto commit = [&] {
            return TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                       FreedesktopTrashService(), FreedesktopTrashReceiptValidator(),
                                                       {});
        };
        const auto pullAndPlugIn = [&] {
            ASSERT_TRUE(pullDrive(world.resultDrive, world.stick, Pull::forReal));
            ASSERT_TRUE(world.resultDrive.plugIn(world.stick));
        };
        bool reached = false;
        int removals = 0;
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            if (reached || entry.id != target.id)
                return;
            const QByteArray name(step);
            if ((c.at == At::copyUnlinked && name == "after-stage-unlinked")
                || (c.at == At::folderRemoved && name == "after-safety-folder-removed" && ++removals == c.removal)) {
                reached = true;
                ASSERT_TRUE(pullDrive(world.resultDrive, world.stick, Pull::forReal));
            }
        });
        bool completed = false;
        try {
            commit();
            completed = true;
        } catch (const ResumableSortError& error) {
            EXPECT_EQ(error.description(), resultFolderUnreachableText(world.result));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused other than naming the stick: " << error.what();
        }
        hook.reset();
        if (c.at == At::completed) {
            ASSERT_TRUE(completed);
            ASSERT_NO_FATAL_FAILURE(pullAndPlugIn());
        } else {
            ASSERT_TRUE(reached) << "the moment was reached";
            ASSERT_TRUE(world.resultDrive.plugIn(world.stick));
        }

        // What the journal calls cleaned is gone from the stick that came back, its folder with it.
        bool allCleaned = true;
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, world.journalBase).entries) {
            const QString name = QFileInfo(entry.sourceURL).fileName();
            if (entry.state != TrashTransactionState::stageCleaned) {
                allCleaned = false;
                continue;
            }
            EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << name.toStdString() << ": cleaned, yet back";
            if (!c.personsFile || entry.id != target.id) {
                EXPECT_FALSE(QFileInfo::exists(QFileInfo(entry.stagingURL).path()))
                    << name.toStdString() << ": cleaned, yet its folder is back";
            }
        }
        EXPECT_EQ(allCleaned, completed) << "the journal says what the commit said";
        if (allCleaned) {
            EXPECT_EQ(entriesBelow(world.result).filter(QStringLiteral("Sicherheitsablage")), kept);
        }

        // Taken up again, the commit completes; what it says is on the stick after the next pull.
        if (!completed) {
            try {
                commit();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "not taken up with the stick back: " << error.what();
            }
            ASSERT_NO_FATAL_FAILURE(pullAndPlugIn());
        }
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, world.journalBase).entries) {
            EXPECT_EQ(entry.state, TrashTransactionState::stageCleaned) << entry.sourceURL.toStdString();
            EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << entry.sourceURL.toStdString();
        }
        EXPECT_EQ(entriesBelow(world.result).filter(QStringLiteral("Sicherheitsablage")), kept);
        ASSERT_TRUE(world.photoDrive.pull());
        ASSERT_TRUE(world.resultDrive.pull());
    }
}

// A deferred trash transaction whose result drive was plugged in again, everything on it intact,
// is committed: under the same device number as before, and under another one (a loop device it
// has not had before), as after another port, another stick first or a reboot.
TEST(TrashDriveGone, ADeferredTransactionIsCommittedOnTheResultDrivePluggedInAgain)
{
    for (const bool sameDeviceNumber : {true, false}) {
        SCOPED_TRACE(sameDeviceNumber ? "the same device number" : "another device number");
        ScratchTmpfs tmpfs(QStringLiteral("size=2G"));  // room for the storage check's reserve; unwritten, it takes nothing
        TAVELIN_REQUIRE_MOUNT(tmpfs);
        LoopDrive loopDrive;
        TAVELIN_REQUIRE_DRIVE(loopDrive);
        const PrivateTrashEnvironment trash;
        ScratchDir home, photos;
        const QString stick = home.mkdir(QStringLiteral("Stick"));
        std::optional<DriveOnFolder> bound;
        if (sameDeviceNumber) {
            bound.emplace(tmpfs, stick);
            ASSERT_TRUE(bound->pluggedIn());
        } else {
            ASSERT_TRUE(loopDrive.plugIn(stick));
        }
        const auto replug = [&] {
            if (sameDeviceNumber)
                return bound->pull() && bound->plugIn();
            return loopDrive.pull() && loopDrive.plugIn(stick);
        };
        const QString base = stick + QStringLiteral("/Fotos");
        ASSERT_TRUE(QDir().mkpath(base));
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QString journalBase = home.mkdir(QStringLiteral("Sitzungen"));
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1)),
            writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::del, photoBytes(2000, 2)),
        };
        SortOptions options = optionsFor(result, SortOperationMode::organizeAndTrash);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(items, options, {});
        ASSERT_EQ(ResumableSortExecutor::executeOrganizationPhase(plan, {}, [](const ExecutionRecord&) {}).errors,
                  QStringList{});
        TrashPreparation prepared = TrashTransactionCoordinator::prepare(QUuid::createUuid(), plan.deletionGroups,
                                                                         options, journalBase, AcceptingChecker(), {});
        prepared = TrashTransactionCoordinator::markDeferred(prepared, journalBase);

        ASSERT_TRUE(replug());
        try {
            TrashTransactionCoordinator::commit(prepared, options, journalBase, FreedesktopTrashService(),
                                                FreedesktopTrashReceiptValidator(), {});
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, journalBase).entries) {
            EXPECT_EQ(entry.state, TrashTransactionState::stageCleaned);
            EXPECT_FALSE(QFileInfo::exists(entry.sourceURL));
            EXPECT_FALSE(QFileInfo::exists(entry.stagingURL));
        }
        if (bound) {
            ASSERT_TRUE(bound->pull());
        }
        ASSERT_TRUE(loopDrive.pull());
    }
}

// The card taken out after the preparation and plugged in again (through another loop device, so
// under another device number), one of its originals to go edited meanwhile: the commit says the
// original changed, as it did, and keeps it; the card is not said to be missing, which it is not.
TEST(TrashDriveGone, AnOriginalChangedWhileItsCardWasOutIsSaidChangedOnceTheCardIsBack)
{
    TwoDrives world;
    TAVELIN_REQUIRE_DRIVE(world.photoDrive);
    TAVELIN_REQUIRE_DRIVE(world.resultDrive);
    TrashPreparation prepared;
    ASSERT_NO_FATAL_FAILURE(organizeAndPrepareOnTwoDrives(world, prepared));
    ASSERT_TRUE(world.photoDrive.pull());
    ASSERT_TRUE(world.photoDrive.plugIn(world.card));
    const QString edited = prepared.entries.front().sourceURL;
    {
        QFile file(edited);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("x"), 1);
    }
    QString refusal;
    try {
        TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase, FreedesktopTrashService(),
                                            FreedesktopTrashReceiptValidator(), {});
        ADD_FAILURE() << "committed over an edited original";
    } catch (const TrashTransactionError& error) {
        refusal = error.description();
    } catch (const std::exception& error) {
        refusal = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(refusal, TrashTransactionError(TrashTransactionError::Kind::sourceChanged,
                                             QFileInfo(edited).fileName())
                           .description());
    EXPECT_TRUE(QFileInfo::exists(edited));
    ASSERT_TRUE(world.photoDrive.pull());
    ASSERT_TRUE(world.resultDrive.pull());
}

namespace {

// When the card goes while the preparation works on it.
enum class Moment { whilePlanning, duringTheProbe, beforeTheCopies, atACopy, betweenTwoCopies };

const char* nameOf(Moment moment)
{
    switch (moment) {
    case Moment::whilePlanning: return "between two originals' planning";
    case Moment::duringTheProbe: return "as the trash probe begins";
    case Moment::beforeTheCopies: return "just before the copies";
    case Moment::atACopy: return "after a copy's intent, before its original is opened";
    case Moment::betweenTwoCopies: return "between two copies";
    }
    return "";
}

// The desktop's own capability check, with the card pulled as it begins.
class CheckerPullingFirst final : public TrashCapabilityChecking {
public:
    explicit CheckerPullingFirst(std::function<void()> pull) : m_pull(std::move(pull)) {}
    void check(const QString& representative) const override
    {
        m_pull();
        FreedesktopTrashCapabilityChecker().check(representative);
    }
    void checkIn(const HeldFolder& folder, const QString& representative) const override
    {
        m_pull();
        FreedesktopTrashCapabilityChecker().checkIn(folder, representative);
    }

private:
    std::function<void()> m_pull;
};

// Watches a folder for anything done to its entries (opened, read, made, moved, removed): the
// kernel queues each event as it happens, so reading them afterwards misses none.
class EntryWatch {
public:
    explicit EntryWatch(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watching = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ALL_EVENTS) >= 0;
    }
    ~EntryWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EntryWatch(const EntryWatch&) = delete;
    EntryWatch& operator=(const EntryWatch&) = delete;
    bool watching() const { return m_watching; }
    // The names of the entries touched so far (the folder's own events, a listing of it, left out).
    QStringList touched() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && !names.contains(QFile::decodeName(event->name)))
                    names.append(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    bool m_watching = false;
};


// The same photos, byte for byte, written at `folder` (made where missing).
void plant(const QString& folder, const QMap<QString, QByteArray>& photos)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (auto photo = photos.cbegin(); photo != photos.cend(); ++photo) {
        QFile file(folder + QLatin1Char('/') + photo.key());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(photo.value()), photo.value().size());
    }
}

// The card plugged in again (through another loop device): the preparation refused before makes
// a verified copy of each of the two discards. Both drives are pulled after.
void preparesWithTheCardBack(TwoDrives& world, const QUuid& session)
{
    ASSERT_TRUE(world.btrfsCard ? world.btrfsCard->plugIn(world.card) : world.photoDrive.plugIn(world.card));
    try {
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(
            session, world.plan.deletionGroups, world.options, world.journalBase, FreedesktopTrashCapabilityChecker(), {});
        EXPECT_EQ(prepared.entries.size(), 2);
        for (const TrashEntry& entry : prepared.entries)
            EXPECT_EQ(entry.state, TrashTransactionState::stagedVerified);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not prepared with the card back: " << error.what();
    }
    ASSERT_TRUE(world.btrfsCard ? world.btrfsCard->pull() : world.photoDrive.pull());
    ASSERT_TRUE(world.resultDrive.pull());
}
}  // namespace

// The card pulled while the preparation works on it (between two originals' planning, as its trash
// probe begins, just before the safety copies, after a copy's intent, between two copies), a same-named tree of byte-identical
// photos beneath its bare mount folder: nothing there is probed, opened or copied as an original,
// and nothing is added beside it. The preparation is refused naming the card and with the card back
// it prepares. (After a lazy unmount a copy read through the card's folder held is still a copy of
// the very original, on the card.)
TEST(TrashDriveGone, ACardPulledDuringThePreparationGetsNothingProbedOrCopiedFromATreeBeneathIt)
{
    for (const Moment moment :
         {Moment::whilePlanning, Moment::duringTheProbe, Moment::beforeTheCopies, Moment::atACopy,
          Moment::betweenTwoCopies})
        for (const Pull pull : {Pull::lazily, Pull::forReal}) {
            SCOPED_TRACE(std::string(nameOf(moment)) + ", " + nameOf(pull));
            TwoDrives world;
            TAVELIN_REQUIRE_DRIVE(world.photoDrive);
            TAVELIN_REQUIRE_DRIVE(world.resultDrive);
            ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
            const QUuid session = QUuid::createUuid();
            QMap<QString, QByteArray> photos;
            for (const QString& name : QDir(world.photos).entryList(QDir::Files))
                photos.insert(name, readAll(world.photos + QLatin1Char('/') + name));
            std::optional<EntryWatch> beneath;
            // The card's own folder of photos, watched from just before it goes: after a lazy
            // unmount whoever holds it open still reaches it.
            std::optional<EntryWatch> onTheCard;
            const auto pullAndPlant = [&] {
                if (beneath)
                    return;
                onTheCard.emplace(world.photos);
                ASSERT_TRUE(pullDrive(world.photoDrive, world.card, pull));
                ASSERT_NO_FATAL_FAILURE(plant(world.photos, photos));
                beneath.emplace(world.photos);
                ASSERT_TRUE(beneath->watching());
            };
            const CheckerPullingFirst pullingChecker([&] {
                if (moment == Moment::duringTheProbe)
                    pullAndPlant();
            });
            int copies = 0;
            int copiesBegunWithTheCardGone = 0;
            std::optional<TrashSteps::HookForTesting> hook;
            hook.emplace([&](const char* step, const TrashEntry&) {
                const QByteArray at(step);
                copies += at == "after-staged-verified" ? 1 : 0;
                copiesBegunWithTheCardGone += beneath && at == "after-staging-intent" ? 1 : 0;
                if ((moment == Moment::whilePlanning && at == "after-planned")
                    || (moment == Moment::beforeTheCopies && at == "before-safety-folder")
                    || (moment == Moment::atACopy && at == "after-staging-intent" && copies == 1)
                    || (moment == Moment::betweenTwoCopies && at == "after-staged-verified"))
                    pullAndPlant();
            });
            QString refusal;
            try {
                TrashTransactionCoordinator::prepare(session, world.plan.deletionGroups, world.options,
                                                     world.journalBase, pullingChecker, {});
                ADD_FAILURE() << "prepared with the card gone";
            } catch (const TrashTransactionError& error) {
                refusal = error.description();
            } catch (const std::exception& error) {
                refusal = QString::fromUtf8(error.what());
            }
            hook.reset();
            ASSERT_TRUE(beneath) << "the moment was reached";
            EXPECT_EQ(refusal, photoDriveGoneText(QStringLiteral("Karte")));
            EXPECT_EQ(beneath->touched(), QStringList{}) << "the tree beneath the card's mount folder was used";
            QStringList planted{QStringLiteral("DCIM")};
            for (const QString& name : photos.keys())
                planted.append(QStringLiteral("DCIM/") + name);
            planted.sort();
            EXPECT_EQ(entriesBelow(world.card), planted) << "written beneath the card's mount folder";
            // Once the card is gone nothing more of it is begun: no copy, and no probe where the
            // card went before it.
            EXPECT_EQ(copiesBegunWithTheCardGone, 0) << "a copy begun from a card gone";
            if (moment == Moment::whilePlanning) {
                ASSERT_TRUE(onTheCard->watching());
                EXPECT_EQ(onTheCard->touched().filter(QStringLiteral(".tavelin-")), QStringList{})
                    << "the trash probed on a card gone";
            }

            beneath.reset();
            ASSERT_TRUE(QDir(world.photos).removeRecursively());
            ASSERT_NO_FATAL_FAILURE(preparesWithTheCardBack(world, session));
        }
}

namespace {

// What stands at the photos' path once the card is gone. A card on btrfs (its subvolume mounted)
// may be followed by a snapshot of it taken after the review: its folders with the same inode
// numbers and birth times, where one picture was replaced since by another of the same name, size
// and time.
enum class AtThePath { theDiskBeneath, anotherDrive, aSnapshotOfTheCard };
// What tells the drive the photos were reviewed on: the session's record of its photo folder, or
// (a session of an older version) only the UUID the journal keeps for each original it planned.
enum class Told { bySession, byJournalOnly };

}  // namespace

// The card gone before a preparation (none begun, or one done before the card went) and the same
// photos, byte for byte, at the photos' path: on the disk beneath the card's bare mount folder, or
// on another drive mounted there. Nothing there is opened, probed, copied or journaled: the
// preparation is refused as the originals' folder lying on another drive than the one the photos
// were reviewed on, and with the card back (under another device number) it prepares.
TEST(TrashDriveGone, APreparationTakesOriginalsOnlyFromTheDriveTheyWereReviewedOn)
{
    struct Case {
        const char* name;
        Told told;
        AtThePath atThePath;
        bool provableCard;
    };
    const Case cases[] = {
        {"the session's record, the disk beneath", Told::bySession, AtThePath::theDiskBeneath, true},
        {"the session's record, another drive", Told::bySession, AtThePath::anotherDrive, true},
        {"the session's record of a card without UUID and birth times, the disk beneath", Told::bySession,
         AtThePath::theDiskBeneath, false},
        {"the journal only, the disk beneath", Told::byJournalOnly, AtThePath::theDiskBeneath, true},
        {"the journal only, another drive", Told::byJournalOnly, AtThePath::anotherDrive, true},
        {"the session's record, a snapshot of the btrfs card", Told::bySession, AtThePath::aSnapshotOfTheCard, true},
        {"the journal only, a snapshot of the btrfs card", Told::byJournalOnly, AtThePath::aSnapshotOfTheCard, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDrives world(c.provableCard);
        LoopDrive otherDrive;
        TAVELIN_REQUIRE_DRIVE(world.photoDrive);
        TAVELIN_REQUIRE_DRIVE(world.resultDrive);
        TAVELIN_REQUIRE_DRIVE(otherDrive);
        if (c.atThePath == AtThePath::aSnapshotOfTheCard) {
            world.btrfsCard = std::make_unique<BtrfsDrive>();
            TAVELIN_REQUIRE_BTRFS(*world.btrfsCard);
        }
        ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world));
        const QUuid session = QUuid::createUuid();
        if (c.told == Told::bySession) {
            world.options.photoFolder = StoragePreflight::photoFolderPlace(world.photos);
            ASSERT_TRUE(world.options.photoFolder);
        } else {
            const TrashPreparation first = TrashTransactionCoordinator::prepare(
                session, world.plan.deletionGroups, world.options, world.journalBase, AcceptingChecker(), {});
            ASSERT_EQ(first.entries.size(), 2);
        }
        QMap<QString, QByteArray> photos;
        for (const QString& name : QDir(world.photos).entryList(QDir::Files))
            photos.insert(name, readAll(world.photos + QLatin1Char('/') + name));
        const std::map<QUuid, TrashEntry> journaled = DurableTrashJournal(world.journalBase, session).latestEntries();

        if (c.atThePath == AtThePath::aSnapshotOfTheCard) {
            ASSERT_TRUE(world.btrfsCard->snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
            ASSERT_TRUE(world.btrfsCard->pull());
            ASSERT_TRUE(world.btrfsCard->plugIn(world.card, QStringLiteral("snap1")));
            // Another picture under the name of one to be trashed, of its size and time.
            const QString replaced = world.photos + QStringLiteral("/IMG_2.JPG");
            const QDateTime taken = QFileInfo(replaced).lastModified();
            const QByteArray another = photoBytes(2000, 7);
            ASSERT_NE(another, readAll(replaced));
            QFile file(replaced);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(another), another.size());
            ASSERT_TRUE(file.setFileTime(taken, QFileDevice::FileModificationTime));
        } else {
            ASSERT_TRUE(world.photoDrive.pull());
            if (c.atThePath == AtThePath::anotherDrive) {
                ASSERT_TRUE(otherDrive.plugIn(world.card));
            }
            ASSERT_NO_FATAL_FAILURE(plant(world.photos, photos));
        }
        QStringList planted = entriesBelow(world.card);
        EntryWatch there(world.photos);
        ASSERT_TRUE(there.watching());

        QString refusal;
        try {
            TrashTransactionCoordinator::prepare(session, world.plan.deletionGroups, world.options, world.journalBase,
                                                 FreedesktopTrashCapabilityChecker(), {});
            ADD_FAILURE() << "prepared from photos on another drive";
        } catch (const std::exception& error) {
            refusal = QString::fromUtf8(error.what());
        }
        EXPECT_EQ(refusal, "Der Ordner „" + world.photos
                               + "“ liegt nicht mehr auf dem Datenträger, auf dem die Fotos gesichtet wurden. Ist "
                                 "dieser Datenträger wieder angeschlossen, kann es weitergehen.");
        EXPECT_EQ(there.touched(), QStringList{}) << "the photos at the path were used";
        EXPECT_EQ(entriesBelow(world.card), planted) << "written at the photos' path";
        EXPECT_EQ(DurableTrashJournal(world.journalBase, session).latestEntries(), journaled)
            << "journaled from the photos at the path";

        if (c.atThePath == AtThePath::anotherDrive) {
            ASSERT_TRUE(otherDrive.pull());
        } else if (c.atThePath == AtThePath::aSnapshotOfTheCard) {
            ASSERT_TRUE(world.btrfsCard->pull());
        } else {
            ASSERT_TRUE(QDir(world.photos).removeRecursively());
        }
        ASSERT_NO_FATAL_FAILURE(preparesWithTheCardBack(world, session));
    }
}

namespace {

// When the card leaves between the review and the end of the commit.
enum class CardAway { reMountedBeforeTheCommit, pulledDuringThePreparation, pulledDuringTheCommit };

const char* nameOf(CardAway away)
{
    switch (away) {
    case CardAway::reMountedBeforeTheCommit: return "unmounted and mounted again before the commit";
    case CardAway::pulledDuringThePreparation: return "pulled during the preparation";
    case CardAway::pulledDuringTheCommit: return "pulled during the commit";
    }
    return "";
}

// The commit's outcome on the card: every discard in the card's trash, nothing left at the photos'
// place or in the safety storage.
void everyDiscardIsInTheCardsTrash(const CardAndStick<CardDrive>& world, const TrashPreparation& prepared)
{
    for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, world.journalBase).entries) {
        const QString name = QFileInfo(entry.sourceURL).fileName();
        EXPECT_EQ(entry.state, TrashTransactionState::stageCleaned) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(entry.sourceURL)) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(world.card + QStringLiteral("/.Trash-0/files/") + name)) << name.toStdString();
    }
}

QString refusalOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const TrashTransactionError& error) {
        return error.description();
    } catch (const ResumableSortError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

// A camera's card has a file system of its own (exFAT, FAT32; some cameras ext4), and on exFAT and
// FAT32 the driver numbers the files afresh at every mount. Unmounted and mounted again before the
// commit, or pulled while the preparation or the commit works on it, the card is named while it is
// away, nothing is held in doubt, and with it back (through another loop device) the commit
// completes: every discard in the card's trash, nothing lost.
TEST(TrashDriveGone, ACardWithACamerasFileSystemComesBackAndTheCommitCompletes)
{
    for (const CardFileSystem fileSystem : allCardFileSystems)
        for (const CardAway away : {CardAway::reMountedBeforeTheCommit, CardAway::pulledDuringThePreparation,
                                    CardAway::pulledDuringTheCommit}) {
            SCOPED_TRACE(std::string(nameOf(fileSystem)) + ", " + nameOf(away));
            CardAndStick<CardDrive> world(fileSystem);
            TAVELIN_REQUIRE_CARD(world.photoDrive);
            TAVELIN_REQUIRE_DRIVE(world.resultDrive);
            ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world, CardDrive::label()));
            const QUuid session = QUuid::createUuid();
            const auto prepare = [&] {
                return TrashTransactionCoordinator::prepare(session, world.plan.deletionGroups, world.options,
                                                            world.journalBase, FreedesktopTrashCapabilityChecker(),
                                                            {});
            };
            const auto commit = [&](const TrashPreparation& prepared) {
                TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                    FreedesktopTrashService(), FreedesktopTrashReceiptValidator(), {});
            };
            bool pulled = false;
            std::optional<TrashSteps::HookForTesting> hook;
            hook.emplace([&](const char* step, const TrashEntry&) {
                const QByteArray at(step);
                if (pulled
                    || (away == CardAway::pulledDuringThePreparation ? at != "after-staged-verified"
                                                                     : at != "after-trash-intent")
                    || (away == CardAway::reMountedBeforeTheCommit))
                    return;
                pulled = true;
                ASSERT_TRUE(world.photoDrive.pullLazily());
            });

            TrashPreparation prepared;
            if (away == CardAway::pulledDuringThePreparation) {
                EXPECT_EQ(refusalOf([&] { prepare(); }), photoDriveGoneText(CardDrive::label()));
                ASSERT_TRUE(pulled);
                ASSERT_TRUE(world.photoDrive.plugIn(world.card));
            }
            const QString prepareRefusal = refusalOf([&] { prepared = prepare(); });
            ASSERT_EQ(prepareRefusal, QString());
            ASSERT_EQ(prepared.entries.size(), 2);
            if (away == CardAway::reMountedBeforeTheCommit) {
                ASSERT_TRUE(world.photoDrive.pull());
                ASSERT_TRUE(world.photoDrive.plugIn(world.card));
            }
            if (away == CardAway::pulledDuringTheCommit) {
                EXPECT_EQ(refusalOf([&] { commit(prepared); }), photoDriveGoneText(CardDrive::label()));
                ASSERT_TRUE(pulled);
                ASSERT_TRUE(world.photoDrive.plugIn(world.card));
            }
            hook.reset();
            for (const DurableTrashJournal::Record& record :
                 DurableTrashJournal(world.journalBase, session).records())
                EXPECT_NE(record.state, TrashTransactionState::needsReview)
                    << "journaled in doubt: " << record.entry.message.value_or(QString()).toStdString();

            EXPECT_EQ(refusalOf([&] { commit(prepared); }), QString());
            everyDiscardIsInTheCardsTrash(world, prepared);
            ASSERT_TRUE(world.photoDrive.pull());
            ASSERT_TRUE(world.resultDrive.pull());
        }
}

// The card unmounted while the trash waits for its confirmation and mounted again at another folder,
// its own left behind empty (as a desktop mounts it at "…1" then), under the device number it had or
// another: the commit says where the card is now and, with the card back at its folder, completes.
// Its photos moved within the card meanwhile (their folder renamed, a photo moved into a sub-folder)
// are missing, not changed: the commit names what is missing, holds nothing in doubt, and goes on
// once they are back; not back, it keeps saying so, and nothing of the card is lost. (Not on FAT32
// through fusefat: its mount names no device, so no UUID can be read of it, and its renames lose a
// renamed folder's entries and re-date a moved file.)
TEST(TrashDriveGone, ACardElsewhereOrItsPhotosMovedAreNamedAndTheCommitGoesOnOnceTheyAreBack)
{
    enum class Change { cardAtAnotherFolder, folderRenamed, photoMovedIntoASubFolder };
    struct Case {
        Change change;
        bool sameDevice;
        bool back;
    };
    QList<Case> cases;
    for (const bool sameDevice : {true, false})
        cases.append({Change::cardAtAnotherFolder, sameDevice, true});
    for (const Change change : {Change::folderRenamed, Change::photoMovedIntoASubFolder})
        for (const bool back : {true, false})
            cases.append({change, false, back});
    for (const CardFileSystem fileSystem : {CardFileSystem::exFat, CardFileSystem::ext4})
        for (const Case& c : cases) {
            const char* changeName = c.change == Change::cardAtAnotherFolder ? "the card at another folder"
                                     : c.change == Change::folderRenamed     ? "the photos' folder renamed"
                                                                             : "a photo moved into a sub-folder";
            SCOPED_TRACE(std::string(nameOf(fileSystem)) + ", " + changeName + (c.sameDevice ? ", same device" : "")
                         + (c.back ? ", back" : ", not back"));
            CardAndStick<CardDrive> world(fileSystem);
            TAVELIN_REQUIRE_CARD(world.photoDrive);
            TAVELIN_REQUIRE_DRIVE(world.resultDrive);
            ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world, CardDrive::label()));
            TrashPreparation prepared = TrashTransactionCoordinator::prepare(
                QUuid::createUuid(), world.plan.deletionGroups, world.options, world.journalBase,
                FreedesktopTrashCapabilityChecker(), {});
            ASSERT_EQ(prepared.entries.size(), 2);
            prepared = TrashTransactionCoordinator::markDeferred(prepared, world.journalBase);
            const auto commit = [&] {
                return refusalOf([&] {
                    TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                        FreedesktopTrashService(), FreedesktopTrashReceiptValidator(),
                                                        {});
                });
            };
            const QString photo = world.photos + QStringLiteral("/IMG_2.JPG");
            QString away;
            QString expected;
            std::function<bool()> putBack;
            switch (c.change) {
            case Change::cardAtAnotherFolder: {
                const QString elsewhere = world.card + QStringLiteral("1");
                ASSERT_TRUE(QDir().mkpath(elsewhere));
                ASSERT_TRUE(world.photoDrive.pull());
                ASSERT_TRUE(world.photoDrive.plugIn(elsewhere, c.sameDevice));
                expected = "Der Datenträger „" + CardDrive::label() + "“ mit den Originalen ist jetzt unter „"
                           + elsewhere + "“ eingehängt statt unter „" + world.card + "“. Wird er wieder unter „"
                           + world.card + "“ eingehängt, kann es weitergehen.";
                putBack = [&] { return world.photoDrive.pull() && world.photoDrive.plugIn(world.card); };
                break;
            }
            case Change::folderRenamed:
                away = world.card + QStringLiteral("/DCIM_alt");
                ASSERT_TRUE(QFile::rename(world.photos, away));
                expected = "Der Ordner „" + world.photos
                           + "“ mit dem Original „IMG_2.JPG“ ist nicht mehr da. Ist er wieder da, kann es weitergehen.";
                putBack = [&] { return QFile::rename(away, world.photos); };
                break;
            case Change::photoMovedIntoASubFolder:
                away = world.photos + QStringLiteral("/Auswahl/IMG_2.JPG");
                ASSERT_TRUE(QDir().mkpath(world.photos + QStringLiteral("/Auswahl")));
                ASSERT_TRUE(QFile::rename(photo, away));
                expected = "Das Original „IMG_2.JPG“ liegt nicht mehr im Ordner „" + world.photos
                           + "“. Liegt es wieder dort, kann es weitergehen.";
                putBack = [&] { return QFile::rename(away, photo); };
                break;
            }

            EXPECT_EQ(commit(), expected);
            if (!c.back) {
                EXPECT_EQ(commit(), expected) << "said once, then taken for a doubt";
            }
            for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, world.journalBase).entries) {
                EXPECT_EQ(entry.state, TrashTransactionState::deferred) << "held in doubt or moved meanwhile";
            }
            if (!c.back) {
                EXPECT_TRUE(QFileInfo::exists(away)) << "the photo moved away is gone";
                ASSERT_TRUE(world.photoDrive.pull());
                ASSERT_TRUE(world.resultDrive.pull());
                continue;
            }
            ASSERT_TRUE(putBack());
            EXPECT_EQ(commit(), QString());
            everyDiscardIsInTheCardsTrash(world, prepared);
            ASSERT_TRUE(world.photoDrive.pull());
            ASSERT_TRUE(world.resultDrive.pull());
        }
}

// A write-protected card (its lock switch on, so it is mounted read-only) cannot take the
// originals into its trash: the preparation refuses naming the card, never one of its photos.
// (fusefat mounts no card read-only here.)
TEST(TrashDriveGone, AWriteProtectedCardIsNamedByThePreparation)
{
    for (const CardFileSystem fileSystem : {CardFileSystem::exFat, CardFileSystem::ext4}) {
        SCOPED_TRACE(nameOf(fileSystem));
        CardAndStick<CardDrive> world(fileSystem);
        TAVELIN_REQUIRE_CARD(world.photoDrive);
        TAVELIN_REQUIRE_DRIVE(world.resultDrive);
        ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world, CardDrive::label()));
        ASSERT_TRUE(world.photoDrive.pull());
        world.photoDrive.setWriteProtected(true);
        ASSERT_TRUE(world.photoDrive.plugIn(world.card));
        EXPECT_EQ(refusalOf([&] {
                      TrashTransactionCoordinator::prepare(QUuid::createUuid(), world.plan.deletionGroups,
                                                           world.options, world.journalBase,
                                                           FreedesktopTrashCapabilityChecker(), {});
                  }),
                  "Der Papierkorb wird auf dem Volume „" + CardDrive::label() + "“ nicht zuverlässig unterstützt.");
        ASSERT_TRUE(world.photoDrive.pull());
        ASSERT_TRUE(world.resultDrive.pull());
    }
}

// A card full to its last block (as a camera leaves it) has no room for its trash's info files:
// the preparation's probe, or the commit's move of an original, refuses naming the card as full,
// never a bare "no room" that reads as the safety storage's (which lies on the stick, with room).
// Nothing is held in doubt, a second try says the same, and with room made on the card the same
// transaction goes on and completes.
TEST(TrashDriveGone, AFullCardIsNamedAsFullAndTheTrashGoesOnOnceThereIsRoom)
{
    for (const CardFileSystem fileSystem : {CardFileSystem::exFat, CardFileSystem::ext4})
        for (const bool fullAtThePreparation : {true, false}) {
            SCOPED_TRACE(std::string(nameOf(fileSystem))
                         + (fullAtThePreparation ? ", full at the preparation" : ", full at the commit"));
            CardAndStick<CardDrive> world(fileSystem);
            TAVELIN_REQUIRE_CARD(world.photoDrive);
            TAVELIN_REQUIRE_DRIVE(world.resultDrive);
            ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world, CardDrive::label()));
            // Filled in large blocks, then in the smallest, so not one block is left.
            const QStringList fillers{world.card + QStringLiteral("/MVI_0001.MP4"),
                                      world.card + QStringLiteral("/MVI_0002.MP4")};
            const auto fill = [&] {
                for (qsizetype i = 0; i < fillers.size(); ++i) {
                    QProcess dd;
                    dd.setStandardErrorFile(QProcess::nullDevice());
                    dd.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + fillers[i],
                                                    i == 0 ? QStringLiteral("bs=1M") : QStringLiteral("bs=512")});
                    ASSERT_TRUE(dd.waitForFinished(-1));
                }
                ::sync();
                ASSERT_FALSE(QDir().mkdir(world.card + QStringLiteral("/frei"))) << "the card has room left";
            };
            const QUuid session = QUuid::createUuid();
            TrashPreparation prepared;
            const auto prepare = [&] {
                return refusalOf([&] {
                    prepared = TrashTransactionCoordinator::prepare(session, world.plan.deletionGroups, world.options,
                                                                    world.journalBase,
                                                                    FreedesktopTrashCapabilityChecker(), {});
                });
            };
            const auto commit = [&] {
                return refusalOf([&] {
                    TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                        FreedesktopTrashService(), FreedesktopTrashReceiptValidator(),
                                                        {});
                });
            };
            const QString full = "Auf dem Datenträger „" + CardDrive::label()
                                 + "“ mit den Originalen ist nicht genügend Speicherplatz frei für seinen Papierkorb. "
                                   "Ist dort wieder Platz, kann es weitergehen.";
            const auto roomMade = [&] {
                for (const QString& filler : fillers)
                    ASSERT_TRUE(QFile::remove(filler));
                ::sync();
            };
            if (fullAtThePreparation) {
                ASSERT_NO_FATAL_FAILURE(fill());
                EXPECT_EQ(prepare(), full);
                EXPECT_EQ(prepare(), full) << "said once, then something else";
                ASSERT_NO_FATAL_FAILURE(roomMade());
                ASSERT_EQ(prepare(), QString());
            } else {
                ASSERT_EQ(prepare(), QString());
                ASSERT_NO_FATAL_FAILURE(fill());
                EXPECT_EQ(commit(), full);
                EXPECT_EQ(commit(), full) << "said once, then something else";
                for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, world.journalBase).entries)
                    EXPECT_EQ(entry.state, TrashTransactionState::stagedVerified)
                        << QFileInfo(entry.sourceURL).fileName().toStdString();
                ASSERT_NO_FATAL_FAILURE(roomMade());
            }
            for (const DurableTrashJournal::Record& record : DurableTrashJournal(world.journalBase, session).records())
                EXPECT_NE(record.state, TrashTransactionState::needsReview)
                    << "journaled in doubt: " << record.entry.message.value_or(QString()).toStdString();
            EXPECT_EQ(commit(), QString());
            everyDiscardIsInTheCardsTrash(world, prepared);
            ASSERT_TRUE(world.photoDrive.pull());
            ASSERT_TRUE(world.resultDrive.pull());
        }
}

// An original moved away within its card (its folder renamed, the photo moved into a sub-folder)
// while its move into the trash is under way: at the move itself, which then fails, or after a
// commit cut off between the move's intent and its confirmation (as a kill leaves it). Either way
// the original is missing, not in doubt: the commit names what is missing and journals no doubt,
// the journal's view offers the confirmation again, and once the original is back exactly the
// same transaction completes; not back, the commit keeps saying so and the photo stays where it
// was put.
TEST(TrashDriveGone, AnOriginalMovedAwayDuringItsMoveIntoTheTrashIsMissingNotInDoubt)
{
    enum class Change { folderRenamed, photoMovedIntoASubFolder };
    enum class Moment { atTheMove, afterACommitCutOff };
    struct CutOff : std::exception {};
    for (const CardFileSystem fileSystem : {CardFileSystem::exFat, CardFileSystem::ext4})
        for (const Moment moment : {Moment::atTheMove, Moment::afterACommitCutOff})
            for (const Change change : {Change::folderRenamed, Change::photoMovedIntoASubFolder})
                for (const bool back : {true, false}) {
                    SCOPED_TRACE(std::string(nameOf(fileSystem))
                                 + (moment == Moment::atTheMove ? ", at the move" : ", after a commit cut off")
                                 + (change == Change::folderRenamed ? ", the photos' folder renamed"
                                                                    : ", the photo moved into a sub-folder")
                                 + (back ? ", back" : ", not back"));
                    CardAndStick<CardDrive> world(fileSystem);
                    TAVELIN_REQUIRE_CARD(world.photoDrive);
                    TAVELIN_REQUIRE_DRIVE(world.resultDrive);
                    ASSERT_NO_FATAL_FAILURE(organizeOnTwoDrives(world, CardDrive::label()));
                    const QUuid session = QUuid::createUuid();
                    const TrashPreparation prepared = TrashTransactionCoordinator::prepare(
                        session, world.plan.deletionGroups, world.options, world.journalBase,
                        FreedesktopTrashCapabilityChecker(), {});
                    ASSERT_EQ(prepared.entries.size(), 2);
                    const auto commit = [&] {
                        return refusalOf([&] {
                            TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                                FreedesktopTrashService(),
                                                                FreedesktopTrashReceiptValidator(), {});
                        });
                    };
                    const QString photo = world.photos + QStringLiteral("/IMG_2.JPG");
                    const QString away = change == Change::folderRenamed
                                             ? world.card + QStringLiteral("/DCIM_alt")
                                             : world.photos + QStringLiteral("/Auswahl/IMG_2.JPG");
                    const QString expected =
                        change == Change::folderRenamed
                            ? "Der Ordner „" + world.photos
                                  + "“ mit dem Original „IMG_2.JPG“ ist nicht mehr da. Ist er wieder da, kann es "
                                    "weitergehen."
                            : "Das Original „IMG_2.JPG“ liegt nicht mehr im Ordner „" + world.photos
                                  + "“. Liegt es wieder dort, kann es weitergehen.";
                    const auto moveAway = [&] {
                        if (change == Change::folderRenamed)
                            return QFile::rename(world.photos, away);
                        return QDir().mkpath(world.photos + QStringLiteral("/Auswahl")) && QFile::rename(photo, away);
                    };
                    const auto putBack = [&] {
                        return change == Change::folderRenamed ? QFile::rename(away, world.photos)
                                                               : QFile::rename(away, photo);
                    };

                    {
                        bool reached = false;
                        TrashSteps::HookForTesting hook([&](const char* step, const TrashEntry&) {
                            if (reached || QByteArray(step) != "after-trash-intent")
                                return;
                            reached = true;
                            if (moment == Moment::afterACommitCutOff)
                                throw CutOff();
                            ASSERT_TRUE(moveAway());
                        });
                        if (moment == Moment::atTheMove) {
                            EXPECT_EQ(commit(), expected);
                        } else {
                            EXPECT_THROW(TrashTransactionCoordinator::commit(prepared, world.options, world.journalBase,
                                                                             FreedesktopTrashService(),
                                                                             FreedesktopTrashReceiptValidator(), {}),
                                         CutOff);
                        }
                        ASSERT_TRUE(reached);
                    }
                    if (moment == Moment::afterACommitCutOff) {
                        ASSERT_TRUE(moveAway());
                        EXPECT_EQ(commit(), expected);
                    }
                    EXPECT_EQ(commit(), expected) << "said once, then taken for a doubt";
                    for (const DurableTrashJournal::Record& record :
                         DurableTrashJournal(world.journalBase, session).records())
                        EXPECT_NE(record.state, TrashTransactionState::needsReview)
                            << "journaled in doubt: " << record.entry.message.value_or(QString()).toStdString();
                    // The window's and a restart's view: the confirmation is offered again.
                    const FreedesktopTrashService lookup;
                    const FreedesktopTrashReceiptValidator validator;
                    for (const TrashEntry& entry :
                         TrashTransactionCoordinator::reload(prepared, world.journalBase, &lookup, &validator).entries)
                        EXPECT_EQ(entry.state, TrashTransactionState::stagedVerified)
                            << QFileInfo(entry.sourceURL).fileName().toStdString();
                    if (!back) {
                        EXPECT_TRUE(QFileInfo::exists(change == Change::folderRenamed ? away + "/IMG_2.JPG" : away))
                            << "the photo moved away is gone";
                    } else {
                        ASSERT_TRUE(putBack());
                        EXPECT_EQ(commit(), QString());
                        everyDiscardIsInTheCardsTrash(world, prepared);
                    }
                    ASSERT_TRUE(world.photoDrive.pull());
                    ASSERT_TRUE(world.resultDrive.pull());
                }
}
