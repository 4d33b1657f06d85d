// The view model on the real session store and the real scanner: what reaches the session
// directory, and what a restart finds.
#include "controller/TavelinViewModel.h"
#include "platform/DurableIO.h"
#include "platform/FolderWatch.h"
#include "platform/Volumes.h"
#include "session/SessionStore.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"
#include "tools/DatedPhotoFixtures.h"
#include "support/controller/ControllerFakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <semaphore>
#include <thread>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct LiveModel {
    ScratchDir sessions;
    ScratchDir pictures;
    std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>(sessions.path());
    // The store as the view model writes through it: its snapshots pass a hand-off thread before
    // they reach the session store's queue, so only this one tells that the window wrote them all.
    std::shared_ptr<ControllerStore> writes;
    std::unique_ptr<TavelinViewModel> vm;

    // `adjust` may replace services before the view model is made (the file panels, say).
    explicit LiveModel(const std::function<void(ControllerServices&)>& adjust = {})
    {
        ControllerServices services = ControllerServices::production(store);
        const QString picturesPath = pictures.path();
        services.picturesFolder = [picturesPath] { return picturesPath; };
        if (adjust)
            adjust(services);
        writes = services.store;
        vm = std::make_unique<TavelinViewModel>(std::move(services));
    }
    // Every write the window has asked for is on disk (its answers need not be delivered yet).
    bool idle(int milliseconds = 10000) { return writes->waitIdle(milliseconds); }
    bool settled() { return waitFor([&] { return !vm->isCommittingDecision(); }) && idle(); }
    QString snapshotPath() const { return store->snapshotPath(vm->session()->id); }
};

// A review of `count` photos (IMG_1.JPG …) in folder order, begun on the live store whose periodic
// check waits for the test's scheduler.
void beginReview(LiveModel& live, const ScratchDir& photos, int count)
{
    for (int i = 1; i <= count; ++i)
        photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
    live.vm->updateGroupByDate(false);
    startReview(*live.vm, photos.path());
    ASSERT_EQ(live.vm->route(), AppRoute::reviewing);
}

