// Middle elision over several lines: what is kept, that the result fits, and that it always ends.
#include "UiTestSupport.h"
#include "ui/design/TextElision.h"
#include "ui/shell/UiSetup.h"

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::QmlScene;

namespace {

const QString kEllipsis = QStringLiteral("…");

// The bundled fonts are loaded before the QFont is built, so that the family name can resolve to a
// bundled face. The size is given in pixels, not points, because the widths in these tests are
// pixels too and must not shift with the screen's DPI.
QFont pinnedFont()
{
    UiSetup::loadBundledFonts();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(10);
    return font;
}

// A path of 300 characters whose last folder is short enough to survive a two-line elision.
QString longPath()
{
    QString path = QStringLiteral("/media/karte");
    for (int i = 0; path.size() < 300; ++i)
        path += QStringLiteral("/Ordner-%1").arg(i);
    // The loop stops at 302 characters: 12 for the start, ten folders of 9 and twenty of 10.
    // Cutting at 292 removes exactly "/Ordner-29", and the 8 characters of "/Letzter" bring the
    // total back to 300.
    return path.left(300 - 8) + QStringLiteral("/Letzter");
}

}  // namespace

TEST(MiddleElidedText, KeepsBeginningAndEndAndFitsTheLines)
{
    const QFont font = pinnedFont();
    struct Case {
        const char* name;
        QString text;
        qreal width;
        int maxLines;
        bool elided;
        QString head;
        QString tail;
    };
    const QString path = longPath();
    ASSERT_EQ(path.size(), 300);
    // In the last row the single Z is character 201 and the only one that is not an A, so finding
    // "AZ" shows that the tail was taken from the true end of the text.
    const Case cases[] = {
        {"short text", QStringLiteral("/media/karte"), 200, 2, false, QStringLiteral("/media/karte"), {}},
        {"long path in two lines", path, 200, 2, true, QStringLiteral("/media/karte"), QStringLiteral("/Letzter")},
        {"long path in one line", path, 200, 1, true, QStringLiteral("/media"), QStringLiteral("Letzter")},
        {"one token wider than the line", QString(200, QLatin1Char('A')) + QStringLiteral("Z"), 60, 2, true,
         QStringLiteral("AAA"), QStringLiteral("AZ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = elideMiddleToLines(c.text, font, c.width, c.maxLines);
        EXPECT_TRUE(result.startsWith(c.head)) << result.toStdString();
        EXPECT_TRUE(result.endsWith(c.tail)) << result.toStdString();
        EXPECT_LE(wrappedLineCount(result, font, c.width), c.maxLines);
        // Text that fits has to come back unchanged. The check for one more character makes no
        // sense for it, since nothing was left out.
        if (!c.elided) {
            EXPECT_EQ(result, c.text);
            continue;
        }
        EXPECT_EQ(result.count(kEllipsis), 1) << result.toStdString();
        // It uses the room it has: one more character of the original would not fit.
        const qsizetype kept = result.size() - 1;
        // Rebuilds the elision with one more original character, the head taking the larger half
        // when the count is odd. With 9 kept, head and tail get 5 each; with 10 kept, they get 6
        // and 5.
        const QString oneMore = c.text.left((kept + 2) / 2) + kEllipsis + c.text.right(kept + 1 - (kept + 2) / 2);
        EXPECT_GT(wrappedLineCount(oneMore, font, c.width), c.maxLines) << oneMore.toStdString();
    }
}

TEST(MiddleElidedText, EndsWhenNotEvenOneGlyphFitsTheWidth)
{
    const QFont font = pinnedFont();
    // One width is positive but too narrow, one is zero and one negative. The same value goes to
    // wrappedLineCount below, so the counting has to cope with such widths as well as the elision.
    for (const qreal width : {2.0, 0.0, -5.0}) {
        SCOPED_TRACE(width);
        const QString result = elideMiddleToLines(longPath(), font, width, 2);
        EXPECT_EQ(result.count(kEllipsis), 1);
        EXPECT_LE(wrappedLineCount(result, font, width), 2);
    }
}

TEST(MiddleElidedText, NeverSplitsACharacterWrittenAsLetterAndMark)
{
    // "ü" as "u" and a combining diaeresis, as cards formatted elsewhere often store names.
    const QString decomposed = QString(QStringLiteral("u\u0308")).repeated(150);
    const QString result = elideMiddleToLines(decomposed, pinnedFont(), 80, 2);
    // Exactly one ellipsis means that the split yields two parts, which the access to halves.at(1)
    // relies on.
    ASSERT_EQ(result.count(kEllipsis), 1);
    const QStringList halves = result.split(kEllipsis);
    // Each visible character is two UTF-16 units, so a cut between characters leaves an even
    // length on both sides, while a cut inside a pair leaves an odd one.
    for (const QString& half : halves)
        EXPECT_EQ(half.size() % 2, 0) << half.toStdString();
    EXPECT_FALSE(halves.at(1).startsWith(QChar(0x0308)));
}

TEST(MiddleElidedText, ComponentShowsAtMostItsLinesWithoutCuttingAnything)
{
    // The path is pasted into a QML string literal without escaping. That works because longPath()
    // yields only letters, digits, slashes and hyphens; a quote or backslash would break the
    // source.
    QmlScene scene(QByteArrayLiteral(R"(
        Column {
            width: 200
            MiddleElidedText { objectName: "long"; width: 200; font.pixelSize: 10; maximumLines: 2; fullText: ")")
                       + longPath().toUtf8() + R"(" }
            MiddleElidedText { objectName: "short"; width: 200; font.pixelSize: 10; fullText: "/media/karte" }
        })",
                   {240, 200});
    QQuickItem* longText = scene.find(QStringLiteral("long"));
    const QString shown = longText->property("text").toString();
    EXPECT_TRUE(longText->property("elided").toBool());
    EXPECT_EQ(shown.count(kEllipsis), 1);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/media/karte"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/Letzter"))) << shown.toStdString();
    // Together with the check on "truncated", this shows that the item's own layout agrees with
    // the elision: both lines are used, and Text had nothing left to drop.
    EXPECT_EQ(longText->property("lineCount").toInt(), 2);
    EXPECT_FALSE(longText->property("truncated").toBool()) << "Qt cut the elided text further";

    QQuickItem* shortText = scene.find(QStringLiteral("short"));
    EXPECT_FALSE(shortText->property("elided").toBool());
    EXPECT_EQ(shortText->property("text").toString(), QStringLiteral("/media/karte"));
    EXPECT_EQ(shortText->property("lineCount").toInt(), 1);
}

