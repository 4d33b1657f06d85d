// Session documents: saving the snapshot to a chosen file and opening one again, refused while work
// is in flight, and numbered after the session's journal so a restart cannot replay an abandoned branch.
#include "ViewModelFixture.h"

#include "controller/SessionDocumentFiles.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string_view>
#include <utility>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Expected at both points of refusal: before the panel is shown, and after a document was read
// while a run began.
const QString refusal = QStringLiteral("Während einer laufenden Ausführung kann keine Sitzung geladen werden.");

// A file that cannot be opened gives an empty array, just as an empty file does, so a caller
// cannot tell the two apart.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DocumentTest : public ViewModelFixture {
protected:
    // Holds real files and folders, because the view model reads and writes documents on disk even
    // though its store and panels are fakes.
    ScratchDir scratch;

    // A paused session of a folder that exists, with `decided` of its three JPEGs kept.
    SortSession document(int decided) const
    {
        SortSession s;
        // A new id on each call keeps the document distinct from the session already in the view
        // model, so comparing ids shows which of the two is current.
        s.id = QUuid::createUuid();
        s.createdAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
        s.updatedAt = QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC);
        s.status = SortSessionStatus::paused;
        // The folder is really created, since a document whose source folder is missing is
        // refused.
        s.sourceFolder = scratch.mkdir(QStringLiteral("Hochzeit"));
        s.destinationBaseFolder = scratch.path();
        s.destinationFolder = scratch.file(QStringLiteral("Ergebnis"));
        s.runFolderName = QStringLiteral("Ergebnis");
        for (int i = 1; i <= 3; ++i) {
            PhotoItem photo = photoItem(s.sourceFolder + QStringLiteral("/IMG_%1.JPG").arg(i));
            // With decided = 2, IMG_1 and IMG_2 are kept and IMG_3 stays as photoItem made it.
            // Values above 3 act like 3.
            if (i <= decided)
                photo.decision = PhotoDecision::keep;
            s.photos.append(photo);
        }
        s.selectedReviewChoice = FormatReviewChoice::jpeg;
        s.pairingChoiceResolved = true;
        s.groupByDate = false;
        // The journal tests measure against this 10: a journal at 50 is ahead of the document, one
        // at 3 is behind it.
        s.lastEventSequence = 10;
        return s;
    }

    // Returns the path of the written file, ready to be handed to open() or to the fake panel.
    QString writeDocument(const QString& name, const QByteArray& bytes) const { return scratch.write(name, bytes); }

    // Opens the file at path through the panel and waits until the open is answered.
    void open(const QString& path)
    {
        // The answer has to be in place before the panel is asked for. Counting the requests first
        // lets the helper work after earlier panels too.
        fakes.panels->answer(path);
        const qsizetype before = fakes.panels->requests().size();
        vm->chooseSessionDocument();
        ASSERT_TRUE(waitFor([&] { return fakes.panels->requests().size() == before + 1; }));
        fakes.settle();
        // Success and failure both end in an alert, so its arrival marks the end of the open. No
        // alert may be standing beforehand, or this wait would end at once.
        ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
    }
};

}  // namespace