// Renames a file over another, as a sync tool brings a file in (QFile::rename never replaces).
bool renameOver(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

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
        ASSERT_TRUE(live.idle(10000));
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

// The snapshot file is gone and cannot be written again (a folder is in its place) when the 100th
// event comes (the folder's watch has said so already): a decision acknowledged now would be found
// by no restart, so it is refused with the reason and taken back; once the snapshot can be written,
// the same decision stands and survives.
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
    // Noticed without a key: the fresh snapshot that would hold the acknowledged events cannot be
    // written, and the user is told once.
    ASSERT_TRUE(waitFor([&] { return live.vm->alertMessage().has_value(); }));
    EXPECT_EQ(live.vm->alertMessage(), "Sitzung konnte nicht gespeichert werden: Der Pfad „" + live.snapshotPath() +
                                           "“ ist ein Ordner, keine Datei.");
    live.vm->setAlertMessage(std::nullopt);

    openGate(*live.vm);
    live.vm->classify(PhotoDecision::keep);
    ASSERT_TRUE(live.settled());
    ASSERT_TRUE(waitFor([&] { return live.vm->alertMessage().has_value(); }));
    EXPECT_TRUE(live.vm->alertMessage()->startsWith("Die Entscheidung konnte nicht sicher gespeichert werden: "))
        << live.vm->alertMessage()->toStdString();
    EXPECT_EQ(live.vm->currentIndex(), 0);
    EXPECT_FALSE(live.vm->photos().first().decision);

    QDir(live.snapshotPath()).removeRecursively();
    live.vm->setAlertMessage(std::nullopt);
    openGate(*live.vm);
    live.vm->classify(PhotoDecision::keep);
    ASSERT_TRUE(live.settled());
    ASSERT_TRUE(waitFor([&] { return live.vm->currentIndex() == 1; }));
    EXPECT_FALSE(live.vm->alertMessage().has_value());
    EXPECT_EQ(live.vm->photos().first().decision, PhotoDecision::keep);
    ASSERT_TRUE(waitFor([&] { return QFileInfo(live.snapshotPath()).isFile(); }));
    ASSERT_TRUE(live.settled());
    const auto restarted = SessionStore(live.sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_1.JPG")), PhotoDecision::keep);
}

// A list of earlier decisions is applied to a folder of photos taken in July 2019 but copied in
// 2024, after another folder's dates were read: the run files them under their capture date.
TEST(TavelinViewModelStoreTest, RecoveredFolderIsSortedByTheCaptureDatesOfItsPhotos)
{
    ScratchDir earlier, recovered, lists;
    auto datedJpeg = [](const ScratchDir& dir, const QString& name, const QString& taken) {
        const QString path = dir.write(name, tinyJpeg());
        writeExifTags(path, {{"Exif.Photo.DateTimeOriginal", taken}});
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime(QDate(2024, 3, 1), QTime(12, 0)), QFileDevice::FileModificationTime);
    };
    datedJpeg(earlier, "A.JPG", "2021:01:02 03:04:05");
    datedJpeg(recovered, "IMG_1.JPG", "2019:07:06 10:00:00");
    datedJpeg(recovered, "IMG_2.JPG", "2019:07:06 10:00:05");
    auto answers = std::make_shared<QStringList>(QStringList{
        lists.write("liste.csv", "Datei,Format,Entscheidung,Kopierstatus,Nachweis,Relativer Pfad\r\n"
                                 "IMG_1.JPG,jpeg,Behalten,,,\r\nIMG_2.JPG,jpeg,Vielleicht,,,\r\n"),
        recovered.path()});
    LiveModel live([answers](ControllerServices& services) {
        auto next = [answers](const FilePanelRequest&) {
            return answers->isEmpty() ? std::optional<QString>() : std::optional(answers->takeFirst());
        };
        services.filePanels.chooseOpenFile = next;
        services.filePanels.chooseFolder = next;
    });
    TavelinViewModel& vm = *live.vm;
    vm.updateGroupByDate(true);
    startReview(vm, earlier.path());
    ASSERT_EVENTUALLY(vm.metadataWasEnriched());

    vm.chooseRecoveryCSV();
    ASSERT_EVENTUALLY(vm.alertMessage().has_value());
    ASSERT_EQ(vm.alertMessage(), QStringLiteral("2 Entscheidungen wurden vollständig wiederhergestellt."));
    vm.setAlertMessage(std::nullopt);
    ASSERT_EQ(vm.route(), AppRoute::setup);
    vm.startReviewing();
    vm.beginCompletionFlow();
    ASSERT_EQ(vm.route(), AppRoute::confirmation);
    ASSERT_EVENTUALLY(!vm.isCheckingStorage());
    vm.applySort();
    ASSERT_EVENTUALLY_WITHIN(vm.route() == AppRoute::completed, 60000);
    ASSERT_TRUE(live.idle(10000));

    ASSERT_TRUE(vm.lastResult().has_value());
    EXPECT_EQ(vm.lastResult()->errors, QStringList());
    EXPECT_EQ(vm.lastResult()->organizedCount, 2);
    for (const QString& name : {QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG")}) {
        const ExecutionRecord record = vm.session()->executionRecords.value(recovered.file(name));
        ASSERT_TRUE(record.destinationPath.has_value()) << name.toStdString();
        EXPECT_TRUE(record.destinationPath->contains("/2019/2019-07/")) << record.destinationPath->toStdString();
        EXPECT_TRUE(QFileInfo(*record.destinationPath).isFile()) << record.destinationPath->toStdString();
    }
}

// The application quits while the store cannot finish a write (another process holds the
// journal's lock): the flush gives up after its bounded wait, and once the store can go on,
// nothing the user saw saved is missing from what a restart finds.
TEST(TavelinViewModelStoreTest, FlushOnQuitIsBoundedWhileTheStoreIsBusyAndLosesNothingAcknowledged)
{
    LiveModel live;
    ScratchDir photos;
    for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"})
        photos.write(file);
    TavelinViewModel& vm = *live.vm;
    vm.updateGroupByDate(false);
    startReview(vm, photos.path());
    openGate(vm);
    vm.classify(PhotoDecision::keep);
    vm.updateRunFolderName("Beim Beenden");
    ASSERT_TRUE(live.settled());
    ASSERT_EQ(vm.lastEventSequence(), 1);

    // The journal's lock taken through a descriptor of our own, as another process would hold it;
    // given back after 30 s whatever the view model does, so a flush that waits for it cannot hang.
    struct HeldLock {
        int fd = -1;
        std::atomic<bool> released{false};
        std::binary_semaphore givenBack{0};
        std::thread guard;
        void release()
        {
            if (!released.exchange(true)) {
                ::flock(fd, LOCK_UN);
                ::close(fd);
                givenBack.release();
            }
        }
        ~HeldLock()
        {
            release();
            if (guard.joinable())
                guard.join();
        }
    } lock;
    lock.fd = ::open(QFile::encodeName(live.store->journalPath(vm.session()->id)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock.fd, 0);
    ASSERT_EQ(::flock(lock.fd, LOCK_EX), 0);
    lock.guard = std::thread([&lock] {
        if (!lock.givenBack.try_acquire_for(std::chrono::seconds(30)))
            lock.release();
    });

    openGate(vm);
    vm.classify(PhotoDecision::maybe);  // its journal line waits for the lock
    ASSERT_TRUE(vm.isCommittingDecision());
    auto snapshotInode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(live.snapshotPath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = snapshotInode();
    QElapsedTimer timer;
    timer.start();
    vm.flushSessionBeforeTermination();
    const qint64 waited = timer.elapsed();
    EXPECT_FALSE(lock.released.load()) << "the flush waited until the lock went away";
    EXPECT_LT(waited, 10000);
    // The flush replaced the snapshot although the journal was stuck. Were the process to end now,
    // a restart would find everything acknowledged, and not the decision whose line never made it.
    ASSERT_EVENTUALLY(snapshotInode() != before);
    QFile file(live.snapshotPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const SortSession onDisk = SortSession::decode(file.readAll());
    EXPECT_EQ(decisionOf(onDisk, photos.file("IMG_1.JPG")), PhotoDecision::keep);
    EXPECT_FALSE(decisionOf(onDisk, photos.file("IMG_2.JPG")).has_value());
    EXPECT_EQ(onDisk.runFolderName, QStringLiteral("Beim Beenden"));
    lock.release();

    ASSERT_TRUE(live.idle(30000));
    const auto restarted = SessionStore(live.sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_1.JPG")), PhotoDecision::keep);
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_2.JPG")), PhotoDecision::maybe);
    EXPECT_EQ(restarted->runFolderName, QStringLiteral("Beim Beenden"));
}

// The process dies while records the run has journaled are still on their way to the view model
// (held back in one batch): a restart finds every one of them, since each was durable before the
// run went on to the next file.
TEST(TavelinViewModelStoreTest, ARestartFindsRecordsTheViewModelHadNotYetTakenIn)
{
    auto execution = std::make_shared<FakeExecution>();
    LiveModel live([execution](ControllerServices& services) {
        services.execution = execution;
        services.recordPacing = RecordPacing{std::chrono::hours(1), 1'000'000};
    });
    ScratchDir photos;
    for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"})
        photos.write(file);
    TavelinViewModel& vm = *live.vm;
    vm.updateGroupByDate(false);
    startReview(vm, photos.path());
    for (int i = 0; i < 3; ++i) {
        openGate(vm);
        vm.classify(PhotoDecision::keep);
        ASSERT_TRUE(live.settled());
    }
    vm.beginCompletionFlow();
    ASSERT_EQ(vm.route(), AppRoute::confirmation);
    ASSERT_EVENTUALLY(!vm.isCheckingStorage());
    execution->runGate = std::make_shared<Gate>();
    execution->holdAfterRecords = 2;
    const qint64 before = vm.lastEventSequence();
    vm.applySort();
    ASSERT_EVENTUALLY(execution->runGate->isWaiting());
    ASSERT_EQ(vm.lastEventSequence(), before);  // neither record has reached the view model

    const std::optional<SortSession> found = SessionStore(live.sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, vm.session()->id);
    EXPECT_EQ(found->lastEventSequence, before + 2);
    for (const auto& [name, status] : {std::pair{"IMG_1.JPG", ExecutionActionStatus::completed},
                                       std::pair{"IMG_2.JPG", ExecutionActionStatus::completed},
                                       std::pair{"IMG_3.JPG", ExecutionActionStatus::pending}})
        EXPECT_EQ(found->executionRecords.value(photos.file(name)).status, status) << name;

    execution->runGate->open();
    ASSERT_EVENTUALLY(vm.route() == AppRoute::completed);
    ASSERT_TRUE(live.idle(10000));
    execution->runPool.waitForDone();
}

// The journal of the newest session cannot be read at start-up (no permission, a read error), or the
// status of its snapshot (an I/O error, never taken for "gone"): the user is told which session (its
// photo folder and when it was saved, or the time of its last decision when only the journal tells
// it), which file and why, and the session is not offered with its decisions shown undecided, nor
// dropped; an older session is still offered. Once the file reads again, the newest is offered with
// its decisions.
TEST(TavelinViewModelStoreTest, AnUnreadableSessionIsSaidAtTheResumeOffer)
{
    LiveModel live;
    const QString sessions = live.sessions.path();
    ScratchDir photos;
    for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"})
        photos.write(file);
    live.vm->updateGroupByDate(false);
    startReview(*live.vm, photos.path());
    ASSERT_EQ(live.vm->route(), AppRoute::reviewing);
    for (PhotoDecision decision : {PhotoDecision::keep, PhotoDecision::del}) {
        openGate(*live.vm);
        live.vm->classify(decision);
        ASSERT_TRUE(live.settled());
    }
    const QString journal = live.store->journalPath(live.vm->session()->id);
    const QByteArray written = DurableIO::readFile(journal);
    const QDateTime savedAt = SortSession::decode(DurableIO::readFile(live.snapshotPath())).updatedAt;
    live.vm.reset();
    // An older session over another folder, with one decision.
    SortSession older;
    older.id = QUuid::createUuid();
    older.sourceFolder = QStringLiteral("/fotos/Urlaub");
    older.createdAt = older.updatedAt = savedAt.addDays(-1);
    PhotoItem photo;
    photo.sourceURL = QStringLiteral("/fotos/Urlaub/IMG_9.JPG");
    photo.relativePath = QStringLiteral("IMG_9.JPG");
    photo.captureDate = photo.modificationDate = older.updatedAt;
    photo.fileSize = 1234;
    photo.decision = PhotoDecision::keep;
    older.photos = {photo};
    live.store->saveSnapshot(older);

    // The newer session's snapshot, and the time of its journal's newest line: the session's own
    // time, by which it is named when its snapshot cannot be read.
    const QString snapshot = QString(journal).replace(QStringLiteral(".events.jsonl"), QStringLiteral(".session.json"));
    QDateTime lastDecision;
    for (const QByteArray& line : written.split('\n'))
        if (!line.isEmpty())
            lastDecision = std::max(lastDecision, SessionEvent::decodeLine(line).timestamp);

    struct Row {
        const char* name;
        int error;            // 0: readable
        bool snapshotStatus;  // the error is met reading the snapshot's status, not the journal
    };
    const Row rows[] = {{"no permission", EACCES, false},
                        {"read error", EIO, false},
                        {"snapshot status I/O error", EIO, true},
                        {"readable again", 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto store = std::make_shared<SessionStore>(
            sessions,
            [&](const QString& path) -> QByteArray {
                if (row.error != 0 && !row.snapshotStatus && path == journal)
                    throw PosixError(row.error, path);
                return DurableIO::readFile(path);
            },
            [&](const QString& path, struct stat& status) {
                if (row.error != 0 && row.snapshotStatus && path == snapshot)
                    return row.error;
                return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? 0 : errno;
            });
        ControllerServices services = ControllerServices::production(store);
        const std::shared_ptr<ControllerStore> writes = services.store;
        TavelinViewModel vm(std::move(services));
        ASSERT_TRUE(waitFor([&] { return vm.showResumeChoice(); }))
            << vm.alertMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(vm.resumableSession());
        if (row.error != 0) {
            EXPECT_EQ(vm.resumableSession()->id, older.id);
            EXPECT_EQ(vm.resumableSessionDescription(), QStringLiteral("1 Dateien entschieden · Urlaub"));
            if (row.snapshotStatus)
                EXPECT_EQ(vm.alertMessage(),
                          "Eine gespeicherte Sitzung vom "
                              + lastDecision.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"))
                              + " Uhr kann nicht fortgesetzt werden. Ihre Sicherung „" + snapshot
                              + "“ ist nicht lesbar: " + PosixError(row.error, snapshot).description());
            else
                EXPECT_EQ(vm.alertMessage(),
                          "Die gespeicherte Sitzung zum Fotoordner „" + photos.path() + "“ vom "
                              + savedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"))
                              + " Uhr kann nicht fortgesetzt werden. Ihr Sitzungsjournal „" + journal
                              + "“ ist nicht lesbar: " + PosixError(row.error, journal).description());
        } else {
            EXPECT_FALSE(vm.alertMessage());
            EXPECT_EQ(vm.resumableSession()->decidedCount(), 2);
        }
        EXPECT_TRUE(writes->waitIdle(10000));
        EXPECT_EQ(DurableIO::readFile(journal), written) << "the journal was written over";
    }
}

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
}

}  // namespace

// Another folder of the same drive mounted over the session folder: no entry of the folder changes,
// so only the periodic check finds it and saves everything acknowledged into the folder now at the
// path. From there on the watch is on that folder, not on the one hidden beneath: the journal
// written over there afterwards is answered at once, with no further check due.
TEST(TavelinViewModelStoreTest, AMountOverTheSessionFolderMovesTheWatchToIt)
{
    ScratchTmpfs drive;
    TAVELIN_REQUIRE_MOUNT(drive);
    const QString sessions = drive.file("Sessions");
    const QString other = QDir(drive.path()).filePath("Other");
    ASSERT_TRUE(QDir().mkpath(other));
    auto store = std::make_shared<SessionStore>(sessions);
    auto scheduler = std::make_shared<ManualScheduler>();
    ControllerServices services = ControllerServices::production(store);
    const std::shared_ptr<ControllerStore> writes = services.store;
    services.scheduler = scheduler;
    const int checkInterval = int(services.sessionCheckInterval.count());
    ScratchDir pictures, photos;
    const QString picturesPath = pictures.path();
    services.picturesFolder = [picturesPath] { return picturesPath; };
    TavelinViewModel vm(std::move(services));
    for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG"})
        photos.write(file);
    vm.updateGroupByDate(false);
    startReview(vm, photos.path());
    const auto decide = [&](PhotoDecision decision) {
        openGate(vm);
        vm.classify(decision);
        ASSERT_EVENTUALLY(!vm.isCommittingDecision() && writes->waitIdle(10000));
    };
    decide(PhotoDecision::keep);
    decide(PhotoDecision::maybe);
    ASSERT_EQ(vm.lastEventSequence(), 2);
    const QString snapshot = store->snapshotPath(vm.session()->id);
    const QString journal = store->journalPath(vm.session()->id);

    ASSERT_EQ(::mount(QFile::encodeName(other).constData(), QFile::encodeName(sessions).constData(), nullptr, MS_BIND,
                      nullptr),
              0);
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{sessions};
    scheduler->advance(checkInterval);
    ASSERT_EVENTUALLY(QFileInfo(snapshot).isFile());
    ASSERT_TRUE(writes->waitIdle(10000));
    decide(PhotoDecision::del);
    ASSERT_EQ(vm.lastEventSequence(), 3);
    ASSERT_TRUE(QFileInfo(journal).isFile());

    const ino_t before = inodeOf(snapshot);
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(QByteArray(file.size() - 1, 'x') + '\n'), QFileInfo(journal).size());
    file.close();
    ASSERT_EVENTUALLY(inodeOf(snapshot) != before);
    ASSERT_TRUE(writes->waitIdle(10000));
    const auto restarted = SessionStore(sessions).loadLatestIncomplete();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->decidedCount(), 3);
}

// The session folder replaced by a copy of it that another process went on with (it decided two
// photos of its own there and quit): the periodic check finds lines this window never saw. It says so
// at once, keeps what this window acknowledged in a session of its own beside the other one's (whose
// files are not written over), and the review goes on there: a restart finds every decision of both.
TEST(TavelinViewModelStoreTest, AFolderReplacedByACopyContinuedElsewhereKeepsThisWindowsDecisions)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    LiveModel live([&](ControllerServices& services) { services.scheduler = scheduler; });
    const int checkInterval = int(ControllerServices::production(live.store).sessionCheckInterval.count());
    ScratchDir photos;
    for (int i = 1; i <= 4; ++i)
        photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
    live.vm->updateGroupByDate(false);
    startReview(*live.vm, photos.path());
    ASSERT_EQ(live.vm->route(), AppRoute::reviewing);
    const auto decide = [&](PhotoDecision decision) {
        openGate(*live.vm);
        live.vm->classify(decision);
        ASSERT_TRUE(live.settled());
    };
    ASSERT_NO_FATAL_FAILURE(decide(PhotoDecision::keep));
    const QUuid continued = live.vm->session()->id;
    const QString folder = live.sessions.path();
    ScratchDir elsewhere;
    const QString copy = elsewhere.file("Sessions");
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(folder + '/' + name, copy + '/' + name));
    ASSERT_NO_FATAL_FAILURE(decide(PhotoDecision::maybe));
    ASSERT_EQ(live.vm->lastEventSequence(), 2);
    {
        SessionStore other(copy);
        const std::optional<SortSession> read = other.lookUpResumable().session;
        ASSERT_TRUE(read);
        for (const int i : {3, 4})
            other.append(SessionEvent::Kind::decision, {read->photos[i - 1].sourceURL}, PhotoDecision::del,
                         std::nullopt, i, read->lastEventSequence, continued);
    }
    const QByteArray othersJournal = DurableIO::readFile(copy + '/' + QFileInfo(live.store->journalPath(continued)).fileName());
    ASSERT_TRUE(QDir().rename(folder, folder + ".alt"));
    ASSERT_TRUE(QDir().rename(copy, folder));

    scheduler->advance(checkInterval);
    ASSERT_EVENTUALLY(live.vm->alertMessage().has_value());
    EXPECT_TRUE(live.vm->alertMessage()->startsWith("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen "
                                                    "weitergeführt"))
        << live.vm->alertMessage()->toStdString();
    EXPECT_TRUE(live.vm->alertMessage()->endsWith("Was in diesem Fenster entschieden wurde, ist als eigene Sitzung "
                                                  "gesichert; die weiteren Entscheidungen sichert Tavelin dort."))
        << live.vm->alertMessage()->toStdString();
    live.vm->setAlertMessage(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(decide(PhotoDecision::del));
    EXPECT_FALSE(live.vm->alertMessage().has_value());

    // Both sessions are there for a restart, each whole (which one it offers goes by their times,
    // which may fall in the same second here).
    const QUuid own = live.vm->session()->id;
    ASSERT_NE(own, continued);
    ASSERT_TRUE(live.idle(10000));
    std::optional<SortSession> restarted = SessionStore::decodeSession(DurableIO::readFile(live.store->snapshotPath(own)));
    SessionStore::replayEvents(*restarted, DurableIO::readFile(live.store->journalPath(own)));
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_1.JPG")), PhotoDecision::keep);
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_2.JPG")), PhotoDecision::maybe);
    EXPECT_EQ(decisionOf(*restarted, photos.file("IMG_3.JPG")), PhotoDecision::del);
    EXPECT_EQ(DurableIO::readFile(live.store->journalPath(continued)), othersJournal)
        << "the other process's journal was written over";
}

// A review begun and saved here (its first snapshot written, nothing decided, no journal yet) that
// another process resumed, decided on and quit normally, its last snapshot holding its lines (its
// journal kept, or gone after the quit): the next decision here is not written on this window's
// older view, which lacks the other's decisions (a snapshot of that view would claim their numbers
// and hold none of them). It says so at once and goes on in a session of its own, whether the
// window had the answer to its save before the decision (the decision is appended) or not (the
// decision saves the session first); the other's snapshot is not written over, and the session of
// its own holds every decision of both, this window's after the other's.
TEST(TavelinViewModelStoreTest, ADecisionAfterAnotherProcessWentOnFromNoJournalKeepsTheOthersDecisions)
{
    struct Row {
        int decided;
        bool journalKept;
        bool answered;
    };
    QList<Row> rows;
    for (const int decided : {1, 3})
        for (const bool journalKept : {true, false})
            for (const bool answered : {true, false})
                rows.append(Row{decided, journalKept, answered});
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 decisions elsewhere, their journal %2, the save %3 before the decision")
                         .arg(row.decided)
                         .arg(row.journalKept ? "kept" : "gone")
                         .arg(row.answered ? "answered" : "not answered")
                         .toStdString());
        LiveModel live([](ControllerServices& services) { services.scheduler = std::make_shared<ManualScheduler>(); });
        ScratchDir photos;
        ASSERT_NO_FATAL_FAILURE(beginReview(live, photos, 4));
        // The scan's own save may have been answered already (a loaded machine runs the store's
        // worker before the base's place is taken): the row is about the answer to the save below.
        // Its write is waited for without serving this thread, so the window's answer to it stays
        // undelivered until the test lets it through; waited for on its way from the window, not
        // as a snapshot on disk (the scan's may be there already). The other store below plays a
        // process that starts once this window has stopped writing: sharing this process's hold
        // on the folder, it would meet a snapshot of the window's landing between its read and its
        // append, as another process never can (the folder's lock keeps the two apart).
        live.vm->saveSessionNow();
        ASSERT_TRUE(live.vm->session());
        const QUuid continued = live.vm->session()->id;
        const QString snapshot = live.store->snapshotPath(continued);
        const QString journal = live.store->journalPath(continued);
        ASSERT_TRUE(live.idle());
        ASSERT_TRUE(QFileInfo::exists(snapshot));
        if (row.answered) {
            ASSERT_EVENTUALLY(live.vm->lastSavedAt().has_value());
        }
        ASSERT_FALSE(QFileInfo::exists(journal));
        {
            SessionStore other(live.sessions.path());
            std::optional<SortSession> read = other.lookUpResumable().session;
            ASSERT_TRUE(read);
            ASSERT_EQ(read->id, continued);
            for (int i = 0; i < row.decided; ++i) {
                read->lastEventSequence =
                    other.append(SessionEvent::Kind::decision, {read->photos[i].sourceURL}, PhotoDecision::del,
                                 std::nullopt, i + 1, read->lastEventSequence, continued);
                read->photos[i].decision = PhotoDecision::del;
            }
            read->revision = 0;
            other.saveSnapshot(*read);
        }
        if (!row.journalKept) {
            ASSERT_TRUE(QFile::remove(journal));
        }
        const QByteArray othersSnapshot = DurableIO::readFile(snapshot);

        openGate(*live.vm);
        live.vm->classify(PhotoDecision::keep);
        ASSERT_TRUE(live.settled());
        ASSERT_EVENTUALLY(live.vm->alertMessage().has_value());
        EXPECT_TRUE(live.vm->alertMessage()->startsWith("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen "
                                                        "weitergeführt"))
            << live.vm->alertMessage()->toStdString();
        const QUuid own = live.vm->session()->id;
        ASSERT_NE(own, continued);
        EXPECT_EQ(DurableIO::readFile(snapshot), othersSnapshot) << "the other process's snapshot was written over";

        const auto restarted = [&](const QUuid& id) {
            SortSession found = SessionStore::decodeSession(DurableIO::readFile(live.store->snapshotPath(id)));
            if (QFileInfo::exists(live.store->journalPath(id)))
                SessionStore::replayEvents(found, DurableIO::readFile(live.store->journalPath(id)));
            return found;
        };
        const SortSession others = restarted(continued);
        const SortSession mine = restarted(own);
        for (int i = 1; i <= 4; ++i) {
            SCOPED_TRACE(i);
            const QString path = photos.file(QStringLiteral("IMG_%1.JPG").arg(i));
            EXPECT_EQ(decisionOf(others, path), i <= row.decided ? std::optional(PhotoDecision::del) : std::nullopt);
            // The window's own session holds the other's decisions, this window's after them.
            EXPECT_EQ(decisionOf(mine, path), i == 1           ? std::optional(PhotoDecision::keep)
                                              : i <= row.decided ? std::optional(PhotoDecision::del)
                                                                 : std::nullopt);
        }
    }
}

