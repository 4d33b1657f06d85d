// The rules of the start and setup screens, without a window.
#include "ui/flow/FlowScreenRules.h"
#include "ui/design/Vocabulary.h"

#include "support/CaseRows.h"

#include <QVariant>

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::FlowScreenRules;

TEST(FlowScreenRules, AvailableChoicesOfferThePairFirstAndRawWhenNothingWasFound)
{
    using C = FormatReviewChoice;
    struct Case {
        qint64 jpeg;
        qint64 raw;
        QList<C> expected;
    };
    // Both formats present offer three choices with the pair in front; a single format offers only
    // itself. With nothing found the list still holds RAW, so it is not empty in any row.
    const Case cases[] = {
        {3, 2, {C::both, C::jpeg, C::raw}},
        {5, 0, {C::jpeg}},
        {0, 4, {C::raw}},
        {0, 0, {C::raw}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(availableChoices(c.jpeg, c.raw), c.expected) << c.jpeg << " JPEG, " << c.raw << " RAW";
}

TEST(FlowScreenRules, WelcomeHeadlineFollowsTheWidthBetween42And61)
{
    // Between the limits the size is 4.7 percent of the width: 1240 gives 58.28. The neighbouring
    // widths pin down where each limit takes over: 893 would give 41.971 and is raised to 42,
    // while 1298 would give 61.006 and is lowered to 61.
    const std::pair<qreal, qreal> cases[] = {
        {800, 42}, {893, 42}, {894, 42.018}, {1240, 58.28}, {1297, 60.959}, {1298, 61}, {1600, 61},
    };
    for (const auto& [width, size] : cases)
        EXPECT_NEAR(welcomeHeadlineSize(width), size, 0.001) << width;
}

TEST(FlowScreenRules, SummaryNamesTheSourceAndWhereItLies)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* location;
    };
    // A closing slash must not produce an empty name, so both spellings of the DCIM path give the
    // same result. A folder directly below the root lies in "/". The empty path and the root
    // itself have no last component, so they get the general name and no location.
    const Case cases[] = {
        {"/media/karte/DCIM", "DCIM", "/media/karte"},
        {"/media/karte/DCIM/", "DCIM", "/media/karte"},
        {"/Fotos", "Fotos", "/"},
        {"/home/anna/Bilder/Urlaub 2024", "Urlaub 2024", "/home/anna/Bilder"},
        {"", "Fotoordner", ""},
        {"/", "Fotoordner", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(sourceFolderName(QString::fromUtf8(c.folder)), QString::fromUtf8(c.name));
        EXPECT_EQ(sourceFolderLocation(QString::fromUtf8(c.folder)), QString::fromUtf8(c.location));
    }
    // The badge is the sum of the two counts, written without a thousands separator.
    EXPECT_EQ(countBadge(1234, 1234), QStringLiteral("2468"));
    EXPECT_EQ(countBadge(0, 7), QStringLiteral("7"));
    EXPECT_EQ(destinationBaseText({}), QStringLiteral("Noch nicht gewählt"));
    EXPECT_EQ(destinationBaseText(QStringLiteral("/home/anna/Bilder")), QStringLiteral("/home/anna/Bilder"));
}

// The cards lock exactly what the mode policy refuses: in this build organize-and-trash, with a
// policy that opens it none.
TEST(FlowScreenRules, OnlyTheOrganizeAndTrashCardIsLockedAndAnAbsentChoiceSelectsNothing)
{
    struct Row {
        SortOperationMode mode;
        const char* title;
    };
    const Row rows[] = {
        {SortOperationMode::safeCopy, "Sicher kopieren"},
        {SortOperationMode::moveOriginals, "Originale verschieben"},
        {SortOperationMode::organizeAndTrash, "Aufräumen & Papierkorb"},
    };
    // Stops the test if a mode has no row, because the loop below dereferences what rowFor finds.
    // A newly added mode therefore needs a row here first.
    ASSERT_EQ(test::valuesWithoutRow(allSortOperationModes, rows, &Row::mode), QStringList())
        << "modes without their row";
    for (const ModePolicy& policy : {ModePolicy{}, ModePolicy{true}}) {
        SCOPED_TRACE(policy.allowOrganizeAndTrash ? "opened" : "this build");
        const QList<CardPresentation> cards = modeCards(policy);
        // The loop pairs cards and modes by index, so the sizes must agree before it starts; the
        // cards also have to keep the order of allSortOperationModes.
        ASSERT_EQ(cards.size(), qsizetype(allSortOperationModes.size()));
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const CardPresentation& card = cards[i];
            const SortOperationMode mode = allSortOperationModes[size_t(i)];
            SCOPED_TRACE(card.name.toStdString());
            EXPECT_EQ(card.value, int(mode));
            EXPECT_EQ(card.title, QString::fromUtf8(test::rowFor(rows, &Row::mode, mode)->title));
            // Worked out from the mode and the flag alone, so the card and policy.allows() are
            // each held against an expectation of their own.
            const bool locked = mode == SortOperationMode::organizeAndTrash && !policy.allowOrganizeAndTrash;
            EXPECT_EQ(card.enabled, !locked);
            EXPECT_EQ(card.enabled, policy.allows(mode));
            EXPECT_DOUBLE_EQ(card.opacity, locked ? 0.42 : 1.0);
            // The notice must appear on a locked card and on no other, so opening the mode has to
            // change the detail text along with the opacity.
            if (locked)
                EXPECT_EQ(card.detail, QStringLiteral("Für diese Testgruppe vorübergehend gesperrt"));
            else
                EXPECT_NE(card.detail, QStringLiteral("Für diese Testgruppe vorübergehend gesperrt"));
        }
    }

    // An invalid QVariant converts to the integer 0, which is also a possible card value.
    // Comparing only the converted numbers would mark a card as selected before the user has
    // chosen anything.
    EXPECT_FALSE(isSelected(QVariant(), 0));
    EXPECT_TRUE(isSelected(QVariant(1), 1));
    EXPECT_FALSE(isSelected(QVariant(1), 0));
}

TEST(FlowScreenRules, TheVerificationChoicesAreEveryModeWithItsVocabularyTitle)
{
    const QList<CardPresentation> choices = verificationChoices();
    // Checked before the loop, which uses the index of a choice to look up its mode.
    ASSERT_EQ(size_t(choices.size()), allVerificationModes.size());
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const VerificationMode mode = allVerificationModes[size_t(i)];
        EXPECT_EQ(choices[i].value, int(mode));
        // Name and title are compared with the Vocabulary entry rather than with literals, so
        // rewording an entry needs no change here, while a text kept separately for the cards
        // would fail.
        EXPECT_EQ(choices[i].name, Vocabulary::verification(mode).name);
        EXPECT_EQ(choices[i].title, Vocabulary::verification(mode).title);
    }
}
