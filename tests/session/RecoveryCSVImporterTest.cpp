/*
 * Feeds CSV texts held in memory to the importer and compares the rows, or the German error text,
 * that come back. The cases pin how a cell turns into a decision and a format, how header columns
 * are found, how lines and quotes split into records, and what a refused text says. Successful
 * cases compare rows built by a small helper, while failing ones go through a wrapper that turns
 * the thrown error into its description. The last two tests leave CSV behind and compare the
 * complete wording of session errors, so a changed word in a message has to be changed here too.
 * The paths in them are plain strings, and no test depends on another.
 */
#include "session/RecoveryCSVImporter.h"
#include "session/SessionStoreError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

using namespace tavelin;

namespace {

// Turns the outcome of a parse into one comparable string. Only SessionStoreError is caught, so
// another exception type escapes and fails the test instead of passing for an expected message.
QString errorOf(const QByteArray& bytes)
{
    try {
        RecoveryCSVImporter::parse(bytes);
    } catch (const SessionStoreError& error) {
        return error.description();
    }
    // Equals none of the expected messages, so input that is wrongly accepted shows up as a text
    // mismatch.
    return QStringLiteral("(kein Fehler)");
}

// The defaults describe a row whose optional cells are empty or absent: status and evidence are
// empty strings, but the relative path is nullopt, which is not equal to an empty string.
RecoveryCSVRow row(const char* file, PhotoFormatGroup format, PhotoDecision decision, const char* status = "",
                   const char* evidence = "", std::optional<QString> relative = std::nullopt)
{
    return {QString::fromUtf8(file), format, decision, QString::fromUtf8(status), QString::fromUtf8(evidence),
            std::move(relative)};
}

}  // namespace

TEST(RecoveryCSVImporter, DecisionWordsAndFormats)
{
    struct Case {
        const char* decisionCell;
        const char* formatCell;
        PhotoDecision decision;
        PhotoFormatGroup format;
    };
    // A decision is found inside the cell regardless of case, and surrounding words do not negate
    // it: "nicht behalten" still gives keep. Where two words occur, as in "aussortieren, nicht
    // behalten", the one listed first in decisionWords() wins. The format is raw only for "raw" in
    // any case; "raw " with its trailing space and the empty cell both give jpeg. The literal with
    // the decomposed letter is split because F and E are hex digits and would otherwise extend the
    // \x88 escape.
    const Case cases[] = {
        {"Aussortiert", "RAW", PhotoDecision::del, PhotoFormatGroup::raw},
        {"Vielleicht behalten", "raw", PhotoDecision::maybe, PhotoFormatGroup::raw},
        {"nicht behalten", "jpg", PhotoDecision::keep, PhotoFormatGroup::jpeg},
        {"Prüfen", "raw ", PhotoDecision::maybe, PhotoFormatGroup::jpeg},
        {"PRU\xCC\x88" "FEN", "", PhotoDecision::maybe, PhotoFormatGroup::jpeg},  // decomposed Ü
        {"BEHALTEN", "Raw", PhotoDecision::keep, PhotoFormatGroup::raw},
        {"aussortieren, nicht behalten", "JPEG", PhotoDecision::del, PhotoFormatGroup::jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decisionCell);
        // The decision cell is quoted because one case contains a comma, which would otherwise
        // split it into two columns.
        const QByteArray csv = QByteArray("datei,format,entscheidung\nIMG_1.JPG,") + c.formatCell + ",\"" +
                               c.decisionCell + "\"\n";
        const auto rows = RecoveryCSVImporter::parse(csv);
        // Must stop the test here, since rows[0] below needs an element.
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].decision, c.decision);
        EXPECT_EQ(rows[0].format, c.format);
    }
}

// A cell takes the first word it contains, so each word must be reachable: a word standing after
// a shorter one it contains would never be hit. Every decision kind has a word, so a list written
// by hand can name each.
TEST(RecoveryCSVImporter, EveryDecisionWordIsReachedAndEveryKindHasOne)
{
    const QList<RecoveryCSVImporter::DecisionWord>& words = RecoveryCSVImporter::decisionWords();
    std::set<PhotoDecision> named;
    for (qsizetype later = 0; later < words.size(); ++later) {
        const RecoveryCSVImporter::DecisionWord& word = words[later];
        SCOPED_TRACE(word.needle.toStdString());
        // Compares each word with all those before it. A duplicate fails as well, because a string
        // contains itself, and an empty word would fail each word after it.
        for (qsizetype earlier = 0; earlier < later; ++earlier)
            EXPECT_FALSE(word.needle.contains(words[earlier].needle))
                << "stands after " << words[earlier].needle.toStdString() << ", which it contains";
        // The word goes in unquoted, so one holding a comma or a quotation mark would not arrive
        // as a single cell.
        const QByteArray csv = "datei,format,entscheidung\nIMG_1.JPG,JPEG," + word.needle.toUtf8() + "\n";
        const auto rows = RecoveryCSVImporter::parse(csv);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(toRaw(rows[0].decision), toRaw(word.decision));
        named.insert(word.decision);
    }
    // The opposite direction: the loop above shows that each word leads to its decision, this one
    // that no decision lacks a word.
    for (const PhotoDecision decision : allPhotoDecisions)
        EXPECT_TRUE(named.count(decision)) << "no word for " << toRaw(decision).toStdString();
}

