/*
 * Checks how the rows of an imported CSV list are assigned to the photos of a folder, and what is
 * rebuilt from them: a decision per photo and a record of its copy. Small builders make inventory
 * items and rows for RecoveryMatcher::match; the tests then compare the returned inventory, counts
 * and records, or the text of the SessionStoreError it throws. Many names collide by folder, case
 * or Unicode spelling, because a row has to point to exactly one file.
 */
#include "controller/RecoveryMatcher.h"

#include "session/SessionStoreError.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

// Joined with a relative path it forms sourceURL, which is also the key of match.records, so the
// builders and the lookups have to share this root.
const QString folder = QStringLiteral("/home/anna/Bilder/Karte");

// The format group comes from the relative path through PhotoFormat::classify, so the ending
// chosen in a test decides which rows can match the item by name. The decision stays unset.
PhotoItem file(const QString& relative, qint64 size = 1000)
{
    PhotoItem item;
    item.sourceURL = folder + QLatin1Char('/') + relative;
    item.relativePath = relative;
    item.formatGroup = PhotoFormat::classify(relative);
    item.fileSize = size;
    return item;
}

// Without a relativePath the row is looked up by name and format; with one, the path decides. The
// default nullopt means that the list gives no path.
RecoveryCSVRow row(const QString& name, PhotoFormatGroup format, PhotoDecision decision, const QString& copyStatus = {},
                   const QString& evidence = {}, std::optional<QString> relativePath = std::nullopt)
{
    return RecoveryCSVRow{name, format, decision, copyStatus, evidence, std::move(relativePath)};
}

// Returns the error text, or a placeholder that equals no expected message, so a match that
// wrongly succeeds shows up in the caller's comparison. Another type of exception is not caught
// and fails the test.
QString failureOf(const QList<RecoveryCSVRow>& rows, const QList<PhotoItem>& inventory)
{
    try {
        RecoveryMatcher::match(rows, inventory);
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.kind(), SessionStoreError::Kind::csvInvalid);
        return error.description();
    }
    return QStringLiteral("(kein Fehler)");
}

// The same message stands for no match, several matches and a file claimed twice. The cell goes in
// as written, neither trimmed nor folded.
QString ambiguous(const QString& cell)
{
    return QStringLiteral("Die CSV-Datei konnte nicht importiert werden: „") + cell +
           QStringLiteral("“ ist nicht eindeutig zuordenbar.");
}

ExecutionRecord record(const QString& relative, ExecutionActionStatus status, std::optional<QString> destination,
                       qint64 size, std::optional<QString> error)
{
    return ExecutionRecord{folder + QLatin1Char('/') + relative, std::move(destination), status, size, std::move(error)};
}

}  // namespace

