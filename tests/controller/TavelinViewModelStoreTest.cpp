// The view model on the real session store and the real scanner: what reaches the session
// directory, and what a restart finds.
#include "controller/TavelinViewModel.h"
#include "session/SessionStore.h"
#include "support/TestSupport.h"
#include "support/controller/ControllerFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct LiveModel {
    ScratchDir sessions;
    ScratchDir pictures;
    std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>(sessions.path());
    std::unique_ptr<TavelinViewModel> vm;

    LiveModel()
    {
        ControllerServices services = ControllerServices::production(store);
        const QString picturesPath = pictures.path();
        services.picturesFolder = [picturesPath] { return picturesPath; };
        vm = std::make_unique<TavelinViewModel>(std::move(services));
    }
    bool settled() { return waitFor([&] { return !vm->isCommittingDecision(); }) && store->waitIdle(10000); }
    QString snapshotPath() const { return store->snapshotPath(vm->session()->id); }
};

std::optional<PhotoDecision> decisionOf(const SortSession& session, const QString& path)
{
    for (const PhotoItem& photo : session.photos) {
        if (photo.sourceURL == path)
            return photo.decision;
    }
    return std::nullopt;
}

}  // namespace

TEST(TavelinViewModelStoreTest, LoadingSavesTheScannedFolder)
{
    struct Case {
        const char* name;
        QStringList files;  // none: the folder does not exist
        bool exists;
        bool snapshot;
        bool offeredForResume;
    };
    const Case cases[] = {
        {"three JPEGs", {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"}, true, true, true},
        {"empty folder", {}, true, true, false},
        {"missing folder", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveModel live;
        ScratchDir photos;
        for (const QString& file : c.files)
            photos.write(file);
        const QString folder = c.exists ? photos.path() : photos.path() + "/fehlt";
        live.vm->load(folder);
        ASSERT_TRUE(waitFor([&] { return live.vm->route() != AppRoute::scanning; }));
        ASSERT_TRUE(live.store->waitIdle(10000));
        ASSERT_TRUE(waitFor([&] { return !c.snapshot || live.vm->lastSavedAt().has_value(); }));
        EXPECT_EQ(QFileInfo::exists(live.snapshotPath()), c.snapshot);
        if (c.snapshot) {
            QFile file(live.snapshotPath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const SortSession saved = SortSession::decode(file.readAll());
            EXPECT_EQ(saved.status, SortSessionStatus::reviewing);
            EXPECT_TRUE(saved.requiresModeSelection);
            EXPECT_EQ(saved.photos.size(), c.files.size());
        }
        EXPECT_EQ(SessionStore(live.sessions.path()).loadLatestIncomplete().has_value(), c.offeredForResume);
        if (!c.exists) {
            EXPECT_EQ(live.vm->alertMessage(), "Der ausgewählte Ordner konnte nicht gelesen werden.");
        }
    }
}

TEST(TavelinViewModelStoreTest, ARestartFindsEveryDecisionAndUndo)
{
    LiveModel live;
    ScratchDir photos;
    for (const char* file : {"IMG_1.JPG", "IMG_1.CR2", "IMG_2.JPG", "IMG_3.JPG"})
        photos.write(file);
    live.vm->updateGroupByDate(false);
    startReview(*live.vm, photos.path());
    ASSERT_EQ(live.vm->route(), AppRoute::reviewing);
    const PhotoDecision script[] = {PhotoDecision::del, PhotoDecision::keep, PhotoDecision::maybe};
    for (PhotoDecision decision : script) {
        openGate(*live.vm);
        live.vm->classify(decision);
        ASSERT_TRUE(live.settled());
    }
    live.vm->undoLastDecision();
    ASSERT_TRUE(live.settled());
    live.vm->updateCurrentCategory("Details");
    ASSERT_TRUE(live.settled());
    ASSERT_TRUE(waitFor([&] { return live.vm->lastEventSequence() == 5; }));

    const auto restarted = SessionStore(live.sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->lastEventSequence, live.vm->lastEventSequence());
    EXPECT_EQ(restarted->currentIndex, 2);
    for (const PhotoItem& photo : live.vm->photos()) {
        SCOPED_TRACE(photo.sourceURL.toStdString());
        EXPECT_EQ(decisionOf(*restarted, photo.sourceURL), photo.decision);
    }
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_1.CR2")), PhotoDecision::del);
    EXPECT_FALSE(decisionOf(*restarted, photos.file("IMG_3.JPG")));
}

// The snapshot file cannot be replaced (a folder is in its place) when the 100th event is
// written: the decision stands, on screen and after a restart.
TEST(TavelinViewModelStoreTest, FailedSnapshotAtTheHundredthEventKeepsTheDecision)
{
    LiveModel live;
    ScratchDir photos;
    photos.write("IMG_1.JPG");
    photos.write("IMG_2.JPG");
    live.vm->updateGroupByDate(false);
    startReview(*live.vm, photos.path());
    ASSERT_TRUE(live.settled());
    const QUuid id = live.vm->session()->id;
    for (int i = 0; i < 98; ++i)
        live.store->append(SessionEvent::Kind::category, {photos.file("IMG_2.JPG")}, std::nullopt, "x", 0, 0, id);
    live.vm->updateCurrentCategory("y");  // sequence 99, and the view model knows it
    ASSERT_TRUE(live.settled());
    ASSERT_TRUE(waitFor([&] { return live.vm->lastEventSequence() == 99; }));
    QFile::remove(live.snapshotPath());
    ASSERT_TRUE(QDir().mkdir(live.snapshotPath()));
    live.vm->setAlertMessage(std::nullopt);

    openGate(*live.vm);
    live.vm->classify(PhotoDecision::keep);
    ASSERT_TRUE(live.settled());
    ASSERT_TRUE(waitFor([&] { return live.vm->alertMessage().has_value(); }));
    EXPECT_TRUE(live.vm->alertMessage()->startsWith("Sitzung konnte nicht gespeichert werden: "));
    EXPECT_EQ(live.vm->currentIndex(), 1);
    EXPECT_EQ(live.vm->photos().first().decision, PhotoDecision::keep);

    QDir(live.snapshotPath()).removeRecursively();
    live.vm->saveSessionSnapshot(std::nullopt);  // an older snapshot state with the journal
    ASSERT_TRUE(waitFor([&] { return QFileInfo(live.snapshotPath()).isFile(); }));
    ASSERT_TRUE(live.settled());
    const auto restarted = SessionStore(live.sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_1.JPG")), PhotoDecision::keep);
}