TEST(RecoveryCSVImporter, HeaderColumnsAndOptionalCells)
{
    // Columns are found by name in any order and any case, "extra" is ignored, and of the two
    // "datei" columns the first counts, so "zweite" appears nowhere. The byte order mark stands
    // before "Nachweis": if it stayed part of the name, the first row would lose its evidence
    // "/r/a.jpg". The last row ends after its fifth cell, which is enough because the required
    // columns sit at indexes 1, 3 and 4.
    const QByteArray csv =
        "\xEF\xBB\xBFNachweis,Entscheidung,extra,DATEI,Format,Relativer Pfad,datei,Kopierstatus\n"
        "/r/a.jpg,Behalten,x,a.jpg,jpeg,Tag 1/a.jpg,zweite,erfolgreich\n"
        ",Aussortiert,,b.cr2,raw,,,\n"
        "\"\",Prüfen,,c.jpg,jpg\n";
    const auto rows = RecoveryCSVImporter::parse(csv);
    const QList<RecoveryCSVRow> expected{
        row("a.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep, "erfolgreich", "/r/a.jpg", QStringLiteral("Tag 1/a.jpg")),
        row("b.cr2", PhotoFormatGroup::raw, PhotoDecision::del),
        row("c.jpg", PhotoFormatGroup::jpeg, PhotoDecision::maybe),  // lacks only optional columns
    };
    EXPECT_EQ(rows, expected);

    // A header without rows is a valid, empty list and not an error. The CR must not stick to
    // "Entscheidung", or that column would count as missing.
    EXPECT_TRUE(RecoveryCSVImporter::parse("Datei,Format,Entscheidung\r\n").isEmpty());
}

TEST(RecoveryCSVImporter, RecordSplitting)
{
    // The same rows with LF, CR LF and CR line ends, a middle line of commas and a quoted field
    // holding a comma, a line break and a doubled quote.
    const QByteArray lf = "datei,format,entscheidung,nachweis\n"
                          "a.jpg,jpeg,Behalten,\"a,b\nc \"\"d\"\"\"\n"
                          ",,,\n"
                          "b\"x,y\"z.jpg,jpeg,Aussortiert,\n"
                          ",,,";
    // Five lines of input records give two rows: the header and both comma lines yield none, the
    // last of them even without a line end. Quotes may open in the middle of a cell and are
    // dropped, so b"x,y"z.jpg becomes bx,yz.jpg with its comma kept.
    const auto expected = QList<RecoveryCSVRow>{
        row("a.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep, "", "a,b\nc \"d\""),
        row("bx,yz.jpg", PhotoFormatGroup::jpeg, PhotoDecision::del),
    };
    EXPECT_EQ(RecoveryCSVImporter::parse(lf), expected);
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    // Line ends between records leave no trace in the rows, so only the evidence with its quoted
    // line break differs from the LF result.
    QList<RecoveryCSVRow> crlfExpected = expected;
    crlfExpected[0].evidence = QStringLiteral("a,b\r\nc \"d\"");  // kept literally inside quotes
    EXPECT_EQ(RecoveryCSVImporter::parse(crlf), crlfExpected);
    QByteArray cr = lf;
    cr.replace("\n", "\r");
    QList<RecoveryCSVRow> crExpected = expected;
    crExpected[0].evidence = QStringLiteral("a,b\rc \"d\"");
    EXPECT_EQ(RecoveryCSVImporter::parse(cr), crExpected);

    // The empty line and the lone comma are dropped, while "a," keeps its empty second cell and
    // "b" counts without a closing line end.
    EXPECT_EQ(RecoveryCSVImporter::parseRecords(QStringLiteral("a,\n\n,\nb")),
              (QList<QStringList>{{"a", ""}, {"b"}}));
    // A comma record that ends the text without a line end is kept here, unlike one followed by a
    // line end. The parse of lf above still gives no row for its final ",,,".
    EXPECT_EQ(RecoveryCSVImporter::parseRecords(QStringLiteral("a\n,")), (QList<QStringList>{{"a"}, {"", ""}}));
}

TEST(RecoveryCSVImporter, ErrorsNameTheirCause)
{
    const std::pair<QByteArray, const char*> cases[] = {
        {"", "Die CSV-Datei enthält nicht die erwarteten Spalten."},
        {"\n,,\n", "Die CSV-Datei enthält nicht die erwarteten Spalten."},
        {"datei ,format,entscheidung\na,jpeg,Behalten\n", "Die CSV-Datei enthält nicht die erwarteten Spalten."},
        {"datei,format\na,jpeg\n", "Die CSV-Datei enthält nicht die erwarteten Spalten."},
        {"datei,format,entscheidung\na,jpeg,Behalten\nb,jpeg\n",
         "Die CSV-Datei konnte nicht importiert werden: Eine Zeile enthält zu wenige Spalten."},
        {"datei,format,entscheidung\na,jpeg,\n", "Die CSV-Datei konnte nicht importiert werden: Unbekannte Entscheidung: "},
        {"datei,format,entscheidung\na,jpeg,Löschen\n",
         "Die CSV-Datei konnte nicht importiert werden: Unbekannte Entscheidung: Löschen"},
        {"datei,format,entscheidung\na,jpeg,Pr\xFC" "fen\n",
         "Die CSV-Datei konnte nicht importiert werden: Die Datei ist nicht UTF-8-codiert."},
        // A stray inch mark would swallow every later row into one cell.
        {"datei,format,entscheidung,nachweis\na.jpg,jpeg,Behalten,5\" Display\nb.jpg,jpeg,Behalten,\nc.jpg,jpeg,Behalten,\n",
         "Die CSV-Datei konnte nicht importiert werden: In Zeile 2 wird ein Anführungszeichen nicht geschlossen."},
    };
    for (const auto& [csv, message] : cases) {
        SCOPED_TRACE(csv.toStdString());
        EXPECT_EQ(errorOf(csv), QString::fromUtf8(message));
    }
}

// A session the resume lookup cannot read is named by its photo folder and local save time where
// the snapshot tells them, then by the file that stands in the way and why.
TEST(SessionStoreErrorTexts, AnUnreadableSessionIsNamedByFolderDateAndFile)
{
    using File = UnreadableSession::File;
    // The expected texts show 18:05 for this 16:05 UTC, so they hold where the local zone is two
    // hours ahead of UTC on that day.
    const QDateTime summer = QDateTime::fromString(QStringLiteral("2024-07-20T16:05:00Z"), Qt::ISODate);
    const QString journal = QStringLiteral("/s/A.events.jsonl");
    const QString snapshot = QStringLiteral("/s/A.session.json");
    // The number after the path is an errno value, with 0 meaning that the file is not a regular
    // one. ENOENT for the snapshot has its own sentence, saying that only the journal remains. An
    // empty folder turns "Die gespeicherte Sitzung" into "Eine", and an invalid date leaves the
    // time out. With the trailing true the time is a file's change time: the snapshot's for EIO,
    // but the journal's for ENOENT, as there is no snapshot to take it from.
    const std::pair<UnreadableSession, const char*> cases[] = {
        {{File::journal, journal, EACCES, QStringLiteral("/home/anna/Bilder/Hochzeit"), summer},
         "Die gespeicherte Sitzung zum Fotoordner „/home/anna/Bilder/Hochzeit“ vom 20.07.2024, 18:05 Uhr kann nicht "
         "fortgesetzt werden. Ihr Sitzungsjournal „/s/A.events.jsonl“ ist nicht lesbar: Keine Berechtigung für diesen "
         "Zugriff."},
        {{File::journal, journal, 0, QStringLiteral("/home/anna/Bilder/Hochzeit"), summer},
         "Die gespeicherte Sitzung zum Fotoordner „/home/anna/Bilder/Hochzeit“ vom 20.07.2024, 18:05 Uhr kann nicht "
         "fortgesetzt werden. Ihr Sitzungsjournal „/s/A.events.jsonl“ ist keine gewöhnliche Datei."},
        {{File::snapshot, snapshot, EIO, QString(), summer},
         "Eine gespeicherte Sitzung vom 20.07.2024, 18:05 Uhr kann nicht fortgesetzt werden. Ihre Sicherung "
         "„/s/A.session.json“ ist nicht lesbar: Ein Ein-/Ausgabefehler ist aufgetreten."},
        {{File::snapshot, snapshot, 0, QString(), QDateTime()},
         "Eine gespeicherte Sitzung kann nicht fortgesetzt werden. Ihre Sicherung „/s/A.session.json“ ist keine "
         "gewöhnliche Datei."},
        {{File::snapshot, snapshot, ENOENT, QString(), summer},
         "Eine gespeicherte Sitzung vom 20.07.2024, 18:05 Uhr kann nicht fortgesetzt werden. Ihre Sicherung "
         "„/s/A.session.json“ fehlt, nur ihr Sitzungsjournal ist noch vorhanden."},
        // Known only from the file: said to be the file's time, which may be when it was damaged.
        {{File::snapshot, snapshot, EIO, QString(), summer, true},
         "Eine gespeicherte Sitzung (ihre Sicherung wurde zuletzt am 20.07.2024, 18:05 Uhr geändert) kann nicht "
         "fortgesetzt werden. Ihre Sicherung „/s/A.session.json“ ist nicht lesbar: Ein Ein-/Ausgabefehler ist "
         "aufgetreten."},
        {{File::snapshot, snapshot, ENOENT, QString(), summer, true},
         "Eine gespeicherte Sitzung (ihr Sitzungsjournal wurde zuletzt am 20.07.2024, 18:05 Uhr geändert) kann nicht "
         "fortgesetzt werden. Ihre Sicherung „/s/A.session.json“ fehlt, nur ihr Sitzungsjournal ist noch vorhanden."},
    };
    for (const auto& [session, text] : cases)
        EXPECT_EQ(session.description(), QString::fromUtf8(text));
}

TEST(SessionStoreErrorTexts, EveryCaseHasItsExactMessage)
{
    // notRegularFile shortens its path to the file name, whereas the folder and lock file messages
    // quote the full path.
    const std::pair<SessionStoreError, const char*> cases[] = {
        {SessionStoreError::unsupportedVersion(-7), "Die Sitzungsversion -7 wird nicht unterstützt."},
        {SessionStoreError::csvInvalid(QStringLiteral("x")), "Die CSV-Datei konnte nicht importiert werden: x"},
        {SessionStoreError::sourceFolderMissing(QStringLiteral("/home/anna/Fotos")),
         "Der ursprüngliche Fotoordner „/home/anna/Fotos“ wurde nicht gefunden."},
        {SessionStoreError::corruptSession(), "Die gespeicherte Sitzung ist beschädigt."},
        {SessionStoreError::csvHeaderMissing(), "Die CSV-Datei enthält nicht die erwarteten Spalten."},
        {SessionStoreError::notRegularFile(QStringLiteral("/s/A.events.jsonl")),
         "Die Sitzungsdatei „A.events.jsonl“ ist keine gewöhnliche Datei."},
        {SessionStoreError::storeInUse(), "Tavelin läuft bereits."},
        {SessionStoreError::folderUnreadable(QStringLiteral("/home/anna/.local/share/Tavelin/Sessions"), EIO),
         "Der Sitzungsordner „/home/anna/.local/share/Tavelin/Sessions“ ist nicht lesbar: Ein Ein-/Ausgabefehler ist "
         "aufgetreten."},
        {SessionStoreError::storeTakenOver(), "Eine andere Tavelin-Instanz verwendet jetzt diesen Sitzungsordner."},
        {SessionStoreError::folderInTheWay(QStringLiteral("/s/.sessions.lock")),
         "Der Pfad „/s/.sessions.lock“ ist ein Ordner, keine Datei."},
        {SessionStoreError::lockFileRemoved(QStringLiteral("/s/.sessions.lock")),
         "Die Sperrdatei „/s/.sessions.lock“ des Sitzungsordners wurde entfernt. Damit nichts überschrieben wird, was "
         "eine andere Tavelin-Instanz dort inzwischen gesichert haben könnte, sichert Tavelin erst nach einem Neustart "
         "wieder."},
        {SessionStoreError::lockFileReplaced(QStringLiteral("/s/.sessions.lock")),
         "Die Sperrdatei „/s/.sessions.lock“ des Sitzungsordners wurde ersetzt. Damit nichts überschrieben wird, was "
         "eine andere Tavelin-Instanz dort inzwischen gesichert haben könnte, sichert Tavelin erst nach einem Neustart "
         "wieder."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), QString::fromUtf8(text));
        // what() must hold the same text as UTF-8, so a handler that reads nothing else still gets
        // the full message.
        EXPECT_STREQ(error.what(), text);
    }
}