TEST(RecoveryMatcher, EveryRowClaimsItsOwnFile)
{
    const QList<PhotoItem> inventory{file("IMG_0001.JPG", 2048), file("IMG_0001.CR3", 4096), file("a/IMG_0002.jpg", 10),
                                     file("b/IMG_0002.jpg", 20), file("c/DSC_9.NEF"), file("c/notiz.txt")};
    // The first two rows are told apart by name and format, ignoring case. The last two share a
    // name that exists in two folders, so they need their paths; B/img_0002.JPG finds
    // b/IMG_0002.jpg.
    const QList<RecoveryCSVRow> rows{
        row("img_0001.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep, "Erfolgreich kopiert", "/x/JPEG/IMG_0001.JPG"),
        row("IMG_0001.CR3", PhotoFormatGroup::raw, PhotoDecision::del, "ausstehend"),
        row("IMG_0002.jpg", PhotoFormatGroup::jpeg, PhotoDecision::maybe, "GEPRÜFT", "nicht-absolut", "a/IMG_0002.jpg"),
        // Matched by its path although its format cell names the other format.
        row("IMG_0002.jpg", PhotoFormatGroup::raw, PhotoDecision::maybe, "", "", "B/img_0002.JPG"),
    };

    const RecoveryMatch match = RecoveryMatcher::match(rows, inventory);

    ASSERT_EQ(match.inventory.size(), 6);
    const std::optional<PhotoDecision> expected[] = {PhotoDecision::keep, PhotoDecision::del, PhotoDecision::maybe,
                                                     PhotoDecision::maybe, std::nullopt, std::nullopt};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(match.inventory[i].decision, expected[i]) << i;
        // file() leaves the decision unset, so clearing it in a copy must give back the item that
        // went in.
        PhotoItem undecided = match.inventory[i];
        undecided.decision.reset();
        EXPECT_EQ(undecided, inventory[i]) << i << ": nothing but the decision changes";
    }
    ASSERT_EQ(match.photos.size(), 5);
    EXPECT_EQ(match.photos.last().relativePath, "c/DSC_9.NEF");
    EXPECT_FALSE(match.photos.last().decision);
    EXPECT_EQ(match.jpegCount, 3);
    EXPECT_EQ(match.rawCount, 2);
    EXPECT_EQ(match.ignoredPhotoCount, 1);

    // Four rows give four records; the two files without a row get none. A done row takes its
    // verified size from the inventory, such as 2048 or 10, and the relative evidence
    // nicht-absolut becomes no destination. A pending row has size 0 and keeps its status cell as
    // the error message.
    const QMap<QString, ExecutionRecord> records{
        {folder + "/IMG_0001.JPG", record("IMG_0001.JPG", ExecutionActionStatus::completed, "/x/JPEG/IMG_0001.JPG", 2048, std::nullopt)},
        {folder + "/IMG_0001.CR3", record("IMG_0001.CR3", ExecutionActionStatus::pending, std::nullopt, 0, "ausstehend")},
        {folder + "/a/IMG_0002.jpg", record("a/IMG_0002.jpg", ExecutionActionStatus::completed, std::nullopt, 10, std::nullopt)},
        {folder + "/b/IMG_0002.jpg", record("b/IMG_0002.jpg", ExecutionActionStatus::pending, std::nullopt, 0, QString())},
    };
    EXPECT_EQ(match.records, records);
    // An empty status cell gives an empty message, not a missing one.
    ASSERT_TRUE(match.records.value(folder + "/b/IMG_0002.jpg").errorMessage.has_value());

    const RecoveryMatch headerOnly = RecoveryMatcher::match({}, inventory);
    EXPECT_EQ(headerOnly.inventory, inventory);
    EXPECT_TRUE(headerOnly.records.isEmpty());
    EXPECT_TRUE(RecoveryMatcher::match({}, {}).inventory.isEmpty());
}