// The session folder's files replaced by another process's continuation of the session, made from
// a copy taken after this window's first two decisions (a laptop's files brought back by a sync
// tool): swapped in as a whole folder, or renamed over file by file (the snapshot first, then the
// journal, each answered as it comes). The other went on with fewer, as many or more events than
// this window did since the copy, its lines numbered from the copy as this window's are. Whether
// the window waits (its check finds it) or a decision meets it: the alert is raised, nothing of the
// other's files is written over, the decision ends saved, and the session a restart offers holds
// every acknowledged decision of both, this window's after the other's. Where the window holds
// nothing the other lacks, no session of its own is made and the review goes on in the other's.
TEST(TavelinViewModelStoreTest, ASessionContinuedElsewhereIsToldByItsContentAndARestartOffersEveryDecision)
{
    struct Row {
        int elsewhere;        // events the other process added after the copy
        bool swap;            // the folder swapped whole, else its files renamed over one by one
        bool deciding;        // a decision meets the change, else the window waits
        int afterTheCopy;     // decisions this window made after the copy
        bool checkedFirst = false;  // the decision comes right after the check met the change
    };
    QList<Row> rows;
    for (const int elsewhere : {1, 2, 3})
        for (const bool swap : {true, false})
            for (const bool deciding : {false, true})
                rows.append(Row{elsewhere, swap, deciding, 2});
    for (const bool swap : {true, false})
        rows.append(Row{2, swap, false, 0});
    for (const bool swap : {true, false})
        rows.append(Row{2, swap, true, 2, true});
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 events elsewhere, %2 after the copy here, %3, %4")
                         .arg(row.elsewhere)
                         .arg(row.afterTheCopy)
                         .arg(row.swap ? "the folder swapped" : "renamed over file by file")
                         .arg(row.checkedFirst ? "a decision right after the check met it"
                              : row.deciding       ? "a decision meets it"
                                                   : "the window waits")
                         .toStdString());
        auto scheduler = std::make_shared<ManualScheduler>();
        LiveModel live([&](ControllerServices& services) { services.scheduler = scheduler; });
        const int checkInterval = int(ControllerServices::production(live.store).sessionCheckInterval.count());
        ScratchDir photos;
        ASSERT_NO_FATAL_FAILURE(beginReview(live, photos, 7));
        const auto file = [&](int i) { return photos.file(QStringLiteral("IMG_%1.JPG").arg(i)); };
        const auto decide = [&](PhotoDecision decision) {
            openGate(*live.vm);
            live.vm->classify(decision);
        };
        QHash<QString, QString> expected;
        for (int i = 1; i <= 7; ++i)
            expected.insert(file(i), QStringLiteral("-"));
        for (int i = 1; i <= 2; ++i) {
            decide(PhotoDecision::keep);
            ASSERT_TRUE(live.settled());
            expected[file(i)] = toRaw(PhotoDecision::keep);
        }
        const QUuid continued = live.vm->session()->id;
        const QString folder = live.sessions.path();
        const QString snapshotName = QFileInfo(live.store->snapshotPath(continued)).fileName();
        const QString journalName = QFileInfo(live.store->journalPath(continued)).fileName();
        ScratchDir elsewhere;
        const QString copy = elsewhere.file("Sessions");
        ASSERT_TRUE(QDir().mkpath(copy));
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(folder + '/' + name, copy + '/' + name));
        for (int i = 3; i < 3 + row.afterTheCopy; ++i) {
            decide(PhotoDecision::maybe);
            ASSERT_TRUE(live.settled());
            expected[file(i)] = toRaw(PhotoDecision::maybe);
        }

        // The other process's lines, numbered on from the copy, dated a minute back (its decisions
        // came before the ones this window makes from here on), and its last snapshot holding them.
        QByteArray othersJournal = DurableIO::readFile(copy + '/' + journalName);
        SortSession others = SessionStore::decodeSession(DurableIO::readFile(copy + '/' + snapshotName));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
        for (int n = 0; n < row.elsewhere; ++n) {
            SessionEvent event;
            event.sequence = 3 + n;
            event.timestamp = before;
            event.sourcePaths = {file(5 + n)};
            event.decision = PhotoDecision::del;
            event.currentIndex = 5 + n;
            event.sessionID = continued;
            othersJournal += event.line();
            expected[file(5 + n)] = toRaw(PhotoDecision::del);
        }
        SessionStore::replayEvents(others, othersJournal);
        others.stampRevision();
        const QByteArray othersSnapshot = others.encode();
        DurableIO::atomicReplace(copy + '/' + journalName, othersJournal, 0600);
        DurableIO::atomicReplace(copy + '/' + snapshotName, othersSnapshot, 0600);

        if (row.swap) {
            ASSERT_TRUE(QDir().rename(folder, folder + ".alt"));
            ASSERT_TRUE(QDir().rename(copy, folder));
        } else {
            ASSERT_TRUE(renameOver(copy + '/' + snapshotName, folder + '/' + snapshotName));
            if (!row.deciding) {
                scheduler->advance(checkInterval);
                ASSERT_TRUE(waitFor([&] { return live.idle(100) && live.vm->alertMessage(); }));
            }
            ASSERT_TRUE(renameOver(copy + '/' + journalName, folder + '/' + journalName));
        }
        if (row.deciding) {
            // At once, before the window has heard of the change (the decision meets it), or right
            // after the check met it, before its answer came.
            if (row.checkedFirst) {
                scheduler->advance(checkInterval);
                ASSERT_TRUE(live.idle(10000));
            }
            decide(PhotoDecision::keep);
            expected[file(3 + row.afterTheCopy)] = toRaw(PhotoDecision::keep);
        } else {
            scheduler->advance(checkInterval);
        }
        ASSERT_EVENTUALLY(live.vm->alertMessage().has_value());
        ASSERT_TRUE(live.settled());
        ASSERT_TRUE(waitFor([&] { return live.idle(100) && !live.vm->isCommittingDecision(); }));
        const QString alert = live.vm->alertMessage().value_or(QString());
        EXPECT_TRUE(alert.startsWith("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen weitergeführt"))
            << alert.toStdString();
        const bool ownSession = row.afterTheCopy > 0 || row.deciding;
        EXPECT_EQ(alert.contains("Was in diesem Fenster entschieden wurde, ist als eigene Sitzung gesichert"),
                  ownSession)
            << alert.toStdString();
        EXPECT_EQ(live.vm->session()->id != continued, ownSession);
        if (row.deciding) {
            EXPECT_EQ(live.vm->photos()[2 + row.afterTheCopy].decision, PhotoDecision::keep)
                << "the decision shown is not the one saved";
        }
        if (!ownSession) {
            // The review goes on in the other's session.
            live.vm->setAlertMessage(std::nullopt);
            decide(PhotoDecision::keep);
            ASSERT_TRUE(live.settled());
            EXPECT_FALSE(live.vm->alertMessage().has_value()) << live.vm->alertMessage()->toStdString();
            expected[file(3)] = toRaw(PhotoDecision::keep);
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.session.json")}, QDir::Files).size(), 1);
        }
        EXPECT_EQ(DurableIO::readFile(folder + '/' + snapshotName), othersSnapshot)
            << "the other process's snapshot was written over";
        EXPECT_TRUE(DurableIO::readFile(folder + '/' + journalName).startsWith(othersJournal))
            << "the other process's journal was written over";

        const std::optional<SortSession> restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->id, live.vm->session()->id);
        for (int i = 1; i <= 7; ++i) {
            const std::optional<PhotoDecision> found = decisionOf(*restarted, file(i));
            EXPECT_EQ(found ? toRaw(*found) : QStringLiteral("-"), expected.value(file(i))) << i;
        }
    }
}

