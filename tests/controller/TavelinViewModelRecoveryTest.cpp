// Recovery import: a CSV of earlier decisions matched to a chosen folder becomes a new paused
// session, all or nothing, and never while a run is in flight.
#include "ViewModelFixture.h"

#include "support/TestSupport.h"

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Runs the import through the view model's own entry point, with fakes answering the file and
// folder dialogs, and reads the outcome from the alert, the session and the snapshots the store
// was asked to save. The fixture sets up a small scanned folder, and its import helper writes the
// CSV, queues the two dialog answers and returns once an alert has come. Success and refusal both
// end in an alert, so the tests share that helper and differ in what they find afterwards.
const QByteArray header = "Datei,Format,Entscheidung,Kopierstatus,Nachweis,Relativer Pfad\r\n";

class RecoveryTest : public ViewModelFixture {
protected:
    ScratchDir scratch;

    // The folder /r as the scanner sees it.
    void SetUp() override
    {
        // The names are chosen for matching: a JPEG and a RAW sharing one stem, two files called
        // IMG_0002.jpg that a relative path alone can tell apart, and DSC_9.NEF, which no test's
        // CSV lists.
        QList<PhotoItem> files = {photoItem("/r/IMG_0001.JPG"), photoItem("/r/IMG_0001.CR3"),
                                  photoItem("/r/a/IMG_0002.jpg", "a/IMG_0002.jpg"),
                                  photoItem("/r/b/IMG_0002.jpg", "b/IMG_0002.jpg"), photoItem("/r/c/DSC_9.NEF", "c/DSC_9.NEF")};
        // The CSV has no size column, so a verified size of 1234 in a restored record can come
        // only from this scanned file.
        files[0].fileSize = 1234;
        fakes.folders->insert(QStringLiteral("/r"), files);
    }

    // Imports the CSV (written to a file) for `folder` and waits for the answer.
    void import(const QByteArray& csv, const QString& folder = QStringLiteral("/r"))
    {
        // A test that needs a prepared view model makes it beforehand, and the import then runs on
        // that one.
        if (!vm)
            make();
        fakes.store->autoRelease = true;
        // The dialogs take their answers in the order queued: the CSV first, then the folder.
        fakes.panels->answer(scratch.write(QStringLiteral("liste.csv"), csv));
        fakes.panels->answer(folder);
        // An alert left from earlier would satisfy the wait below at once, before the import had
        // answered.
        vm->setAlertMessage(std::nullopt);
        vm->chooseRecoveryCSV();
        // A failed ASSERT here leaves this helper but not the calling test, whose own checks still
        // run.
        ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
        fakes.settle();
    }
};

}  // namespace

TEST_F(RecoveryTest, ListRestoresEveryDecisionAsANewPausedSession)
{
    // The drive the folder is read from is the one the restored session's trash holds its
    // originals to.
    fakes.execution->photoFolderPlaceOf = [](const QString& folder) {
        ResultFolderPlace place;
        place.folder = folder;
        place.device = QStringLiteral("8:33");
        place.fileSystemUUID = QStringLiteral("3A5F-1C2B");
        return std::optional(place);
    };
    import(header + "img_0001.jpg,jpeg,Behalten,Erfolgreich kopiert,/x/JPEG/IMG_0001.JPG,\r\n"
                    "IMG_0001.CR3,RAW,Aussortiert,ausstehend,,\r\n"
                    "IMG_0002.jpg,jpeg,Vielleicht,GEPRÜFT,nicht-absolut,a/IMG_0002.jpg\r\n"
                    "IMG_0002.jpg,raw,Prüfen,,,b/IMG_0002.jpg\r\n");
    // Row by row: img_0001.jpg matches IMG_0001.JPG despite its case, the CR3 matches by name and
    // format, and the last two rows match by relative path. That path decides alone, since the
    // fourth row says raw for a .jpg and is still accepted.
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("4 Entscheidungen wurden vollständig wiederhergestellt."));
    EXPECT_EQ(vm->route(), AppRoute::setup);
    EXPECT_EQ(vm->selectedReviewChoice(), FormatReviewChoice::both);
    EXPECT_EQ(vm->selectedOperationMode(), SortOperationMode::safeCopy);
    EXPECT_EQ(vm->destinationBaseFolder(), fakes.pictures);
    EXPECT_EQ(vm->runFolderName(), QStringLiteral("Tavelin – Wiederhergestellt"));
    // Base folder and run name are proposed, but no destination is settled yet, which fits the
    // setup route.
    EXPECT_TRUE(vm->destinationFolder().isEmpty());
    // Four rows, five photos: the file the CSV does not mention stays in the session, undecided
    // and without an execution record.
    EXPECT_EQ(vm->photos().size(), 5);
    EXPECT_FALSE(fileDecision("/r/c/DSC_9.NEF").has_value());
    EXPECT_EQ(fileDecision("/r/IMG_0001.CR3"), PhotoDecision::del);

    // Guards last(), which must not be called on an empty list.
    ASSERT_FALSE(fakes.store->snapshotsAsked.isEmpty());
    const SortSession& saved = fakes.store->snapshotsAsked.last();
    EXPECT_EQ(saved.status, SortSessionStatus::paused);
    EXPECT_EQ(saved.sourceFolder, "/r");
    ASSERT_TRUE(saved.sourceFolderPlace.has_value());
    EXPECT_EQ(saved.sourceFolderPlace->folder, "/r");
    EXPECT_EQ(saved.sourceFolderPlace->fileSystemUUID, QStringLiteral("3A5F-1C2B"));
    const auto& records = saved.executionRecords;
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records["/r/IMG_0001.JPG"].status, ExecutionActionStatus::completed);
    EXPECT_EQ(records["/r/IMG_0001.JPG"].destinationPath, QStringLiteral("/x/JPEG/IMG_0001.JPG"));
    EXPECT_EQ(records["/r/IMG_0001.JPG"].verifiedSize, 1234);
    EXPECT_EQ(records["/r/IMG_0001.CR3"].status, ExecutionActionStatus::pending);
    // A copy status that does not mean success is kept word for word as the record's message.
    EXPECT_EQ(records["/r/IMG_0001.CR3"].errorMessage, QStringLiteral("ausstehend"));
    EXPECT_EQ(records["/r/a/IMG_0002.jpg"].status, ExecutionActionStatus::completed);
    // The status GEPRÜFT counts as completed, but its proof column holds no absolute path, so no
    // destination is recorded.
    EXPECT_FALSE(records["/r/a/IMG_0002.jpg"].destinationPath.has_value());
    EXPECT_EQ(records["/r/b/IMG_0002.jpg"].errorMessage, QString(""));
}

