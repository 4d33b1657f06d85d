#include "platform/FinderOrder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavelin;

// Runs under both LANG=C.UTF-8 and de_DE.UTF-8 (see tests/CMakeLists.txt); a default collator
// under the C locale would put IMG_10 before IMG_2.
TEST(FinderOrder, NumericRunsCaseAndUmlauts)
{
    struct Case {
        QStringList input;
        QStringList expected;
    };
    const Case cases[] = {
        {{"IMG_10.JPG", "IMG_2.JPG", "img_3.jpg"}, {"IMG_2.JPG", "img_3.jpg", "IMG_10.JPG"}},
        {{"Zebra", "Äpfel_1", "Apfel_2"}, {"Äpfel_1", "Apfel_2", "Zebra"}},
        {{"Tag 2/b.jpg", "Tag 10/a.jpg", "Tag 1/c.jpg"}, {"Tag 1/c.jpg", "Tag 2/b.jpg", "Tag 10/a.jpg"}},
    };
    for (const Case& c : cases) {
        QStringList names = c.input;
        FinderOrder::sort(names);
        EXPECT_EQ(names, c.expected) << c.input.join(',').toStdString();
    }
}

TEST(FinderOrder, NamesEqualButForCaseStillHaveOneOrder)
{
    QStringList forward{"img_1.jpg", "IMG_1.JPG"};
    QStringList backward{"IMG_1.JPG", "img_1.jpg"};
    FinderOrder::sort(forward);
    FinderOrder::sort(backward);
    EXPECT_EQ(forward, backward);
    EXPECT_NE(FinderOrder::compare("img_1.jpg", "IMG_1.JPG"), 0);
    EXPECT_EQ(FinderOrder::compare("a", "a"), 0);
    // Antisymmetric, or sorting would be undefined.
    EXPECT_EQ(FinderOrder::compare("img_1.jpg", "IMG_1.JPG") < 0, FinderOrder::compare("IMG_1.JPG", "img_1.jpg") > 0);
}