TEST(RecoveryMatcher, FirstUnmatchedRowStopsEverything)
{
    const QList<PhotoItem> folderFiles{file("IMG_0001.JPG"), file("IMG_0001.CR3"), file("a/IMG_0002.jpg"),
                                       file("b/IMG_0002.jpg")};
    // Rows 1 to 9 match, while rows 10 and 11 both name no file. The error has to name P10.JPG, so
    // rows are handled in order and the first failure ends the match.
    QList<RecoveryCSVRow> nineThenBad;
    QList<PhotoItem> nineFiles;
    for (int i = 1; i <= 9; ++i) {
        nineFiles.append(file(QStringLiteral("P%1.JPG").arg(i)));
        nineThenBad.append(row(QStringLiteral("P%1.JPG").arg(i), PhotoFormatGroup::jpeg, PhotoDecision::keep));
    }
    nineThenBad.append(row("P10.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep));
    nineThenBad.append(row("nie geprüft.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep));

    struct Case {
        const char* name;
        QList<RecoveryCSVRow> rows;
        QList<PhotoItem> inventory;
        QString expected;
    };
    // Names are compared after folding case and Unicode composition, so IMG_1.JPG fails beside
    // img_1.jpg even when the path is spelled exactly. In the double claim the first row takes
    // IMG_0001.JPG by name and the second reaches it by path, so the second cell is reported,
    // trailing space included.
    const Case cases[] = {
        {"same name in two folders, no path", {row("IMG_0002.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep)},
         folderFiles, ambiguous("IMG_0002.jpg")},
        {"name of a JPEG with format raw", {row("IMG_0001.JPG", PhotoFormatGroup::raw, PhotoDecision::keep)},
         folderFiles, ambiguous("IMG_0001.JPG")},
        {"claimed twice, the second cell as written",
         {row("IMG_0001.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep),
          row("img_0001.jpg ", PhotoFormatGroup::jpeg, PhotoDecision::del, {}, {}, "IMG_0001.JPG")},
         folderFiles, ambiguous("img_0001.jpg ")},
        {"path naming no file", {row("x.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep, {}, {}, "c/x.jpg")},
         folderFiles, ambiguous("x.jpg")},
        {"empty folder", {row("IMG_0001.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep)}, {}, ambiguous("IMG_0001.JPG")},
        {"names differing only in case are two files",
         {row("IMG_1.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep, {}, {}, "IMG_1.JPG")},
         {file("IMG_1.JPG"), file("img_1.jpg")}, ambiguous("IMG_1.JPG")},
        {"composed and decomposed spellings are two files",
         {row("B\u00E4ume.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep)},
         {file("Ba\u0308ume.jpg"), file("B\u00E4ume.jpg")}, ambiguous("B\u00E4ume.jpg")},
        {"the tenth row fails, later rows unread", nineThenBad, nineFiles, ambiguous("P10.JPG")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.rows, c.inventory), c.expected) << c.name;
}

TEST(RecoveryMatcher, DecomposedTextsMatchComposedNames)
{
    // A list written on a Mac: decomposed umlauts in names, paths and the copy status.
    const QList<PhotoItem> inventory{file("B\u00E4ume.JPG", 77), file("\u00D6sterreich/Gr\u00FC\u00DFe.CR3", 88)};
    // The second row is named x and says jpeg, so nothing but its path can lead to the CR3 file.
    const QList<RecoveryCSVRow> rows{
        row("ba\u0308ume.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep, "Gepru\u0308ft", "/r/B\u00E4ume.JPG"),
        row("x", PhotoFormatGroup::jpeg, PhotoDecision::del, "GEPRU\u0308FT", {}, "O\u0308sterreich/gru\u0308\u00DFe.cr3"),
    };
    const RecoveryMatch match = RecoveryMatcher::match(rows, inventory);
    EXPECT_EQ(match.inventory[0].decision, PhotoDecision::keep);
    EXPECT_EQ(match.inventory[1].decision, PhotoDecision::del);
    for (const PhotoItem& item : inventory)
        EXPECT_EQ(match.records.value(item.sourceURL).status, ExecutionActionStatus::completed) << item.relativePath.toStdString();
    EXPECT_EQ(match.records.value(inventory[1].sourceURL).verifiedSize, 88);
}

TEST(RecoveryMatcher, CopyStatusAndEvidence)
{
    struct Status {
        QString text;
        bool done;
    };
    // Case and composition do not matter, but ue is not accepted for ü, and an empty or unknown
    // text counts as not done.
    const Status statuses[] = {
        {"Erfolgreich kopiert", true}, {"GEPRÜFT", true},  {"Gepru\u0308ft", true},
        {"ausstehend", false},         {"", false},        {"geprueft", false},     {"Fehler", false},
    };
    for (const Status& s : statuses)
        EXPECT_EQ(RecoveryMatcher::countsAsDone(s.text), s.done) << s.text.toStdString();

    struct Evidence {
        QString text;
        std::optional<QString> destination;
    };
    const Evidence evidences[] = {
        {"/p/Tavelin – Wiederhergestellt/JPEG/IMG_1.JPG", QStringLiteral("/p/Tavelin – Wiederhergestellt/JPEG/IMG_1.JPG")},
        {"/p/Tavelin – Wiederhergestellt/../../etc/x", std::nullopt},
        {"/p/./JPEG/IMG_1.JPG", std::nullopt},
        {"/p//JPEG/IMG_1.JPG", std::nullopt},
        {"/p/JPEG/", std::nullopt},
        {"/p/JPEG/IMG\n1.JPG", std::nullopt},
        {"/p/JPEG/IMG\u00851.JPG", std::nullopt},
        {"p/JPEG/IMG_1.JPG", std::nullopt},
        {"", std::nullopt},
    };
    for (const Evidence& e : evidences) {
        EXPECT_EQ(RecoveryMatcher::evidenceDestination(e.text), e.destination) << e.text.toStdString();
        // The same through a whole match: only a completed row takes its evidence over.
        const RecoveryMatch match = RecoveryMatcher::match(
            {row("IMG_1.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep, "Erfolgreich kopiert", e.text)},
            {file("IMG_1.JPG")});
        // Refused evidence does not make the match fail; the record exists without a destination.
        EXPECT_EQ(match.records.first().destinationPath, e.destination) << e.text.toStdString();
    }
    // The evidence is a usable path and the file has 1000 bytes, but the pending status keeps both
    // out of the record.
    const RecoveryMatch pending = RecoveryMatcher::match(
        {row("IMG_1.JPG", PhotoFormatGroup::jpeg, PhotoDecision::keep, "ausstehend", "/p/JPEG/IMG_1.JPG")},
        {file("IMG_1.JPG")});
    EXPECT_EQ(pending.records.first().destinationPath, std::nullopt);
    EXPECT_EQ(pending.records.first().verifiedSize, 0);
}