// Another computer (a laptop) went on with a copy of the session folder, resumed as a start resumes
// it, and decided three motifs "maybe"; this window decided on meanwhile. A sync tool brings the
// laptop's files back one at a time, as it renames each into place: its snapshot first or its
// journal first, with none, one or three of this window's steps (decisions, an undo, a category
// changed on a motif the laptop decided) between the two, and the laptop's snapshot written as it
// resumed or again as it quit. Whatever the order, the window's view and the session a restart
// offers hold every acknowledged decision of both, each side's field as it last set it.
TEST(TavelinViewModelStoreTest, AnotherComputersFilesBroughtOneByOneLoseNoDecisionOfEitherSide)
{
    enum class Window { deciding, undoing, categorizing };
    struct Row {
        bool snapshotFirst;
        int between;  // this window's steps between the two files' arrival
        Window window;
        bool laptopQuit;  // the laptop wrote its snapshot again as it quit, holding its decisions
    };
    QList<Row> rows;
    for (const bool snapshotFirst : {true, false})
        for (const int between : {0, 1, 3})
            for (const Window window : {Window::deciding, Window::undoing, Window::categorizing})
                for (const bool laptopQuit : {false, true})
                    rows.append(Row{snapshotFirst, between, window, laptopQuit});
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 first, %2 steps between, the window %3, the laptop's snapshot %4")
                         .arg(row.snapshotFirst ? "snapshot" : "journal")
                         .arg(row.between)
                         .arg(row.window == Window::deciding  ? "deciding"
                              : row.window == Window::undoing ? "undoing its last decision"
                                                              : "changing a category")
                         .arg(row.laptopQuit ? "written at its quit" : "as it resumed")
                         .toStdString());
        auto scheduler = std::make_shared<ManualScheduler>();
        LiveModel live([&](ControllerServices& services) { services.scheduler = scheduler; });
        const int checkInterval = int(ControllerServices::production(live.store).sessionCheckInterval.count());
        ScratchDir photos;
        ASSERT_NO_FATAL_FAILURE(beginReview(live, photos, 12));
        // The n-th photo (from 1) in the review's order, one motif each.
        QStringList order;
        for (const PhotoItem& photo : live.vm->photos())
            order.append(photo.sourceURL);
        ASSERT_EQ(order.size(), 12);
        const auto file = [&](int i) { return order[i - 1]; };
        const QString noCategory = live.vm->photos()[0].category;
        for (int i = 1; i <= 2; ++i) {
            openGate(*live.vm);
            live.vm->classify(PhotoDecision::keep);
            ASSERT_TRUE(live.settled());
        }
        const QUuid session = live.vm->session()->id;
        const QString folder = live.sessions.path();
        const QString snapshotName = QFileInfo(live.store->snapshotPath(session)).fileName();
        const QString journalName = QFileInfo(live.store->journalPath(session)).fileName();
        ScratchDir elsewhere;
        const QString laptopFolder = elsewhere.file("Sessions");
        ASSERT_TRUE(QDir().mkpath(laptopFolder));
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(folder + '/' + name, laptopFolder + '/' + name));
        {
            // Its files as its store leaves them, its clock a minute behind this window's: its
            // decisions came before the ones this window makes from here on.
            const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
            std::optional<SortSession> resumed = SessionStore(laptopFolder).lookUpResumable().session;
            ASSERT_TRUE(resumed);
            resumed->updatedAt = before;
            resumed->stampRevision();
            DurableIO::atomicReplace(laptopFolder + '/' + snapshotName, resumed->encode(), 0600);
            QByteArray journal = DurableIO::readFile(laptopFolder + '/' + journalName);
            for (int i = 9; i <= 11; ++i) {
                SessionEvent event;
                event.sequence = ++resumed->lastEventSequence;
                event.timestamp = before;
                event.sourcePaths = {file(i)};
                event.decision = PhotoDecision::maybe;
                event.currentIndex = i;
                event.sessionID = session;
                journal += event.line();
                for (PhotoItem& photo : resumed->photos) {
                    if (photo.sourceURL == file(i))
                        photo.decision = PhotoDecision::maybe;
                }
            }
            DurableIO::atomicReplace(laptopFolder + '/' + journalName, journal, 0600);
            if (row.laptopQuit) {
                resumed->stampRevision();
                DurableIO::atomicReplace(laptopFolder + '/' + snapshotName, resumed->encode(), 0600);
            }
        }

        // This window's steps: six deletes (the 3rd to the 8th motif), and the row's own: first the
        // category of the 9th motif (which the laptop decided), or last an undo of the 8th.
        QList<std::function<void()>> steps;
        if (row.window == Window::categorizing)
            steps.append([&] {
                live.vm->showGroupInMainReview(file(9));  // a motif of one photo is known by its path
                live.vm->updateCurrentCategory(QStringLiteral("Strand"));
                live.vm->showGroupInMainReview(file(3));
            });
        for (int i = 0; i < 6; ++i)
            steps.append([&] {
                openGate(*live.vm);
                live.vm->classify(PhotoDecision::del);
            });
        if (row.window == Window::undoing)
            steps.append([&] { live.vm->undoLastDecision(); });
        const QString first = row.snapshotFirst ? snapshotName : journalName;
        const QString second = row.snapshotFirst ? journalName : snapshotName;
        for (int step = 0; step < steps.size(); ++step) {
            if (step == 2) {
                ASSERT_TRUE(renameOver(laptopFolder + '/' + first, folder + '/' + first));
            }
            if (step == 2 + row.between) {
                ASSERT_TRUE(renameOver(laptopFolder + '/' + second, folder + '/' + second));
            }
            steps[step]();
            ASSERT_TRUE(live.settled());
        }

        QHash<QString, QString> expected;
        for (int i = 1; i <= 12; ++i)
            expected.insert(file(i), QStringLiteral("-"));
        for (int i = 1; i <= 2; ++i)
            expected[file(i)] = toRaw(PhotoDecision::keep);
        for (int i = 3; i <= 8; ++i)
            expected[file(i)] = toRaw(PhotoDecision::del);
        if (row.window == Window::undoing)
            expected[file(8)] = QStringLiteral("-");
        for (int i = 9; i <= 11; ++i)
            expected[file(i)] = toRaw(PhotoDecision::maybe);
        const QString expectedCategory = row.window == Window::categorizing ? QStringLiteral("Strand") : noCategory;
        const auto decisionText = [](const std::optional<PhotoDecision>& decision) {
            return decision ? toRaw(*decision) : QStringLiteral("-");
        };
        QStringList wanted;
        for (int i = 1; i <= 12; ++i)
            wanted.append(expected.value(file(i)));
        const auto shown = [&] {
            QStringList decisions;
            for (const PhotoItem& photo : live.vm->photos())
                decisions.append(decisionText(photo.decision));
            return decisions;
        };

        // The window's check meets whatever came last: the window shows both sides' decisions.
        scheduler->advance(checkInterval);
        EXPECT_TRUE(waitFor([&] { return shown() == wanted; }))
            << "the window shows " << shown().join(' ').toStdString();
        ASSERT_TRUE(live.settled());
        ASSERT_TRUE(waitFor([&] { return live.idle(100) && !live.vm->isCommittingDecision(); }));

        const std::optional<SortSession> restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->id, live.vm->session()->id);
        QStringList offered;
        for (const PhotoItem& photo : restarted->photos) {
            offered.append(decisionText(photo.decision));
            if (photo.sourceURL == file(9)) {
                EXPECT_EQ(photo.category, expectedCategory) << "a restart offers the 9th motif's category";
            }
        }
        EXPECT_EQ(offered, wanted) << "a restart offers " << offered.join(' ').toStdString();
        // Said once, naming the session as the photographer knows it (its photo folder, when the
        // laptop last saved it), not by a file, and without promising a restart it does not need.
        const QString alert = live.vm->alertMessage().value_or(QString());
        EXPECT_TRUE(alert.startsWith("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen weitergeführt (Fotoordner „"
                                     + photos.path() + "“, dort zuletzt gesichert am "))
            << alert.toStdString();
        EXPECT_TRUE(alert.endsWith("Was in diesem Fenster entschieden wurde, ist als eigene Sitzung gesichert; die "
                                   "weiteren Entscheidungen sichert Tavelin dort."))
            << alert.toStdString();
        EXPECT_FALSE(alert.contains("Neustart") || alert.contains(".json")) << alert.toStdString();
    }
}

