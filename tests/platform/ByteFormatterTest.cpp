/*
 * Compares two ways of writing byte counts as German text, each against a table of exact strings.
 * Both use steps of 1000 and a decimal comma; they differ for small and negative numbers.
 */
#include "platform/ByteFormatter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavelin;

TEST(ByteFormatter, WritesDecimalUnitsWithThreeSignificantDigitsAndADecimalComma)
{
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // Trailing zeros go after rounding: 44,023,414,784 is 44.0 at three digits and reads "44 GB".
    // A negative count keeps its sign here.
    const Case cases[] = {
        {0, "0 Byte"},
        {1, "1 Byte"},
        {999, "999 Byte"},
        {1000, "1 KB"},
        {1500, "1,5 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},          // rounds up into the next unit, never "1000 KB"
        {1'073'741'824, "1,07 GB"},  // 1 GiB
        {1'153'433'600, "1,15 GB"},
        {1'178'599'424, "1,18 GB"},
        {1'100'000'000, "1,1 GB"},
        {2'000'000'000, "2 GB"},
        {2'147'483'648, "2,15 GB"},
        {12'345'678'901, "12,3 GB"},
        {120'000'000'000, "120 GB"},
        {44'023'414'784, "44 GB"},
        {5'000'000'000'000, "5 TB"},
        {-1'500, "-1,5 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteFormatter::fileBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(ByteFormatter, FileSizesAreWrittenInKilobytesAndAboveAndNeverReadZeroForContent)
{
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // Negative sizes read "0 KB"; the smallest qint64 is included because its positive counterpart
    // does not fit the type. Beyond 999 TB the number is rounded to a whole and may exceed three
    // digits: 123456.789 gives 123457.
    const Case cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},  // a file with content never reads 0
        {999, "1 KB"},
        {1000, "1 KB"},
        {1499, "1,5 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // the rounding carries into the next unit
        {1'500'000'000, "1,5 GB"},
        {1'073'741'824, "1,07 GB"},
        {1'000'000'000'000'000, "1000 TB"},  // no unit above TB
        {123'456'789'000'000'000, "123457 TB"},
        {std::numeric_limits<qint64>::max(), "9223372 TB"},
        {-1, "0 KB"},
        {std::numeric_limits<qint64>::min(), "0 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteFormatter::fileSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}
