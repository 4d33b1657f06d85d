// A failing check names our enumerations' values: the printers every test file gets
// (tests/support/QtPrinters.h) reach the core's values, the UI's and the view model's QML mirrors,
// where GoogleTest alone would print a scoped enumeration as its raw bytes.
#include "controller/TavelinViewModel.h"
#include "execution/trash/TrashModel.h"
#include "ui/audit/ReviewAuditRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tavelin;

TEST(ValuePrinters, NameEachEnumerationValueWhereGoogleTestWouldPrintBytes)
{
    // A stored value by its raw name and number, also inside a container or an optional.
    EXPECT_EQ(testing::PrintToString(PhotoDecision::del), "delete (2)");
    EXPECT_EQ(testing::PrintToString(SortOperationMode::organizeAndTrash), "organizeAndTrash (2)");
    EXPECT_EQ(testing::PrintToString(VerificationMode::sha256), "sha256 (1)");
    EXPECT_EQ(testing::PrintToString(AppRoute::trashStaging), "trashStaging (5)");
    EXPECT_EQ(testing::PrintToString(ReviewAuditFilter::maybe), "maybe (2)");
    EXPECT_EQ(testing::PrintToString(std::optional<PhotoDecision>(PhotoDecision::keep)), "(keep (0))");
    EXPECT_EQ(testing::PrintToString(std::vector{PhotoDecision::maybe, PhotoDecision::del}),
              "{ maybe (1), delete (2) }");
    // A number that is no case says so.
    EXPECT_EQ(testing::PrintToString(PhotoDecision(7)), "(no case) (7)");
    // A QML mirror by its key; any other of our enumerations by its number at least.
    EXPECT_EQ(testing::PrintToString(TavelinViewModel::Route::Completed), "Completed (8)");
    EXPECT_EQ(testing::PrintToString(TrashTransactionError::Kind::receiptInvalid), "case 10");
}