// Runs one session through four panel answers. Every row checks the panel's request; a written row
// is then decoded from disk, while the others must leave no file at the chosen path.
TEST_F(DocumentTest, SavingWritesTheSnapshotToTheChosenFile)
{
    // No session yet: nothing to save, no panel.
    make();
    vm->saveSessionDocument();
    fakes.settle();
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("Es ist noch keine Sitzung vorhanden."));
    EXPECT_TRUE(fakes.panels->requests().isEmpty());
    vm->setAlertMessage(std::nullopt);

    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    // The slash cannot be part of a file name, so the panel is expected to propose "Hochzeit
    // 10-2024.tavelin".
    vm->updateRunFolderName(QStringLiteral("Hochzeit 10/2024"));
    fakes.settle();
    const auto savedBefore = vm->lastSavedAt();
    // Taken after settling, so store writes caused by the edits above are already counted and only
    // later ones would change the number.
    const qsizetype snapshotsBefore = fakes.store->snapshotsAsked.size();

    struct Case {
        const char* name;
        std::optional<QString> answer;
        bool written;
        bool alert;
    };
    const QString existing = scratch.write(QStringLiteral("alt.tavelin"), "old");
    // The parent of this path is a regular file, so creating the document fails whatever
    // permissions the test runs with.
    const QString belowFile = scratch.write(QStringLiteral("datei")) + QStringLiteral("/x.tavelin");
    const Case cases[] = {
        {"cancelled", std::nullopt, false, false},
        {"new file", scratch.file(QStringLiteral("neu.tavelin")), true, false},
        {"existing file", existing, true, false},
        {"below a regular file", belowFile, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setAlertMessage(std::nullopt);
        *fakes.clock = fakes.clock->addSecs(60);
        fakes.panels->answer(c.answer);
        const qsizetype asked = fakes.panels->requests().size();
        vm->saveSessionDocument();
        ASSERT_TRUE(waitFor([&] { return fakes.panels->requests().size() == asked + 1; }));
        fakes.settle();
        const FilePanelRequest& request = fakes.panels->requests().last();
        EXPECT_EQ(request.title, QStringLiteral("Sitzung sichern"));
        EXPECT_EQ(request.proposedFileName, QStringLiteral("Hochzeit 10-2024.tavelin"));
        EXPECT_EQ(request.nameFilters, QStringList{QStringLiteral("Tavelin-Sitzung (*.tavelin)")});
        EXPECT_EQ(request.defaultSuffix, QStringLiteral("tavelin"));
        if (c.written) {
            const SortSession saved = SortSession::decode(readAll(*c.answer));
            EXPECT_EQ(saved.id, vm->session()->id);
            EXPECT_EQ(saved.photos, vm->photos());
            // The clock moves on by a minute in each row, so this time can only come from the
            // current save, not from the row before.
            EXPECT_EQ(vm->lastSavedAt(), *fakes.clock);
        } else {
            // The cancelled row has no path; the first operand keeps the empty optional from being
            // dereferenced.
            EXPECT_FALSE(c.answer && QFileInfo::exists(*c.answer));
        }
        EXPECT_EQ(vm->alertMessage().has_value(), c.alert);
    }
    EXPECT_NE(vm->lastSavedAt(), savedBefore);
    // A document is no store file.
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshotsBefore);
}

TEST_F(DocumentTest, BlankRunFolderNameProposesOnlyTheExtension)
{
    // The panel is cancelled here, so nothing is written and only the proposed name counts.
    review(threeJpegs(), false);
    vm->updateRunFolderName(QString());
    fakes.panels->answer(std::nullopt);
    vm->saveSessionDocument();
    ASSERT_TRUE(waitFor([&] { return fakes.panels->requests().size() == 1; }));
    EXPECT_EQ(fakes.panels->requests()[0].proposedFileName, QStringLiteral(".tavelin"));
}

