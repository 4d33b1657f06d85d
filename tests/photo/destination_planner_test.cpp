/*
 * Checks how names and photo data become destination folders, from the cleaning of a single name
 * up to a photo's whole relative directory. The rules for one name come first, and the later tests
 * meet them again: a run name, an event or a category that cleans to nothing gives way to the date
 * or drops its level. Most checks compare plain values; the search for a free run folder works on
 * real entries in a scratch directory, then on a probe passed in by the test. One layout case
 * relies on the local time zone of the test run.
 */
#include "photo/DestinationPlanner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

using namespace tavelin;
using tavelin::test::ScratchDir;

TEST(DestinationPlanner, SanitizeMakesOneSafeFolderName)
{
    struct Case {
        QString input;
        QString expected;
    };
    // The blank is exactly the hundredth character, so a cut at 100 leaves it at the end of the
    // name.
    const QString hundred = QString(99, 'x') + ' ';
    // Trimming comes before replacement: otherwise the line break in front of "Sommer" would turn
    // into a leading dash. Each forbidden character gives its own dash, so "//x" keeps two. A name
    // of one or two dots becomes empty, also when blanks surround it, while "...x" is an ordinary
    // name.
    const Case cases[] = {
        {"  a/b:c  ", "a-b-c"},
        {"//x", "--x"},
        {"   ", ""},
        {QString(150, 'a'), QString(100, 'a')},
        {hundred + "tail", hundred},          // the cut is not trimmed again
        {"a\nb", "a-b"},                       // control characters are refused by FAT/exFAT
        {"\n Sommer \t", "Sommer"},
        {QString("a") + QChar(0) + "b", "a-b"},
        {"a\\b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
        {".", ""},
        {"..", ""},
        {" .. ", ""},
        {"...x", "...x"},
        {"Straße Ålesund 東京", "Straße Ålesund 東京"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DestinationPlanner::sanitize(c.input), c.expected) << c.input.toStdString();
}

TEST(DestinationPlanner, SanitizeCutsOnCharacterBoundariesWithinTheByteBudget)
{
    // 100 CJK characters are 300 UTF-8 bytes; ext4 refuses names over 255 bytes.
    const QString cjk = QString(100, QChar(0x6771));
    const QString cut = DestinationPlanner::sanitize(cjk);
    EXPECT_LE(cut.toUtf8().size(), 240);
    // Here the byte budget cuts, not the limit of 100 characters: 80 characters of 3 bytes fill
    // the 240 bytes exactly.
    EXPECT_EQ(cut, QString(80, QChar(0x6771)));

    // An emoji family is one user-perceived character of many code points: never split.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    QString many;
    for (int i = 0; i < 30; ++i)
        many += family;
    const QString families = DestinationPlanner::sanitize(many);
    EXPECT_LE(families.toUtf8().size(), 240);
    // One family is 8 UTF-16 units, so a remainder would mean that the last one was cut apart. An
    // empty result would pass this too, hence the next check.
    EXPECT_EQ(families.size() % family.size(), 0);
    EXPECT_FALSE(families.isEmpty());

    // Combining marks stay with their letter (each "é" here is 3 bytes: 80 fit the budget).
    const QString decomposed = QString(120, 'e').replace(QLatin1String("e"), QStringLiteral("e\u0301"));
    const QString marks = DestinationPlanner::sanitize(decomposed);
    // 80 letters with their marks are 160 QChars. That is more than 100, so the limit of 100
    // characters cannot be counting QChars.
    EXPECT_EQ(marks.size(), 160);
    EXPECT_EQ(marks.back(), QChar(0x0301));
}

TEST(DestinationPlanner, SuggestedRunName)
{
    const QDateTime june = QDateTime(QDate(2024, 6, 15), QTime(9, 5), Qt::LocalTime);
    EXPECT_EQ(DestinationPlanner::suggestedRunName("Sommerfest", june), "Tavelin – Sommerfest");
    // A slash cleans to "-", which is still a name. The date stands in only when nothing is left,
    // as with blanks, an empty text or "..".
    EXPECT_EQ(DestinationPlanner::suggestedRunName("/", june), "Tavelin – -");
    EXPECT_EQ(DestinationPlanner::suggestedRunName("   ", june), "Tavelin – 2024-06-15 09-05");
    EXPECT_EQ(DestinationPlanner::suggestedRunName("", june), "Tavelin – 2024-06-15 09-05");
    EXPECT_EQ(DestinationPlanner::suggestedRunName("..", june), "Tavelin – 2024-06-15 09-05");
}

TEST(DestinationPlanner, UniqueRunFolderSkipsEverythingThatIsTaken)
{
    ScratchDir dir;
    dir.mkdir("Shoot");
    dir.mkdir("Shoot 2");
    // Numbering starts at 2 for the second folder, so with "Shoot" and "Shoot 2" taken the next
    // free name is "Shoot 3".
    EXPECT_EQ(DestinationPlanner::uniqueRunFolder(dir.path(), "Shoot"), dir.file("Shoot 3"));

    dir.write("Plain");  // a file counts
    EXPECT_EQ(DestinationPlanner::uniqueRunFolder(dir.path(), "Plain"), dir.file("Plain 2"));

    // A dangling link counts too: creating the folder there would fail later.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.file("Dangling")).constData()), 0);
    // A test for existence that follows links would find nothing behind this one and call the name
    // free.
    EXPECT_EQ(DestinationPlanner::uniqueRunFolder(dir.path(), "Dangling"), dir.file("Dangling 2"));

    // The name is cleaned before it is joined to the base, so the slash does not open a second
    // folder level.
    EXPECT_EQ(DestinationPlanner::uniqueRunFolder(dir.path(), " a/b "), dir.file("a-b"));

    const QString dated = DestinationPlanner::uniqueRunFolder(dir.path(), "   ");
    // The date is that of the moment of the call, so only the fixed text and the century can be
    // compared.
    EXPECT_TRUE(dated.startsWith(dir.path() + "/Tavelin – 20")) << dated.toStdString();

    // A probe that reports the first names taken.
    const auto probe = [](const QString& path) { return !path.endsWith(" 4"); };
    // The probe answers true for a taken path and replaces the look at the disk, so "/base" need
    // not exist. "X", "X 2" and "X 3" count as taken.
    EXPECT_EQ(DestinationPlanner::uniqueRunFolder("/base", "X", probe), "/base/X 4");
}

TEST(DestinationPlanner, RelativeDirectoryLayout)
{
    struct Case {
        const char* what;
        PhotoFormatGroup format;
        std::optional<PhotoDecision> decision;
        QDateTime captured;
        QString event;
        QString category;
        bool groupByDate;
        QString expected;
    };
    const QDateTime june = QDateTime(QDate(2024, 6, 15), QTime(12, 0), Qt::LocalTime);
    const QDateTime january = QDateTime(QDate(2024, 1, 3), QTime(12, 0), Qt::LocalTime);
    // 23:30 UTC on New Year's Eve is already January in Berlin (TZ is fixed by the test run).
    const QDateTime newYear = QDateTime(QDate(2023, 12, 31), QTime(23, 30), Qt::UTC);
    // The year must be padded to four digits as the month is to two, giving 0001/0001-01.
    const QDateTime distantPast = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    // The levels are format, event, year, month, decision and category, in that order, and a level
    // without a value is left out. An undecided photo therefore has no decision folder. Event and
    // category are cleaned as single names: "A/B" stays one level, and ".." vanishes instead of
    // leading to the parent folder.
    const Case cases[] = {
        {"bare keep", PhotoFormatGroup::jpeg, PhotoDecision::keep, june, "", "", false, "JPEG/Behalten"},
        {"everything", PhotoFormatGroup::raw, PhotoDecision::maybe, june, "Sommerfest", "Details", true,
         "RAW/Sommerfest/2024/2024-06/Prüfen/Details"},
        {"undecided other", PhotoFormatGroup::other, std::nullopt, june, "", "", false, "Andere"},
        {"blank event", PhotoFormatGroup::jpeg, PhotoDecision::del, june, "   ", "", false, "JPEG/Aussortiert"},
        {"category one level", PhotoFormatGroup::jpeg, PhotoDecision::keep, june, "", "A/B", false, "JPEG/Behalten/A-B"},
        {"padded month", PhotoFormatGroup::jpeg, std::nullopt, january, "", "", true, "JPEG/2024/2024-01"},
        {"local time zone", PhotoFormatGroup::jpeg, std::nullopt, newYear, "", "", true, "JPEG/2024/2024-01"},
        {"distant past", PhotoFormatGroup::jpeg, std::nullopt, distantPast, "", "", true, "JPEG/0001/0001-01"},
        {"dotted event", PhotoFormatGroup::jpeg, std::nullopt, june, "..", "..", false, "JPEG"},
    };
    for (const Case& c : cases) {
        PhotoItem p;
        p.formatGroup = c.format;
        p.decision = c.decision;
        p.captureDate = c.captured;
        p.category = c.category;
        SortOptions options;
        options.eventName = c.event;
        options.groupByDate = c.groupByDate;
        EXPECT_EQ(DestinationPlanner::relativeDirectory(p, options), c.expected) << c.what;
    }
}