// Decisions in a row with nothing changing at the session folder: the review's watch, set at the
// first decision, is not set anew at each one (every setting looks the path up level by level), and
// each write of the store looks at the folder's path once, writing through the folder it holds,
// never opening it by its path again.
TEST(TavelinViewModelStoreTest, DecisionsInARowNeitherSetTheWatchAnewNorOpenTheSessionFolderAgain)
{
    LiveModel live([](ControllerServices& services) { services.scheduler = std::make_shared<ManualScheduler>(); });
    ScratchDir photos;
    ASSERT_NO_FATAL_FAILURE(beginReview(live, photos, 12));
    const auto decide = [&](PhotoDecision decision) {
        openGate(*live.vm);
        live.vm->classify(decision);
        ASSERT_TRUE(live.settled());
    };
    ASSERT_NO_FATAL_FAILURE(decide(PhotoDecision::keep));
    const quint64 watchesSet = FolderWatch::watchesSet();
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    const std::shared_ptr<void> closeOpens(nullptr, [opens](void*) { ::close(opens); });
    ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(live.sessions.path()).constData(), IN_OPEN), 0);

    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(decide(i % 2 == 0 ? PhotoDecision::del : PhotoDecision::maybe));
    ASSERT_EQ(live.vm->lastEventSequence(), 11);
    EXPECT_EQ(FolderWatch::watchesSet(), watchesSet) << "the watch was set anew";
    // The folder's own opening is told without a name; its files' openings name them.
    int folderOpened = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t length; (length = ::read(opens, buffer, sizeof buffer)) > 0;) {
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_OPEN) && event->len == 0)
                ++folderOpened;
        }
    }
    EXPECT_EQ(folderOpened, 0) << "the session folder was opened by its path again";
}

