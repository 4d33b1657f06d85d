/*
 * Checks the short text summary of a sort against complete expected strings. Each table row feeds
 * counters, a mode and two folder paths to SortReport::text and compares the whole result, so a
 * changed label, line order or separator fails that row. SortReport::bytes gets the same input and
 * must equal the UTF-8 form of that text.
 */
#include "controller/SortReport.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

// errors is a number, not a list: the loop appends that many messages, and the report is expected
// to show only their count, so 3 gives "Fehler: 3".
SortResult result(qint64 organized, qint64 skipped, qint64 trashed, qint64 pending, int errors)
{
    SortResult r;
    r.organizedCount = organized;
    r.skippedCount = skipped;
    r.trashedCount = trashed;
    r.pendingCount = pending;
    // 99 and 98 occur in no expected text, so printing either count or adding it to another would
    // fail a row.
    r.untouchedCount = 99;         // never reported
    r.retainedDiscardCount = 98;   // never reported
    for (int i = 0; i < errors; ++i)
        r.errors.append(QStringLiteral("IMG_%1.JPG: Fehler").arg(i));
    return r;
}

}  // namespace

TEST(SortReport, NineLinesByTable)
{
    struct Case {
        const char* name;
        SortResult result;
        SortOperationMode mode;
        QString source;
        QString destination;
        QString expected;
    };
    // Only a path's last component is shown: "/media/karte/DCIM/" gives "DCIM" despite its
    // trailing slash, "/" has no component and stays "/", and an empty path becomes an en dash.
    const Case cases[] = {
        {"folders as last components, en dash kept", result(7, 0, 0, 3, 1), SortOperationMode::safeCopy,
         "/home/anna/Bilder/Hochzeit", "/home/anna/Bilder/Tavelin – Hochzeit",
         "Tavelin 0.6.3 Bericht\nModus: Sicher kopieren\nQuelle: Hochzeit\nZiel: Tavelin – Hochzeit\n"
         "Organisiert: 7\nÜbersprungen: 0\nPapierkorb: 0\nAusstehend: 3\nFehler: 1"},
        {"no folders", result(0, 0, 0, 0, 0), SortOperationMode::moveOriginals, "", "",
         "Tavelin 0.6.3 Bericht\nModus: Originale verschieben\nQuelle: \u2013\nZiel: \u2013\n"
         "Organisiert: 0\nÜbersprungen: 0\nPapierkorb: 0\nAusstehend: 0\nFehler: 0"},
        {"large counts without grouping, trash mode, trailing slash", result(1234567, 12000, 3, 0, 3),
         SortOperationMode::organizeAndTrash, "/media/karte/DCIM/", "/",
         "Tavelin 0.6.3 Bericht\nModus: Aufräumen & Papierkorb\nQuelle: DCIM\nZiel: /\n"
         "Organisiert: 1234567\nÜbersprungen: 12000\nPapierkorb: 3\nAusstehend: 0\nFehler: 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SortReport::text(c.result, c.mode, c.source, c.destination), c.expected) << c.name;
        const QByteArray bytes = SortReport::bytes(c.result, c.mode, c.source, c.destination);
        EXPECT_EQ(bytes, c.expected.toUtf8()) << c.name;
        // The report starts directly with its first letter, without a UTF-8 byte order mark, and
        // its ninth line has no newline after it.
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << c.name;
        EXPECT_FALSE(bytes.endsWith('\n')) << c.name;
    }
    // The umlaut is one precomposed code point, as a reader searching for the line expects.
    EXPECT_TRUE(SortReport::bytes(result(0, 0, 0, 0, 0), SortOperationMode::safeCopy, "", "")
                    .contains("\n\xC3\x9C" "bersprungen: 0\n"));
}
