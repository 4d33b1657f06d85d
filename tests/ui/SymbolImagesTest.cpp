/*
 * Checks that symbol names lead to icons that can be seen and carry the requested colour. The
 * first two tests render straight through SymbolImages and count pixels by alpha and colour, since
 * an image that is not null may still be blank or wrongly tinted. The last one goes through
 * IconProvider and the QML SymbolIcon, where an unknown name must end in a warning and not in a
 * failed component.
 */
#include "UiTestSupport.h"
#include "ui/design/SymbolImages.h"
#include "ui/design/TavelinTheme.h"
#include "ui/design/Vocabulary.h"

#include <QFile>
#include <QQmlComponent>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tavelin;

TEST(SymbolImages, EveryTableRowAndEveryPresentedSymbolHasAnIcon)
{
    for (const SymbolImages::Entry& entry : SymbolImages::table()) {
        const QString symbol = QString::fromLatin1(entry.symbol);
        // An entry may come without a resource path; the file check is then skipped, but render()
        // must still give an image.
        if (const auto path = SymbolImages::resourcePath(symbol)) {
            EXPECT_TRUE(QFile::exists(*path)) << entry.symbol << " → " << path->toStdString();
        }
        const QImage image = SymbolImages::render(symbol, Qt::black, QStringLiteral("regular"), {24, 24});
        EXPECT_FALSE(image.isNull()) << entry.symbol;
        // At scale 1 beside a callout text (12 pixels) every icon still leaves a visible shape: the
        // rasteriser drops marks that are too small, like dots drawn as zero-length strokes.
        const QImage small = SymbolImages::render(symbol, Qt::black, QStringLiteral("regular"), {12, 12})
                                 .convertToFormat(QImage::Format_ARGB32);
        // Only pixels of at least a quarter opacity (alpha 64 of 255) count as ink, so a faint
        // antialiased haze does not pass for a shape.
        int inked = 0;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                inked += small.pixelColor(x, y).alpha() >= 64;
        EXPECT_GE(inked, 6) << entry.symbol;
    }
    for (const SortOperationMode mode :
         {SortOperationMode::safeCopy, SortOperationMode::moveOriginals, SortOperationMode::organizeAndTrash})
        EXPECT_TRUE(SymbolImages::contains(Vocabulary::mode(mode).symbol)) << int(mode);
    // A name outside the table must be refused, or the checks above would also pass with a
    // contains() that accepts everything.
    EXPECT_FALSE(SymbolImages::contains(QStringLiteral("checkmark.seal")));
}

TEST(SymbolImages, IconsAreDrawnInTheirColourNeverInBlack)
{
    // QtSvg ignores currentColor and would draw every Tabler icon black.
    const QColor aqua = TavelinTheme::aqua();
    for (const char* symbol : {"checkmark", "photo.fill", "trash.circle.fill"}) {
        const QImage image =
            SymbolImages::render(QString::fromLatin1(symbol), aqua, QStringLiteral("bold"), {60, 60})
                .convertToFormat(QImage::Format_ARGB32);
        // The tint is compared on fully opaque pixels only, and dark ones count from alpha 33 up,
        // so nearly transparent edge pixels cannot fail the test.
        int opaqueAqua = 0, dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255 && test::colorNear(pixel, aqua))
                    ++opaqueAqua;
                if (pixel.alpha() > 32 && pixel.red() + pixel.green() + pixel.blue() < 60)
                    ++dark;
            }
        EXPECT_GT(opaqueAqua, 20) << symbol;
        EXPECT_EQ(dark, 0) << symbol;
    }
}

TEST(SymbolImages, UnknownNameIsReportedAndTheProviderRendersTheRequestedPixels)
{
    // The scene is declared first because the component and the icon further down use its engine
    // and have to be destroyed before it.
    test::QmlScene scene(R"(
        Item {
            width: 200; height: 100
            SymbolIcon { objectName: "known"; name: "checkmark"; size: 30; color: TavelinTheme.aqua }
        })");
    IconProvider provider;
    QSize size;
    // QML gives a provider the id without the scheme and provider name; this direct call has to
    // cut that front part off the URL itself.
    const QImage image = provider.requestImage(
        SymbolImages::source(QStringLiteral("checkmark"), Qt::red, QStringLiteral("bold")).toString().mid(13), &size,
        {60, 60});
    EXPECT_EQ(image.size(), QSize(60, 60));
    EXPECT_EQ(size, QSize(60, 60));

    // Capturing starts after the scene is up, so its messages cannot disturb the count of exactly
    // one warning.
    test::WarningCapture warnings;
    QQmlComponent unknown(&scene.engine());
    unknown.setData("import Tavelin\nSymbolIcon { name: \"no.such.symbol\" }", QUrl(QStringLiteral("qrc:/tests/Unknown.qml")));
    std::unique_ptr<QObject> icon(unknown.create());
    ASSERT_TRUE(icon);
    // An empty source means the unknown name never turns into an image request.
    EXPECT_TRUE(icon->property("source").toUrl().isEmpty());
    ASSERT_EQ(warnings.messages().size(), 1) << warnings.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.messages().constFirst().contains(QStringLiteral("no.such.symbol")));
}