// A session save the session folder refuses (a drive mounted read-only, a folder the user may not
// write) names the folder, not only the system's reason: made read-only under the review, or so from
// the start (the folder there, or still to be made). No decision is shown taken that was not saved.
TEST(TavelinViewModelStoreTest, ARefusedSaveNamesTheSessionFolder)
{
    struct Row {
        const char* name;
        bool fromTheStart;
        bool folderThere;
    };
    const Row rows[] = {
        {"made read-only under the review", false, true},
        {"read-only from the start, the folder there", true, true},
        {"read-only from the start, the folder still to be made", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchTmpfs drive;
        TAVELIN_REQUIRE_MOUNT(drive);
        const QString sessions = drive.file("Sessions");
        if (row.folderThere)
            SessionStore(sessions).claim();
        if (row.fromTheStart) {
            ASSERT_TRUE(drive.remountReadOnly());
        }
        auto store = std::make_shared<SessionStore>(sessions);
        ControllerServices services = ControllerServices::production(store);
        const std::shared_ptr<ControllerStore> writes = services.store;
        ScratchDir pictures, photos;
        const QString picturesPath = pictures.path();
        services.picturesFolder = [picturesPath] { return picturesPath; };
        TavelinViewModel vm(std::move(services));
        photos.write("IMG_1.JPG");
        photos.write("IMG_2.JPG");
        vm.updateGroupByDate(false);
        const QString refused = "Der Sitzungsordner „" + sessions
                                + "“ ist nicht beschreibbar: Der Datenträger ist schreibgeschützt.";
        QStringList alerts;
        QObject::connect(&vm, &TavelinViewModel::alertMessageChanged, &vm, [&] {
            if (vm.alertMessage())
                alerts.append(*vm.alertMessage());
        });
        vm.discoverResumableSession();
        startReview(vm, photos.path());
        ASSERT_TRUE(writes->waitIdle(10000));
        if (row.fromTheStart) {
            // The review's first snapshot is refused; the decision after it is refused all the same.
            ASSERT_EVENTUALLY(alerts.filter(QStringLiteral("Sitzung konnte nicht gespeichert werden: ")).size() == 1);
            vm.setAlertMessage(std::nullopt);
        } else {
            // A write still under way keeps the drive from being made read-only (EBUSY) until it is done.
            ASSERT_EVENTUALLY(drive.remountReadOnly());
        }
        openGate(vm);
        vm.classify(PhotoDecision::keep);
        ASSERT_EVENTUALLY(!vm.isCommittingDecision() && vm.alertMessage().has_value());
        EXPECT_EQ(vm.alertMessage(), "Die Entscheidung konnte nicht sicher gespeichert werden: " + refused);
        for (const QString& alert : std::as_const(alerts))
            EXPECT_TRUE(alert.contains(refused)) << alert.toStdString();
        EXPECT_FALSE(vm.photos().first().decision);
        EXPECT_EQ(vm.classifiedCount(), 0);
    }
}

// The session folder's drive pulled in the middle of a save, lazily (it went read-only as it went) or
// for real (its file system shut down without writing out its log): the photographer is told once,
// naming the drive, with nothing that calls the folder unreadable or a file missing, and neither
// the periodic check of the session's files nor a look at the folder afterwards adds a second
// message while the drive is away. The decision is shown not taken. So too where the check found
// the session continued elsewhere and the drive went as the other's continuation was read: no
// session of this window's own view is made in its place (once the drive is back it would hide the
// other's decisions); the continuation is read then, and the review goes on in it.
TEST(TavelinViewModelStoreTest, APullDuringASaveIsSaidOnceNamingTheDrive)
{
    enum class Pulled {
        decision,     // a decision's journal append
        snapshot,     // "Sitzung sichern"'s snapshot
        continuation  // the reading anew of the session another process went on with
    };
    struct Row {
        const char* name;
        Pulled pulled;
        bool real;
    };
    const Row rows[] = {
        {"a decision, lazily", Pulled::decision, false},
        {"a snapshot, lazily", Pulled::snapshot, false},
        {"a continuation read, lazily", Pulled::continuation, false},
        {"a decision, for real", Pulled::decision, true},
        {"a snapshot, for real", Pulled::snapshot, true},
        {"a continuation read, for real", Pulled::continuation, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home, pictures, photos;
        const QString stick = home.mkdir("stick");
        PullableDrive drive(stick, row.real);
        TAVELIN_REQUIRE_PULLABLE(drive);
        ASSERT_TRUE(drive.plugIn());
        const QString sessions = stick + "/Tavelin/Sessions";
        std::function<void()> atJournalStatus;  // runs at the store's next look at a journal's status
        auto store = std::make_shared<SessionStore>(
            sessions, SessionStore::FileReader(), [&](const QString& path, struct stat& status) {
                if (atJournalStatus && path.endsWith(".events.jsonl"))
                    std::exchange(atJournalStatus, nullptr)();
                return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? 0 : errno;
            });
        auto scheduler = std::make_shared<ManualScheduler>();
        ControllerServices services = ControllerServices::production(store);
        const std::shared_ptr<ControllerStore> writes = services.store;
        services.scheduler = scheduler;
        const int checkInterval = int(services.sessionCheckInterval.count());
        const QString picturesPath = pictures.path();
        services.picturesFolder = [picturesPath] { return picturesPath; };
        TavelinViewModel vm(std::move(services));
        QStringList alerts;
        QObject::connect(&vm, &TavelinViewModel::alertMessageChanged, &vm, [&] {
            if (vm.alertMessage())
                alerts.append(*vm.alertMessage());
        });
        for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"})
            photos.write(file);
        vm.updateGroupByDate(false);
        startReview(vm, photos.path());
        openGate(vm);
        vm.classify(PhotoDecision::keep);
        ASSERT_EVENTUALLY(!vm.isCommittingDecision() && writes->waitIdle(10000));
        ASSERT_EQ(vm.lastEventSequence(), 1);
        ASSERT_FALSE(vm.alertMessage().has_value());

        const bool decision = row.pulled == Pulled::decision;
        const QUuid reviewed = vm.session()->id;
        const QString journal = store->journalPath(reviewed);
        const QString written = decision ? journal.section('/', -1) : store->snapshotPath(reviewed).section('/', -1);
        bool pulled = false;
        const auto pullOnce = [&] {
            if (!std::exchange(pulled, true)) {
                ASSERT_TRUE(drive.pull());
            }
        };
        store->setBeforeWriteForTesting([&](const QString& name) {
            if (row.pulled != Pulled::continuation && name == written)
                pullOnce();
        });
        const QString refusal = "Der Datenträger „stick“ mit dem Sitzungsordner „" + sessions
                                + "“ ist nicht angeschlossen. Tavelin sichert erst wieder, wenn er dort wieder "
                                  "angeschlossen ist.";
        if (decision) {
            openGate(vm);
            vm.classify(PhotoDecision::del);
        } else if (row.pulled == Pulled::snapshot) {
            vm.saveSessionNow();
        } else {
            // Another process decided the third photo in the session's journal: the check finds its
            // line, and the drive goes as the store reads the session anew.
            SessionEvent other;
            other.sequence = 2;
            other.timestamp = QDateTime::currentDateTimeUtc();
            other.sourcePaths = {vm.photos()[2].sourceURL};
            other.decision = PhotoDecision::del;
            other.currentIndex = 1;
            other.sessionID = reviewed;
            ASSERT_TRUE(appendSynced(journal, other.line()));
            atJournalStatus = pullOnce;
            scheduler->advance(checkInterval);
        }
        ASSERT_EVENTUALLY(!vm.isCommittingDecision() && vm.alertMessage().has_value());
        ASSERT_TRUE(pulled);
        // Everything the store and the view model have on their way, answered: a check's fresh
        // snapshot is asked for only once the check is answered.
        const auto settle = [&] {
            for (int round = 0; round < 4; ++round) {
                ASSERT_TRUE(writes->waitIdle(10000));
                QCoreApplication::processEvents();
            }
        };
        // The checks that follow by the clock (the folder's watch asks the same), and a look for
        // sessions (answered once it asks again for the drive).
        const QString said = (decision ? QStringLiteral("Die Entscheidung konnte nicht sicher gespeichert werden: ")
                                       : QStringLiteral("Sitzung konnte nicht gespeichert werden: "))
                             + refusal;
        for (int check = 0; check < 3; ++check) {
            scheduler->advance(checkInterval);
            settle();
        }
        EXPECT_EQ(vm.alertMessage(), said) << "after the checks";
        const int waiting = scheduler->activeCount();
        vm.discoverResumableSession();
        ASSERT_EVENTUALLY(scheduler->activeCount() > waiting);
        settle();
        EXPECT_EQ(vm.alertMessage(), said) << "after the lookup";
        for (const QString& alert : std::as_const(alerts)) {
            EXPECT_FALSE(alert.contains(QStringLiteral("nicht lesbar"))) << alert.toStdString();
            EXPECT_FALSE(alert.contains(QStringLiteral("existiert nicht"))) << alert.toStdString();
        }
        if (decision) {
            EXPECT_EQ(vm.currentIndex(), 1);
            EXPECT_FALSE(vm.photos()[1].decision);
        }
        if (row.pulled == Pulled::continuation) {
            EXPECT_EQ(vm.session()->id, reviewed) << "a session of this window's own made while the drive was away";
            // Back: the next decision (or a check before it) reads the other's continuation, and
            // the decision ends saved after it.
            ASSERT_TRUE(drive.plugIn());
            vm.setAlertMessage(std::nullopt);
            openGate(vm);
            vm.classify(PhotoDecision::maybe);
            ASSERT_EVENTUALLY(!vm.isCommittingDecision() && writes->waitIdle(10000));
            settle();
            ASSERT_TRUE(vm.alertMessage().has_value());
            EXPECT_TRUE(vm.alertMessage()->startsWith("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen "
                                                      "weitergeführt"))
                << vm.alertMessage()->toStdString();
            EXPECT_EQ(vm.photos()[1].decision, PhotoDecision::maybe);
            EXPECT_EQ(vm.photos()[2].decision, PhotoDecision::del);
            // The session the review goes on in holds every decision of both, whichever of the two
            // a restart offers (their times may fall in the same second here).
            const QUuid goesOnIn = vm.session()->id;
            SortSession restarted = SessionStore::decodeSession(DurableIO::readFile(store->snapshotPath(goesOnIn)));
            SessionStore::replayEvents(restarted, DurableIO::readFile(store->journalPath(goesOnIn)));
            EXPECT_EQ(restarted.decidedCount(), 3);
            EXPECT_EQ(decisionOf(restarted, vm.photos()[2].sourceURL), PhotoDecision::del);
        }
    }
}

// The session folder's drive replaced at its place between two starts (a dead stick swapped for a
// new one, nothing naming its mount folder as a drive's): the start says the change of place and
// offers "Neuen Ort verwenden"; a decision until then is refused saying the same, with the same
// offer, and shown not taken. Once the place is confirmed the review's decisions are saved on the
// new drive, and the next start takes it without a question.
TEST(TavelinViewModelStoreTest, ASessionFolderOnAReplacedDriveIsUsedOnlyOnceItsNewPlaceIsConfirmed)
{
    ScratchDir home, pictures, photos;
    const QString stick = home.mkdir("stick");
    Volumes::setFileSystemTablePathForTesting(home.write("fstab", {}));
    const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
    const QString record = home.file("settings/session-folder-drive.json");
    PullableDrive old(stick, true);
    TAVELIN_REQUIRE_PULLABLE(old);
    ScratchTmpfs replacement;
    TAVELIN_REQUIRE_MOUNT(replacement);
    ASSERT_TRUE(old.plugIn());
    const QString sessions = stick + "/Tavelin/Sessions";
    {
        SessionStore earlier(sessions);
        earlier.setDriveRecordPath(record);
        earlier.claim();
    }
    ::sync();
    ASSERT_TRUE(old.pull());
    DriveOnFolder mounted(replacement, stick);
    ASSERT_TRUE(mounted.pluggedIn());

    auto store = std::make_shared<SessionStore>(sessions);
    store->setDriveRecordPath(record);
    ControllerServices services = ControllerServices::production(store);
    const std::shared_ptr<ControllerStore> writes = services.store;
    services.scheduler = std::make_shared<ManualScheduler>();
    const QString picturesPath = pictures.path();
    services.picturesFolder = [picturesPath] { return picturesPath; };
    TavelinViewModel vm(std::move(services));
    const QString changed = "Der Sitzungsordner „" + sessions
                            + "“ liegt jetzt auf einem anderen Datenträger als „stick“, auf dem Tavelin zuletzt "
                              "gesichert hat. Tavelin sichert erst wieder, wenn „stick“ dort angeschlossen ist "
                              "oder du „Neuen Ort verwenden“ wählst.";
    vm.discoverResumableSession();
    ASSERT_EVENTUALLY(vm.alertMessage().has_value());
    EXPECT_EQ(vm.alertMessage(), changed);
    EXPECT_TRUE(vm.alertOffersNewPlace());
    EXPECT_FALSE(vm.alertAnswersPress()) << "the alert that came by itself has the keys on OK";
    vm.setAlertMessage(std::nullopt);
    EXPECT_FALSE(vm.alertOffersNewPlace());

    for (const char* file : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"})
        photos.write(file);
    vm.updateGroupByDate(false);
    startReview(vm, photos.path());
    ASSERT_TRUE(writes->waitIdle(10000));
    vm.setAlertMessage(std::nullopt);  // the review's first snapshot, refused the same way
    openGate(vm);
    vm.classify(PhotoDecision::keep);
    ASSERT_EVENTUALLY(!vm.isCommittingDecision() && vm.alertMessage().has_value());
    EXPECT_EQ(vm.alertMessage(), "Die Entscheidung konnte nicht sicher gespeichert werden: " + changed);
    EXPECT_TRUE(vm.alertOffersNewPlace());
    EXPECT_EQ(vm.classifiedCount(), 0);
    EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "something was saved before the place was confirmed";

    vm.useNewSessionFolderPlace();
    EXPECT_FALSE(vm.alertMessage().has_value());
    ASSERT_TRUE(writes->waitIdle(10000));
    QCoreApplication::processEvents();
    openGate(vm);
    vm.classify(PhotoDecision::keep);
    ASSERT_EVENTUALLY(!vm.isCommittingDecision() && writes->waitIdle(10000));
    EXPECT_FALSE(vm.alertMessage().has_value()) << vm.alertMessage().value_or(QString()).toStdString();
    EXPECT_EQ(vm.classifiedCount(), 1);
    ASSERT_TRUE(vm.session());
    EXPECT_TRUE(QFileInfo::exists(store->journalPath(vm.session()->id)));

    SessionStore next(sessions);
    next.setDriveRecordPath(record);
    const std::optional<SortSession> offered = next.lookUpResumable().session;
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->id, vm.session()->id);
    EXPECT_EQ(offered->decidedCount(), 1);
}