// Each row starts with a session under review and opens a different document over it. An applied
// document replaces the session id; a refused one must leave both the id and the reviewing route
// as they were.
TEST_F(DocumentTest, OpeningAppliesTheDocumentOrLeavesEverythingAsItWas)
{
    struct Case {
        const char* name;
        // Takes the session by reference, so a row's change is still visible after encoding: the
        // missing folder's alert is built from the altered s.sourceFolder.
        std::function<QByteArray(SortSession&)> bytes;
        std::optional<QString> alert;  // none: the failure's own description, not empty
        bool applied;
        AppRoute route;
    };
    const Case cases[] = {
        {"paused, three decided", [](SortSession& s) { return s.encode(); },
         QStringLiteral("Sitzung mit 3 gespeicherten Dateientscheidungen geladen."), true, AppRoute::reviewing},
        {"legacy mode choice",
         [](SortSession& s) {
             // The document is still applied, but the open flag leads to setup instead of straight
             // into reviewing.
             s.requiresModeSelection = true;
             return s.encode();
         },
         QStringLiteral("Sitzung mit 3 gespeicherten Dateientscheidungen geladen."), true, AppRoute::setup},
        {"not JSON", [](SortSession&) { return QByteArray("kein json"); }, std::nullopt, false, AppRoute::reviewing},
        {"version 4",
         [](SortSession& s) {
             // The number is changed in the encoded JSON, leaving the rest of the document as
             // encode() wrote it.
             QJsonObject object = QJsonDocument::fromJson(s.encode()).object();
             object.insert(QStringLiteral("version"), 4);
             return QJsonDocument(object).toJson();
         },
         QStringLiteral("Die Sitzungsversion 4 wird nicht unterstützt."), false, AppRoute::reviewing},
        {"source folder gone",
         [](SortSession& s) {
             s.sourceFolder += QStringLiteral("-weg");
             return s.encode();
         },
         std::nullopt, false, AppRoute::reviewing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view model goes before the fakes it was working with are replaced; review() then
        // sets up the row on new ones.
        vm.reset();
        fakes = FakeServices();
        review(threeJpegs(), false);
        const QUuid before = vm->session()->id;
        SortSession s = document(3);
        const QString path = writeDocument(QStringLiteral("d.tavelin"), c.bytes(s));
        open(path);
        if (c.alert) {
            EXPECT_EQ(vm->alertMessage(), c.alert);
        } else {
            EXPECT_FALSE(vm->alertMessage()->isEmpty());
        }
        // The row is picked by its name, so renaming it in the table would silently skip this
        // check.
        if (QByteArray(c.name) == "source folder gone") {
            EXPECT_EQ(vm->alertMessage(), QStringLiteral("Der ursprüngliche Fotoordner „") + s.sourceFolder +
                                              QStringLiteral("“ wurde nicht gefunden."));
        }
        EXPECT_EQ(vm->session()->id, c.applied ? s.id : before);
        EXPECT_EQ(vm->route(), c.route);
        const FilePanelRequest& request = fakes.panels->requests().last();
        EXPECT_EQ(request.title, QStringLiteral("Sitzung laden"));
        EXPECT_EQ(request.prompt, QStringLiteral("Laden"));
    }
}

// The higher of the document's number and its journal's is kept: 10 against 50 gives 50, and 10
// against 3 gives 10. Continuing from 10 in the first case would reuse numbers the journal already
// holds.
TEST_F(DocumentTest, OpenedDocumentIsNumberedAfterItsJournalAndSavedAtOnce)
{
    make();
    SortSession s = document(2);
    fakes.store->journalHighest.insert(s.id, 50);
    open(writeDocument(QStringLiteral("d.tavelin"), s.encode()));
    ASSERT_EQ(vm->session()->id, s.id);
    EXPECT_EQ(vm->lastEventSequence(), 50);
    ASSERT_FALSE(fakes.store->snapshotsAsked.isEmpty());
    // The store's snapshot must already carry the raised number, with the document's status and
    // photos unchanged.
    const SortSession& saved = fakes.store->snapshotsAsked.last();
    EXPECT_EQ(saved.id, s.id);
    EXPECT_EQ(saved.lastEventSequence, 50);
    EXPECT_EQ(saved.status, SortSessionStatus::paused);
    EXPECT_EQ(saved.photos, s.photos);

    // A document newer than its journal keeps its own number.
    vm.reset();
    fakes = FakeServices();
    make();
    fakes.store->journalHighest.insert(s.id, 3);
    open(writeDocument(QStringLiteral("d.tavelin"), s.encode()));
    EXPECT_EQ(vm->lastEventSequence(), 10);
}

TEST_F(DocumentTest, OpeningIsRefusedWhileWorkIsInFlight)
{
    make();
    vm->setApplyingForTesting(true);
    vm->chooseSessionDocument();
    fakes.settle();
    EXPECT_EQ(vm->alertMessage(), refusal);
    // The first refusal comes before any file is chosen, so no panel may have been asked for.
    EXPECT_TRUE(fakes.panels->requests().isEmpty());

    // A document whose reading ends after a run started is dropped.
    vm->setApplyingForTesting(false);
    vm->setAlertMessage(std::nullopt);
    // Holding the journal lookup stops the open after the document is chosen but before it is
    // applied, which leaves a gap for a run to start in.
    fakes.store->holdJournalLookups = true;
    const SortSession s = document(1);
    fakes.panels->answer(writeDocument(QStringLiteral("d.tavelin"), s.encode()));
    // The open() helper would not do here: it waits for an alert, and none is due until the held
    // lookup is released.
    vm->chooseSessionDocument();
    ASSERT_TRUE(waitFor([&] { return !fakes.store->heldJournalLookups.isEmpty(); }));
    // The order matters: the lookup must be waiting before the run starts, or the early refusal
    // would be tested again, and the run must start before the release.
    vm->setApplyingForTesting(true);
    fakes.store->releaseJournalLookups();
    fakes.settle();
    EXPECT_EQ(vm->alertMessage(), refusal);
    EXPECT_FALSE(vm->session().has_value());
    EXPECT_TRUE(fakes.store->snapshotsAsked.isEmpty());
}

// "Sitzung sichern" into a folder on a drive pulled during the save, lazily or for real: one message,
// naming the drive, and the save is not counted as done.
TEST_F(DocumentTest, ASaveWhoseDriveIsPulledIsSaidOnceNamingTheDrive)
{
    struct Row {
        const char* name;
        std::string_view step;  // the save's step after which the drive goes; empty: after its check
        bool real;
    };
    const Row rows[] = {
        {"after the open and its check, lazily", {}, false},
        {"after the temporary file's write, for real", "written", true},
        {"after the rename, for real", "renamed", true},
    };
    // A shared_ptr calls its deleter even for a null pointer, so this clears the global hooks and
    // the table path on every way out, including a failed ASSERT.
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        Volumes::setFileSystemTablePathForTesting({});
        SessionDocumentFiles::setBeforeReplaceForTesting({});
        DurableIO::setReplaceStepForTesting({});
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vm.reset();
        fakes = FakeServices();
        ScratchDir home;
        const QString stick = home.mkdir(QStringLiteral("karte"));
        // The table entry ties the mount folder to the label "karte", which lets the alert name
        // the drive after it is gone.
        Volumes::setFileSystemTablePathForTesting(
            home.write(QStringLiteral("fstab"), "LABEL=karte " + QFile::encodeName(stick) + " ext4 noauto,user 0 0\n"));
        PullableDrive drive(stick, row.real);
        TAVELIN_REQUIRE_PULLABLE(drive);
        ASSERT_TRUE(drive.plugIn());
        const QString path = stick + QStringLiteral("/Hochzeit.tavelin");
        review(threeJpegs(), false);
        decide(PhotoDecision::keep);
        fakes.settle();
        QStringList alerts;
        // Collects every alert that is set and ignores clearing, so a second message for the same
        // failure would show up in the list.
        QObject::connect(vm.get(), &TavelinViewModel::alertMessageChanged, vm.get(), [&] {
            if (vm->alertMessage())
                alerts.append(*vm->alertMessage());
        });
        const auto savedBefore = vm->lastSavedAt();
        bool pulled = false;
        const auto pull = [&] {
            // A hook may be reached more than once; the exchange makes only the first call pull
            // the drive.
            if (!std::exchange(pulled, true)) {
                ASSERT_TRUE(drive.pull());
            }
        };
        // The row without a step uses the hook before the replacement; the other two wait until
        // the replacement reports "written" or "renamed".
        if (row.step.empty())
            SessionDocumentFiles::setBeforeReplaceForTesting(pull);
        else
            DurableIO::setReplaceStepForTesting([&](std::string_view reached) {
                if (reached == row.step)
                    pull();
            });

        fakes.panels->answer(path);
        vm->saveSessionDocument();
        ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
        fakes.settle();
        // The hooks refer to this iteration's locals, so they are removed before those go out of
        // scope.
        SessionDocumentFiles::setBeforeReplaceForTesting({});
        DurableIO::setReplaceStepForTesting({});
        // Shows that the chosen hook was really reached; otherwise the row would not have tested a
        // pulled drive.
        EXPECT_TRUE(pulled);
        EXPECT_EQ(alerts, QStringList{"Das Dokument „Hochzeit.tavelin“ konnte nicht im Ordner „" + stick
                                      + "“ gesichert werden: Der Datenträger „karte“ ist nicht angeschlossen."});
        // Even when the drive goes only after the rename, the save must not move the last saved
        // time.
        EXPECT_EQ(vm->lastSavedAt(), savedBefore);
        // Ends the view model while the alert list its connection writes to, and the drive, still
        // exist.
        vm.reset();
    }
}
