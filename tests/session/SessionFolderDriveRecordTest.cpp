// The record of the drive the session folder was last used on, as a start meets it: written by
// this computer or carried over from another, damaged, naming a drive in ways a person would not
// read, and lying itself on a drive (the settings folder on a stick) that is absent at a start or
// pulled while the record is written.

#include "SessionFixtures.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/SystemErrorText.h"
#include "platform/Volumes.h"
#include "session/SessionFolderDriveRecord.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

const QUuid sessionA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The record's bytes with one of its fields changed, written over the file.
void rewriteRecord(const QString& path, const std::function<void(SessionFolderDriveRecord&)>& change)
{
    std::optional<SessionFolderDriveRecord> record = SessionFolderDriveRecord::decode(DurableIO::readFile(path));
    ASSERT_TRUE(record);
    change(*record);
    DurableIO::atomicReplace(path, record->encode(), 0600);
}

}  // namespace

// A start meets the record of a drive ("alt", named by its mount folder "stick") that is not at the
// session folder's place; the drive there now ("neu") holds a session. The record is this
// computer's: the start asks before it takes the drive there, naming the recorded one as a person
// knows it (a crafted name bounded and without control characters, the system's own disk by what
// it is). Another computer's record (a synced settings folder) or an earlier version's, which names
// no computer, says nothing about the drive here: the session is offered at once. A record that is
// there but cannot be read is said, and the drive there is taken only once the photographer
// confirmed it, which holds for the next start.
TEST(SessionFolderDriveRecord, AStartTakesTheDriveAtThePlaceOnlyWhereThisComputersRecordAllowsIt)
{
    enum class Said { nothing, placeChanged, unreadable };
    struct Row {
        const char* name;
        // Puts the record in place, given its path and the session folder.
        std::function<void(const QString& record, const QString& folder)> record;
        Said said;
        QString detail;  // the drive named (placeChanged) or the file's state (unreadable)
    };
    const QString longName = QString(5000, QLatin1Char('A'));
    const Row rows[] = {
        {"this computer's record", [](const QString&, const QString&) {}, Said::placeChanged, "stick"},
        {"another computer's record",
         [](const QString& record, const QString&) {
             rewriteRecord(record, [](SessionFolderDriveRecord& r) { r.machine = QString(64, QLatin1Char('0')); });
         },
         Said::nothing, {}},
        {"an earlier version's record, naming no computer",
         [](const QString& record, const QString& folder) {
             DurableIO::atomicReplace(record,
                                      "{\n    \"folder\": \"" + folder.toUtf8()
                                          + "\",\n    \"folders\": [\n        {\n            \"birth\": \"1\",\n"
                                            "            \"inode\": \"2\"\n        }\n    ],\n"
                                            "    \"name\": \"alt\",\n    \"uuid\": \"1234\"\n}\n",
                                      0600);
         },
         Said::nothing, {}},
        {"a crafted name: control characters and a change of writing direction",
         [](const QString& record, const QString&) {
             rewriteRecord(record, [](SessionFolderDriveRecord& r) {
                 r.drive->name = QStringLiteral("al\u202Et\n\u0007Fotos\u2028\t");
             });
         },
         Said::placeChanged, QStringLiteral("al t  Fotos")},
        {"a crafted name of 5,000 characters",
         [&longName](const QString& record, const QString&) {
             rewriteRecord(record, [&longName](SessionFolderDriveRecord& r) { r.drive->name = longName; });
         },
         Said::placeChanged, QString(64, QLatin1Char('A')) + QChar(0x2026)},
        {"the system's own disk, without a label",
         [](const QString& record, const QString&) {
             rewriteRecord(record, [](SessionFolderDriveRecord& r) {
                 r.drive->name = QStringLiteral("/");
                 r.drive->mountPoint = QStringLiteral("/");
             });
         },
         Said::placeChanged, QStringLiteral("Systemdatenträger")},
        {"empty", [](const QString& record, const QString&) { DurableIO::atomicReplace(record, {}, 0600); },
         Said::unreadable, "“ ist beschädigt."},
        {"cut short",
         [](const QString& record, const QString&) {
             const QByteArray bytes = DurableIO::readFile(record);
             DurableIO::atomicReplace(record, bytes.left(bytes.size() / 2), 0600);
         },
         Said::unreadable, "“ ist beschädigt."},
        {"garbage", [](const QString& record, const QString&) { DurableIO::atomicReplace(record, "\x01\xff{]", 0600); },
         Said::unreadable, "“ ist beschädigt."},
        {"a drive told by nothing",
         [](const QString& record, const QString&) {
             rewriteRecord(record, [](SessionFolderDriveRecord& r) {
                 r.drive->uuid.reset();
                 r.drive->folders.clear();
             });
         },
         Said::unreadable, "“ ist beschädigt."},
        {"a folder",
         [](const QString& record, const QString&) {
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_TRUE(QDir().mkdir(record));
         },
         Said::unreadable, "“ ist keine gewöhnliche Datei."},
        {"a link that leads nowhere",
         [](const QString& record, const QString&) {
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_EQ(::symlink("nirgendwo.json", QFile::encodeName(record).constData()), 0);
         },
         Said::unreadable, "“ ist keine gewöhnliche Datei."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        // Nothing lists the mount folder as a drive's.
        Volumes::setFileSystemTablePathForTesting(home.write("fstab", {}));
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        LoopDrive alt(true), neu(true);
        TAVELIN_REQUIRE_DRIVE(alt);
        TAVELIN_REQUIRE_DRIVE(neu);
        const QString folder = stick + "/Tavelin/Sessions";
        const QString record = home.file("settings/Tavelin/session-folder-drive.json");
        ASSERT_TRUE(neu.plugIn(stick));
        {
            SessionStore earlier(folder);
            earlier.saveSnapshot(session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")}));
            ASSERT_EQ(earlier.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1,
                                     0, sessionA),
                      1);
        }
        ASSERT_TRUE(neu.pull());
        ASSERT_TRUE(alt.plugIn(stick));
        {
            SessionStore onAlt(folder);
            onAlt.setDriveRecordPath(record);
            onAlt.lookUpResumable();
        }
        ASSERT_TRUE(QFileInfo(record).isFile()) << "the first start recorded no drive";
        ASSERT_TRUE(alt.pull());
        ASSERT_TRUE(neu.plugIn(stick));
        row.record(record, folder);

        SessionStore store(folder);
        store.setDriveRecordPath(record);
        const auto offersTheSession = [&](SessionStore& start, const std::optional<QString>& notice = {}) {
            const ResumeLookup found = start.lookUpResumable();
            ASSERT_TRUE(found.session);
            EXPECT_EQ(found.session->id, sessionA);
            EXPECT_EQ(found.session->decidedCount(), 1);
            EXPECT_EQ(found.driveRecordNotice, notice);
            EXPECT_FALSE(start.placeChangeToConfirm());
        };
        if (row.said == Said::nothing) {
            offersTheSession(store);
        } else {
            const QString expected =
                row.said == Said::placeChanged
                    ? "Der Sitzungsordner „" + folder + "“ liegt jetzt auf einem anderen Datenträger als „" + row.detail
                          + "“, auf dem Tavelin zuletzt gesichert hat. Tavelin sichert erst wieder, wenn „" + row.detail
                          + "“ dort angeschlossen ist oder du „Neuen Ort verwenden“ wählst."
                    : "Tavelin kann nicht lesen, auf welchem Datenträger der Sitzungsordner „" + folder
                          + "“ zuletzt lag: Die Datei „" + record + row.detail
                          + " Tavelin sichert erst wieder, wenn du „Neuen Ort verwenden“ wählst.";
            const std::function<void()> starts[] = {
                [&] { store.lookUpResumable(); },
                [&] { store.claim(); },
            };
            for (const auto& start : starts) {
                try {
                    start();
                    ADD_FAILURE() << "took the drive at the place unasked";
                } catch (const SessionStoreError& error) {
                    EXPECT_EQ(error.description(), expected);
                }
            }
            const std::optional<SessionStoreError> toConfirm = store.placeChangeToConfirm();
            ASSERT_TRUE(toConfirm);
            EXPECT_EQ(toConfirm->description(), expected);
            store.acceptPlaceChange();
            if (QFileInfo(record).isDir()) {
                // Confirmed, but a folder stands where the record is written: said, the session
                // offered all the same.
                offersTheSession(store, "Tavelin kann sich nicht merken, auf welchem Datenträger der Sitzungsordner „"
                                            + folder + "“ liegt: Die Datei „" + record
                                            + "“ kann nicht gesichert werden: " + systemErrorText(EISDIR));
                continue;
            }
            offersTheSession(store);
        }
        // From now on the drive at the place is the recorded one, for the next start too, whether or
        // not anything was saved in between.
        SessionStore restarted(folder);
        restarted.setDriveRecordPath(record);
        offersTheSession(restarted);
        const std::optional<SessionFolderDriveRecord> now = SessionFolderDriveRecord::decode(DurableIO::readFile(record));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->machine, SessionFolderDriveRecord::thisMachine());
        ASSERT_TRUE(now->drive);
        EXPECT_EQ(now->drive->mountPoint, stick);
    }
}

