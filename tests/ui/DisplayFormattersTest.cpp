/*
 * Checks the German texts shown for durations, transfer speeds, byte counts, volume names and
 * folder paths. Most tests run a table of inputs through the static functions of DisplayFormatters
 * and compare whole strings, so decimal comma, unit and separator all count. One test takes the
 * route of QML instead: it hands ByteFormatterObject variant maps and expects texts of the same
 * form. The tests share no state and need no order.
 */
#include "ui/design/ByteFormatterObject.h"
#include "ui/design/DisplayFormatters.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavelin;

TEST(DisplayFormatters, RemainingTimeShowsAtMostTwoUnitsWithoutZerosOrFractions)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Rounding comes before the split into units, so a value can carry upwards: 59.6 becomes 60
    // seconds and thus one minute. From an hour on, the nearest full minute counts: 7229 seconds
    // are 120.48 minutes and show no minutes, 7230 are 120.5 and show one.
    const Case cases[] = {
        {0, "0 Sek."},
        {59.4, "59 Sek."},
        {59.6, "1 Min."},
        {60, "1 Min."},
        {125, "2 Min., 5 Sek."},
        {3599.6, "1 Std."},
        {3725, "1 Std., 2 Min."},
        {7200, "2 Std."},
        {7229, "2 Std."},
        {7230, "2 Std., 1 Min."},
        {7170, "2 Std."},  // 59,5 minutes round up into the next hour
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayFormatters::remainingTime(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(DisplayFormatters, SpeedAndRemainingTime)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        double bytesPerSecond;
        qint64 completed;
        qint64 total;
        const char* text;
    };
    // The first row leaves 750,000,000 bytes at 12,500,000 per second, which is 60 seconds. At
    // 1e30 the speed stops at the largest qint64, about 9223372 TB. In the last row total minus
    // completed would not fit a qint64, so the difference must not be taken in that type.
    const Case cases[] = {
        {12'500'000, 250'000'000, 1'000'000'000, "12,5 MB/s · noch ca. 1 Min."},
        {1500.9, 0, 0, "1,5 KB/s · noch ca. 0 Sek."},  // truncated to 1500, not rounded
        {1000, 0, 7'200'000, "1 KB/s · noch ca. 2 Std."},
        {1000, 5000, 1000, "1 KB/s · noch ca. 0 Sek."},  // more completed than planned
        {0, 0, 1000, "0 KB/s"},
        {-1, 0, 1000, "0 KB/s"},
        // Values no producer delivers: shown as no speed, never undefined arithmetic.
        {std::nan(""), 0, 1000, "0 KB/s"},
        {std::numeric_limits<double>::infinity(), 0, 1000, "0 KB/s"},
        {-std::numeric_limits<double>::infinity(), 0, 1000, "0 KB/s"},
        {1e30, 0, 1000, "9223372 TB/s · noch ca. 0 Sek."},
        {1, 0, kMax, "1 KB/s"},  // about 3·10^11 years: no remaining time
        {1, std::numeric_limits<qint64>::min(), kMax, "1 KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayFormatters::speedAndETA(c.bytesPerSecond, c.completed, c.total),
                  QString::fromUtf8(c.text))
            << c.bytesPerSecond << " " << c.completed << " " << c.total;
}

TEST(DisplayFormatters, ProgressAndVolumeNames)
{
    EXPECT_EQ(DisplayFormatters::progress(0, 0), QStringLiteral("0 KB / 0 KB"));
    // Any count above zero shows at least 1 KB, so 512 bytes don't look like nothing; only a true
    // zero gives 0 KB.
    EXPECT_EQ(DisplayFormatters::progress(512, 2'500'000), QStringLiteral("1 KB / 2,5 MB"));

    // Neither the ids nor the names are in alphabetical order, so the check below fails if the
    // names come back sorted instead of in the order given.
    const std::vector<SourceVolumeSummary> volumes{
        {QStringLiteral("b"), QStringLiteral("Zeta"), QStringLiteral("exfat"), false, true},
        {QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("ext4"), true, false},
        {QStringLiteral("c"), QStringLiteral("Mitte"), QStringLiteral("nfs4"), false, false},
    };
    EXPECT_EQ(DisplayFormatters::sourceVolumeNames(volumes),
              (QStringList{QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Mitte")}));
    EXPECT_TRUE(DisplayFormatters::sourceVolumeNames({}).isEmpty());
}

TEST(DisplayFormatters, QmlFormReadsRecordsByFieldName)
{
    ByteFormatterObject formatter;
    const QVariantMap progress{{QStringLiteral("completedBytes"), 250'000'000},
                               {QStringLiteral("totalBytes"), 1'000'000'000},
                               {QStringLiteral("bytesPerSecond"), 12'500'000.0}};
    EXPECT_EQ(formatter.progress(progress), QStringLiteral("250 MB / 1 GB"));
    EXPECT_EQ(formatter.speedAndETA(progress), QStringLiteral("12,5 MB/s · noch ca. 1 Min."));
    EXPECT_EQ(formatter.format(1499), QStringLiteral("1,5 KB"));
    EXPECT_EQ(formatter.format(-5), QStringLiteral("0 KB"));
    // The map holds nothing but the name, so the other fields of a volume may be absent.
    EXPECT_EQ(formatter.sourceVolumeNames(QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("SD")}}}),
              QStringList{QStringLiteral("SD")});
}

TEST(DisplayFormatters, AFolderPathIsShownWithoutItsClosingSlash)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/media/karte/Sicherheitsablage/ABC/"), QStringLiteral("/media/karte/Sicherheitsablage/ABC")},
        {QStringLiteral("/media/karte"), QStringLiteral("/media/karte")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    // The root is the one path that keeps its slash, as nothing would be left without it.
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(DisplayFormatters::folderPath(path), shown);
}
