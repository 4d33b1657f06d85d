#include "platform/AssignIfChanged.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace tavelin;

// Every notifying setter emits exactly when this returns true, so it must report a change only
// for a new value, store it then, and leave the caller's own value alone.
TEST(AssignIfChanged, StoresAndReportsOnlyARealChange)
{
    std::optional<QString> field;
    EXPECT_FALSE(assignIfChanged(field, std::optional<QString>()));
    EXPECT_FALSE(field.has_value());

    const std::optional<QString> text = QStringLiteral("Behalten");
    EXPECT_TRUE(assignIfChanged(field, text));
    EXPECT_EQ(field, text);
    EXPECT_EQ(text, QStringLiteral("Behalten"));  // copied from an lvalue, not moved away
    EXPECT_FALSE(assignIfChanged(field, std::optional<QString>(QStringLiteral("Behalten"))));

    EXPECT_TRUE(assignIfChanged(field, std::nullopt));
    EXPECT_FALSE(field.has_value());

    qint64 count = 0;
    EXPECT_FALSE(assignIfChanged(count, 0));  // another type that compares equal
    EXPECT_TRUE(assignIfChanged(count, 3));
    EXPECT_EQ(count, 3);

    double nan = std::nan("");
    EXPECT_TRUE(assignIfChanged(nan, std::nan("")));  // as `==` has it: a NaN is never unchanged
}