// The settings folder, and with it the record, on a drive of its own (a stick "conf" the system's
// file system table names): absent at the start, or pulled for real (its log not written out) at
// each step of the record's first write. Nothing lands on the disk beneath its bare mount folder,
// the sessions are offered all the same, and the start says that the drive cannot be remembered.
// With the stick back, the next start writes the record whole and leaves no temporary file of a
// write cut short; and from then on a start with the session folder's drive absent says so.
TEST(SessionFolderDriveRecord, ARecordOnADriveAbsentOrPulledIsNeverWrittenBeneathItsMountFolder)
{
    enum class Moment { absentAtStart, folderOpened, created, written, synced, renamed, folderSynced };
    struct Row {
        const char* name;
        Moment moment;
        bool kept;  // the record was written whole before the pull
    };
    const Row rows[] = {
        {"absent at the start", Moment::absentAtStart, false},
        {"pulled once its folder was opened", Moment::folderOpened, false},
        {"pulled once the temporary file was made", Moment::created, false},
        {"pulled once the temporary file was written", Moment::written, false},
        {"pulled once the temporary file was synced", Moment::synced, false},
        {"pulled once it was renamed into place", Moment::renamed, false},
        {"pulled once its folder was synced", Moment::folderSynced, true},
    };
    const std::map<Moment, std::string_view> steps = {
        {Moment::created, "created"}, {Moment::written, "written"},           {Moment::synced, "synced"},
        {Moment::renamed, "renamed"}, {Moment::folderSynced, "folderSynced"},
    };
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        Volumes::setFileSystemTablePathForTesting({});
        DurableIO::setReplaceStepForTesting({});
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        const QString conf = home.mkdir("conf");
        const QString stick = home.mkdir("stick");
        Volumes::setFileSystemTablePathForTesting(
            home.write("fstab", "LABEL=conf " + QFile::encodeName(conf) + " ext4 noauto,user 0 0\n"));
        LoopDrive settings(true, true, true);
        LoopDrive sessions(true);
        TAVELIN_REQUIRE_DRIVE(settings);
        TAVELIN_REQUIRE_DRIVE(sessions);
        ASSERT_TRUE(sessions.plugIn(stick));
        const QString folder = stick + "/Tavelin/Sessions";
        const QString recordFolder = conf + "/Tavelin";
        const QString record = recordFolder + "/session-folder-drive.json";
        {
            SessionStore earlier(folder);
            earlier.saveSnapshot(session(sessionA, {photo("/p/a.jpg")}));
        }
        if (row.moment != Moment::absentAtStart) {
            ASSERT_TRUE(settings.plugIn(conf));
            ASSERT_EQ(::syncfs(HeldFolder::open(conf).fd()), 0);
        }

        SessionStore store(folder);
        store.setDriveRecordPath(record);
        bool pulled = row.moment == Moment::absentAtStart;
        const auto pull = [&] {
            if (!std::exchange(pulled, true)) {
                ASSERT_TRUE(settings.pullLosingWhatWasNotSynced());
            }
        };
        if (row.moment == Moment::folderOpened) {
            store.setFolderOpenStepForTesting([&](const char* step) {
                if (qstrcmp(step, "recordFolderOpened") == 0)
                    pull();
            });
        } else if (row.moment != Moment::absentAtStart) {
            DurableIO::setReplaceStepForTesting([&, step = steps.at(row.moment)](std::string_view reached) {
                if (reached == step)
                    pull();
            });
        }
        const ResumeLookup found = store.lookUpResumable();
        DurableIO::setReplaceStepForTesting({});
        ASSERT_TRUE(pulled);
        ASSERT_TRUE(found.session) << "the sessions were not offered";
        EXPECT_EQ(found.session->id, sessionA);
        if (row.kept) {
            EXPECT_FALSE(found.driveRecordNotice);
        } else {
            EXPECT_EQ(found.driveRecordNotice,
                      "Tavelin kann sich nicht merken, auf welchem Datenträger der Sitzungsordner „" + folder
                          + "“ liegt: Der Datenträger „conf“ mit dem Ordner „" + recordFolder
                          + "“ ist nicht angeschlossen.");
        }
        EXPECT_EQ(entriesOf(conf), QStringList()) << "something was written on the disk beneath";

        ASSERT_TRUE(settings.plugIn(conf));
        for (const QString& entry : entriesOf(recordFolder)) {
            EXPECT_TRUE(entry == "session-folder-drive.json"
                        || DurableIO::isTemporaryReplacementOf(entry, "session-folder-drive.json"))
                << entry.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(record), row.kept);

        // The next start with the stick back writes the record whole, its leftovers removed.
        {
            SessionStore next(folder);
            next.setDriveRecordPath(record);
            const ResumeLookup again = next.lookUpResumable();
            EXPECT_TRUE(again.session);
            EXPECT_FALSE(again.driveRecordNotice) << again.driveRecordNotice->toStdString();
        }
        EXPECT_EQ(entriesOf(recordFolder), QStringList{"session-folder-drive.json"});
        const std::optional<SessionFolderDriveRecord> written = SessionFolderDriveRecord::decode(DurableIO::readFile(record));
        ASSERT_TRUE(written);
        ASSERT_TRUE(written->drive);
        EXPECT_EQ(written->drive->mountPoint, stick);

        // What the record is for: the session folder's drive absent at a start is said as such.
        ASSERT_TRUE(sessions.pull());
        SessionStore withoutSessions(folder);
        withoutSessions.setDriveRecordPath(record);
        try {
            withoutSessions.lookUpResumable();
            ADD_FAILURE() << "went on without the session folder's drive";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone);
        }
        EXPECT_EQ(entriesOf(stick), QStringList()) << "something was made on the disk beneath";
    }
}
