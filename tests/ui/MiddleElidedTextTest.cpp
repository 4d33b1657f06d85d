// Middle elision over several lines: what is kept, that the result fits, and that it always ends.
#include "UiTestSupport.h"
#include "ui/design/TextElision.h"
#include "ui/shell/UiSetup.h"

#include <QFont>

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::QmlScene;

namespace {

const QString kEllipsis = QStringLiteral("…");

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
        if (!c.elided) {
            EXPECT_EQ(result, c.text);
            continue;
        }
        EXPECT_EQ(result.count(kEllipsis), 1) << result.toStdString();
        // It uses the room it has: one more character of the original would not fit.
        const qsizetype kept = result.size() - 1;
        const QString oneMore = c.text.left((kept + 2) / 2) + kEllipsis + c.text.right(kept + 1 - (kept + 2) / 2);
        EXPECT_GT(wrappedLineCount(oneMore, font, c.width), c.maxLines) << oneMore.toStdString();
    }
}

TEST(MiddleElidedText, EndsWhenNotEvenOneGlyphFitsTheWidth)
{
    const QFont font = pinnedFont();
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
    ASSERT_EQ(result.count(kEllipsis), 1);
    const QStringList halves = result.split(kEllipsis);
    for (const QString& half : halves)
        EXPECT_EQ(half.size() % 2, 0) << half.toStdString();
    EXPECT_FALSE(halves.at(1).startsWith(QChar(0x0308)));
}

TEST(MiddleElidedText, ComponentShowsAtMostItsLinesWithoutCuttingAnything)
{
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
    ASSERT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(QString()), path);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/')) || lines[i].endsWith(QLatin1Char(' ')))
            << lines[i].toStdString();
    // One word wider than the line is the only one cut.
    EXPECT_GT(wrappedLineCount(QString(60, QLatin1Char('A')), font, 120), 1);
}