TEST_F(RecoveryTest, FailedImportChangesNothing)
{
    struct Case {
        const char* name;
        QByteArray csv;
        QString folder;
        QString alert;
    };
    // Errors in a row carry this prefix; a wrong header or an unreadable folder is reported
    // without it.
    const QString prefix = QStringLiteral("Die CSV-Datei konnte nicht importiert werden: ");
    const Case cases[] = {
        {"ambiguous", header + "IMG_0002.jpg,jpeg,Behalten\r\n", "/r",
         prefix + QStringLiteral("„IMG_0002.jpg“ ist nicht eindeutig zuordenbar.")},
        {"wrong format", header + "IMG_0001.JPG,raw,Behalten\r\n", "/r",
         prefix + QStringLiteral("„IMG_0001.JPG“ ist nicht eindeutig zuordenbar.")},
        {"claimed twice", header + "IMG_0001.JPG,jpeg,Behalten\r\nimg_0001.JPG,jpeg,Behalten\r\n", "/r",
         prefix + QStringLiteral("„img_0001.JPG“ ist nicht eindeutig zuordenbar.")},
        {"header", "Datei;Format;Entscheidung\r\n", "/r",
         QStringLiteral("Die CSV-Datei enthält nicht die erwarteten Spalten.")},
        {"decision", header + "IMG_0001.JPG,jpeg,Löschen\r\n", "/r", prefix + QStringLiteral("Unbekannte Entscheidung: Löschen")},
        {"folder", header, "/nicht-da", QStringLiteral("Der ausgewählte Ordner konnte nicht gelesen werden.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old view model goes before its store is replaced, and the new store starts with no
        // snapshots, so the check at the end of the loop concerns this case alone.
        vm.reset();
        fakes.store = std::make_shared<GatedStore>();
        make();
        import(c.csv, c.folder);
        EXPECT_EQ(vm->alertMessage(), c.alert);
        EXPECT_EQ(vm->route(), AppRoute::welcome);
        EXPECT_FALSE(vm->session().has_value());
        EXPECT_TRUE(vm->photos().isEmpty());
        EXPECT_TRUE(fakes.store->snapshotsAsked.isEmpty());
    }
}

TEST_F(RecoveryTest, HeaderOnlyCreatesAnUndecidedSession)
{
    import(header);
    // A CSV without rows is a valid import of nothing, not an error: the session is still created
    // and saved as paused.
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("0 Entscheidungen wurden vollständig wiederhergestellt."));
    EXPECT_EQ(vm->classifiedCount(), 0);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::paused);
}

TEST_F(RecoveryTest, RecoveryAfterAReviewStartsAFreshSessionAndReadsDatesAgain)
{
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    fakes.settle();
    // Without this precondition, finding the flag cleared after the import would prove nothing.
    ASSERT_TRUE(vm->metadataWasEnriched());
    const QUuid before = vm->session()->id;
    import(header + "IMG_0001.JPG,jpeg,Behalten\r\n");
    EXPECT_NE(vm->session()->id, before);
    EXPECT_EQ(vm->historyCount(), 0);
    EXPECT_FALSE(vm->metadataWasEnriched());
    // Counted after the import, so the one further read below belongs to startReviewing().
    const int readsBefore = fakes.enrichCalls->load();
    vm->startReviewing();
    fakes.settle();
    EXPECT_EQ(fakes.enrichCalls->load(), readsBefore + 1);
    EXPECT_TRUE(vm->metadataWasEnriched());
}

TEST_F(RecoveryTest, RecoveryIsRefusedWhileARunIsInFlight)
{
    make();
    // Marks a run as in flight without starting one. The view model has to exist first, so that
    // the import meets the flag on the same object.
    vm->setApplyingForTesting(true);
    import(header + "IMG_0001.JPG,jpeg,Behalten\r\n");
    EXPECT_EQ(vm->alertMessage(),
              QStringLiteral("Während einer laufenden Ausführung kann keine Wiederherstellung angewendet werden."));
    EXPECT_FALSE(vm->session().has_value());
    EXPECT_TRUE(fakes.store->snapshotsAsked.isEmpty());
}