TEST(MiddleElidedText, PathsWrapAtSeparatorsAndBlanksNeverInsideAWord)
{
    const QFont font = pinnedFont();
    const QString path = QStringLiteral("/home/anna/Bilder/Fotos von Freunden und Nachbarn/Sicherheitsablage");
    const QStringList lines = wrappedLines(path, font, 120);
    // With a single line the loop below would have no line ending to check and would pass without
    // testing anything.
    ASSERT_GT(lines.size(), 1);
    // Slashes and blanks stay at the end of the line they close, so joining the lines without a
    // separator must give back the path exactly.
    EXPECT_EQ(lines.join(QString()), path);
    // The last line is left out because it ends where the path ends, here with
    // "Sicherheitsablage", not at a break.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/')) || lines[i].endsWith(QLatin1Char(' ')))
            << lines[i].toStdString();
    // One word wider than the line is the only one cut.
    EXPECT_GT(wrappedLineCount(QString(60, QLatin1Char('A')), font, 120), 1);
}

TEST(MiddleElidedText, APathBreaksAfterASlashBeforeAnyHyphen)
{
    const QFont font = pinnedFont();
    const QFontMetricsF metrics(font);
    // Widths are measured from the text that should just fit, which puts the break at a known
    // character without fixed pixel numbers. The extra pixel keeps rounding from pushing that text
    // onto the next line.
    const auto widthOf = [&](const QString& text) { return metrics.horizontalAdvance(text) + 1; };
    // A session's safety folder: the identifier is the name a reader looks for.
    const QString folder = QStringLiteral("/home/anna/Bilder/Tavelin – Urlaub/Sicherheitsablage/");
    const QString id = QStringLiteral("a3c1f9e2-b7d4-cc8e-a1f0-d2e3b4c5a6f7");
    struct Case {
        const char* name;
        QString text;
        qreal width;
        QStringList lines;
    };
    // In the first row, 14 characters of the identifier reach "a3c1f9e2-b7d4-", so a hyphen break
    // would fit, yet the line must end at the slash before it. In the second, "Reise-Nord-" would
    // fit too but moves down whole, because the last slash that fits follows "DCIM".
    const Case cases[] = {
        {"an identifier after the last slash", folder + id, widthOf(folder + id.left(14)), {folder, id}},
        {"the last slash that fits", QStringLiteral("/media/karte/DCIM/Reise-Nord-Ost/IMG.JPG"),
         widthOf(QStringLiteral("/media/karte/DCIM/Reise-Nord-")),
         {QStringLiteral("/media/karte/DCIM/"), QStringLiteral("Reise-Nord-Ost/IMG.JPG")}},
        {"one line when it fits", folder + id, widthOf(folder + id), {folder + id}},
        {"no slash to break after: the ordinary break", QStringLiteral("Sehr-langer-Ordner-Name"),
         widthOf(QStringLiteral("Sehr-langer-Ordner-")), {QStringLiteral("Sehr-langer-Ordner-"), QStringLiteral("Name")}},
        {"the leading slash alone is no line", QStringLiteral("/Sehr-langer-Ordner-Name"),
         widthOf(QStringLiteral("/Sehr-langer-Ordner-")),
         {QStringLiteral("/Sehr-langer-Ordner-"), QStringLiteral("Name")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathLines(c.text, font, c.width), c.lines);
    }
    // The ordinary wrapping of the first case splits the identifier, which is what the path lines avoid.
    ASSERT_NE(wrappedLines(folder + id, font, widthOf(folder + id.left(14))).constFirst(), folder);
}

// Two steps are tested in turn: elidePathToLines decides which characters remain, then
// withPathLineBreaks marks a slash break with a line separator. Both get the same font, width and
// line limit, since the second lays out what the first made fit.
TEST(MiddleElidedText, APathIsShownWithItsBreaksOrWholeOrShortenedBetweenSlashes)
{
    const QFont font = pinnedFont();
    const QFontMetricsF metrics(font);
    const QChar separator(QChar::LineSeparator);
    const QString folder = QStringLiteral("/home/anna/Bilder/Tavelin – Urlaub/Sicherheitsablage/");
    const QString id = QStringLiteral("a3c1f9e2-b7d4-cc8e-a1f0-d2e3b4c5a6f7");
    const qreal splitsTheId = metrics.horizontalAdvance(folder + id.left(14)) + 1;
    // A hyphenated name after one short folder: breaking after that folder would cost a third line,
    // so the ordinary wrapping, which keeps the whole path in two, stays.
    const QString hyphens = QStringLiteral("/ab/") + QStringLiteral("Aaaa-").repeated(11) + QStringLiteral("Aa");
    const qreal sixSegments = metrics.horizontalAdvance(QStringLiteral("/ab/") + QStringLiteral("Aaaa-").repeated(6)) + 1;
    // These two asserts secure the premise of the third row: two lines by ordinary wrapping, more
    // than two by slashes. If a font change upset that, the row would no longer test the choice
    // between them.
    ASSERT_EQ(wrappedLineCount(hyphens, font, sixSegments), 2);
    ASSERT_GT(pathLines(hyphens, font, sixSegments).size(), 2);

    struct Case {
        const char* name;
        QString text;
        qreal width;
        int maxLines;
        QString shown;  // what the text item gets
    };
    const Case cases[] = {
        {"broken after the slash", folder + id, splitsTheId, 2, folder + separator + id},
        {"fits in one line", folder + id, 2000, 2, folder + id},
        {"the slash would cost a line the path does not have", hyphens, sixSegments, 2, hyphens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString kept = elidePathToLines(c.text, font, c.width, c.maxLines);
        // No row is shortened, so any difference between the rows comes from the line breaks
        // alone.
        EXPECT_EQ(kept, c.text);
        EXPECT_EQ(withPathLineBreaks(kept, font, c.width, c.maxLines), c.shown);
    }

    // Too long for two lines: shortened in the middle, and the lines still end after a slash.
    const QString path = longPath();
    const QString kept = elidePathToLines(path, font, 200, 2);
    ASSERT_EQ(kept.count(kEllipsis), 1);
    EXPECT_TRUE(kept.startsWith(QStringLiteral("/media/karte"))) << kept.toStdString();
    EXPECT_TRUE(kept.endsWith(QStringLiteral("/Letzter"))) << kept.toStdString();
    const QStringList lines = withPathLineBreaks(kept, font, 200, 2).split(separator);
    // Two parts mean that a separator really was inserted; without one the split would return the
    // whole text as a single entry.
    ASSERT_EQ(lines.size(), 2) << kept.toStdString();
    EXPECT_TRUE(lines.constFirst().endsWith(QLatin1Char('/'))) << lines.constFirst().toStdString();
    // The separator is added between characters and replaces none, so removing it restores the
    // elided path.
    EXPECT_EQ(lines.join(QString()), kept);
}

TEST(MiddleElidedText, APathComponentShowsTheIdentifierWholeOnItsOwnLine)
{
    const QString folder = QStringLiteral("/home/anna/Bilder/Tavelin – Urlaub/Sicherheitsablage/");
    const QString id = QStringLiteral("a3c1f9e2-b7d4-cc8e-a1f0-d2e3b4c5a6f7");
    // No width is set here. It is assigned after loading, once the font the item really uses can
    // be measured, so the component also has to lay out again when its width changes.
    QmlScene scene(QByteArrayLiteral(R"(
        MiddleElidedText { objectName: "path"; font.pixelSize: 10; maximumLines: 2; pathBreaks: true; fullText: ")") +
                       (folder + id).toUtf8() + R"(" })",
                   {600, 200});
    QQuickItem* item = scene.find(QStringLiteral("path"));
    const QFont font = item->property("font").value<QFont>();
    item->setWidth(QFontMetricsF(font).horizontalAdvance(folder + id.left(14)) + 1);
    // Confirms at the item's actual width that ordinary wrapping would not stop after the folder.
    // Otherwise the expected result could appear without pathBreaks having any effect.
    ASSERT_NE(wrappedLines(folder + id, font, item->width()).constFirst(), folder);
    // The breaks are visible only in the child that draws the text, so the test reaches for it
    // directly and depends on it being the sole child item.
    ASSERT_EQ(item->childItems().size(), 1);
    QQuickItem* label = item->childItems().constFirst();
    EXPECT_EQ(label->property("text").toString().split(QChar(QChar::LineSeparator)), (QStringList{folder, id}));
    EXPECT_EQ(item->property("lineCount").toInt(), 2);
    // The item's own text stays free of line separators, unlike the label's, so a reader of this
    // property gets the path as it was given.
    EXPECT_EQ(item->property("text").toString(), folder + id);
    EXPECT_FALSE(item->property("elided").toBool());
    EXPECT_FALSE(item->property("truncated").toBool());
}
