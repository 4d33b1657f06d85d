/*
 * Holds the vocabulary's words, colours, symbols and keys against tables written out here, one for
 * each kind of value. In the decision and mode tests the C++ term is compared with its table row
 * first, and what VocabularyObject returns for the view model's number is then compared with that
 * C++ term, so both sides hang on one set of expected values. Each table is also checked against
 * the core's list of values, which makes an added value without a row fail instead of going
 * untested.
 */
#include "UiTestSupport.h"
#include "controller/ReviewRules.h"
#include "controller/TavelinViewModel.h"
#include "ui/design/SymbolImages.h"
#include "ui/design/Vocabulary.h"
#include "support/CaseRows.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <iterator>

using namespace tavelin;

namespace {

// The glyph is UTF-8 text, so it is compared through QString::fromUtf8. The direction is a unit
// step in screen coordinates, where y grows downwards: up is {0, -1}.
struct ArrowKey {
    const char* glyph;
    Qt::Key key;
    QPoint direction;
};
// The left arrow has no entry, so a term showing it would match nothing here and stop the decision
// test at its null check.
const ArrowKey arrowKeys[] = {
    {"↑", Qt::Key_Up, {0, -1}},
    {"→", Qt::Key_Right, {1, 0}},
    {"↓", Qt::Key_Down, {0, 1}},
};

// Spells the expected pairing out by hand, so that the review's key rule is compared with
// something other than itself.
ReviewRules::ArrowKeyAction actionOf(PhotoDecision decision)
{
    switch (decision) {
    case PhotoDecision::keep: return ReviewRules::ArrowKeyAction::keep;
    case PhotoDecision::maybe: return ReviewRules::ArrowKeyAction::maybe;
    case PhotoDecision::del: return ReviewRules::ArrowKeyAction::del;
    }
    // Reached only by a value without a case above. A new decision would then be expected to give
    // pass, and the check fails once its key does anything else.
    return ReviewRules::ArrowKeyAction::pass;
}

}  // namespace

TEST(Vocabulary, EachDecisionReadsTheSameInCppAndQmlAndShowsTheKeyThatDecidesIt)
{
    struct Row {
        PhotoDecision decision;
        // The label names the state and the action the command. They differ only for del:
        // "Aussortiert" against "Aussortieren".
        const char* label;
        const char* action;
        QColor color, ink;
    };
    const Row rows[] = {
        {PhotoDecision::keep, "Behalten", "Behalten", QColor(0x2E, 0xAD, 0x91), QColor(0x05, 0x26, 0x21)},
        {PhotoDecision::maybe, "Vielleicht", "Vielleicht", QColor(0xD1, 0x87, 0x29), QColor(0x3D, 0x21, 0x03)},
        {PhotoDecision::del, "Aussortiert", "Aussortieren", QColor(0xD6, 0x4F, 0x61), QColor(Qt::white)},
    };
    VocabularyObject qml;
    // A set drops duplicates, so two decisions sharing a name leave it one short of the count
    // compared after the loop.
    QSet<QString> names;
    // Walks the core's kinds, not the rows: a kind added without its row (or its key) here fails.
    for (const PhotoDecision decision : allPhotoDecisions) {
        const auto found =
            std::find_if(std::begin(rows), std::end(rows), [decision](const Row& r) { return r.decision == decision; });
        // Has to stop the test here, because the next line dereferences the iterator.
        ASSERT_NE(found, std::end(rows)) << "no row for " << toRaw(decision).toStdString();
        const Row& row = *found;
        SCOPED_TRACE(row.label);
        const Vocabulary::DecisionTerm& term = Vocabulary::decision(row.decision);
        EXPECT_EQ(term.label, QString::fromUtf8(row.label));
        EXPECT_EQ(term.action, QString::fromUtf8(row.action));
        // Each channel may be off by 1, which allows for rounding in how a colour is stored.
        EXPECT_TRUE(test::colorNear(term.color, row.color, 1));
        EXPECT_TRUE(test::colorNear(term.ink, row.ink, 1));
        // Every symbol the screens draw for it exists, or the chip would show an empty circle.
        EXPECT_TRUE(SymbolImages::contains(term.symbol)) << term.symbol.toStdString();
        EXPECT_TRUE(SymbolImages::contains(term.feedbackSymbol)) << term.feedbackSymbol.toStdString();
        names.insert(term.name);

        // The key written on the dock is the one the review takes for this decision, and the
        // overlay leaves in that key's direction.
        const ArrowKey* shown = nullptr;
        for (const ArrowKey& key : arrowKeys)
            if (term.key == QString::fromUtf8(key.glyph))
                shown = &key;
        // A null pointer here means the term's key is none of the listed glyphs; the lines below
        // dereference it.
        ASSERT_NE(shown, nullptr) << term.key.toStdString();
        EXPECT_EQ(ReviewRules::arrowKeyAction({shown->key}, true, true), actionOf(row.decision));
        EXPECT_EQ(term.direction, shown->direction);

        // QML asks with the view model's enumeration and gets the same row.
        const DecisionTermValue value = qml.decisionTerm(int(TavelinViewModel::qmlDecision(row.decision)));
        // Compared exactly and with the C++ term, not the row: the tolerance above is only for the
        // written-out colours.
        EXPECT_EQ(value.label(), term.label);
        EXPECT_EQ(value.color(), term.color);
        EXPECT_EQ(value.key(), term.key);
    }
    EXPECT_EQ(names.size(), qsizetype(allPhotoDecisions.size()));
}

TEST(Vocabulary, NoDecisionIsOpenAndAValueOutsideTheEnumerationIsReported)
{
    VocabularyObject qml;
    const DecisionTermValue undecided = qml.decisionTerm(int(TavelinViewModel::qmlDecision(std::nullopt)));
    EXPECT_EQ(undecided.label(), QStringLiteral("Offen"));
    EXPECT_FALSE(undecided.color().isValid());
    EXPECT_TRUE(undecided.symbol().isEmpty());
    EXPECT_TRUE(undecided.key().isEmpty());

    // Starts after the undecided lookup on purpose: a warning from that valid request is not
    // captured here and so cannot hide in the count below.
    test::WarningCapture warnings;
    // The first number after the last case is the nearest one outside.
    for (const int wrong : {int(allPhotoDecisions.size()), -2}) {
        const DecisionTermValue value = qml.decisionTerm(wrong);
        EXPECT_TRUE(value.label().isEmpty()) << wrong;
        EXPECT_FALSE(value.color().isValid()) << wrong;
    }
    // For modes -1 already counts as outside, while the decision loop above tries -2 instead.
    for (const int wrong : {-1, int(allSortOperationModes.size())})
        EXPECT_FALSE(qml.modeTerm(wrong).accent().isValid()) << wrong;
    // Two wrong decisions and two wrong modes make four: one warning for each lookup, and none
    // from reading the returned value's fields.
    EXPECT_EQ(warnings.messages().size(), 4);
}

TEST(Vocabulary, EveryModeIsNamedDescribedAndDrawn)
{
    struct Row {
        SortOperationMode mode;
        TavelinViewModel::OperationMode qml;
        QColor accent;
    };
    const Row rows[] = {
        {SortOperationMode::safeCopy, TavelinViewModel::OperationMode::SafeCopy, QColor(0x2E, 0xAD, 0x91)},
        {SortOperationMode::moveOriginals, TavelinViewModel::OperationMode::MoveOriginals, QColor(0x5C, 0x4F, 0xE0)},
        {SortOperationMode::organizeAndTrash, TavelinViewModel::OperationMode::OrganizeAndTrash,
         QColor(0xD6, 0x4F, 0x61)},
    };
    // The loop below walks the rows, so a mode missing from the table would be skipped silently
    // without this check.
    ASSERT_EQ(test::valuesWithoutRow(allSortOperationModes, rows, &Row::mode), QStringList())
        << "modes without their row";
    VocabularyObject qml;
    QSet<QString> names, titles, shortTitles, descriptions;
    for (const Row& row : rows) {
        const Vocabulary::ModeTerm& term = Vocabulary::mode(row.mode);
        SCOPED_TRACE(term.name.toStdString());
        EXPECT_TRUE(test::colorNear(term.accent, row.accent, 1));
        EXPECT_TRUE(SymbolImages::contains(term.symbol)) << term.symbol.toStdString();
        names.insert(term.name);
        titles.insert(term.title);
        shortTitles.insert(term.shortTitle);
        descriptions.insert(term.description);
        const ModeTermValue value = qml.modeTerm(int(row.qml));
        EXPECT_EQ(value.title(), term.title);
        EXPECT_EQ(value.description(), term.description);
        EXPECT_EQ(value.accent(), term.accent);
    }
    // Every mode has words of its own: a copied row would leave two modes reading alike.
    for (const QSet<QString>* column : {&names, &titles, &shortTitles, &descriptions}) {
        // Three rows must give three different texts; one repeated text would leave 2.
        EXPECT_EQ(column->size(), 3);
        // The size alone would miss a single empty text, since it counts as one more distinct
        // value.
        EXPECT_FALSE(column->contains(QString()));
    }
}

// The lists the screens repeat over hold every value once, in the enumeration's order, so a kind
// or a choice added to the enumeration reaches every chip, badge, button and setup choice.
TEST(Vocabulary, TheScreensListsHoldEveryDecisionAndVerificationOnce)
{
    QVariantList decisions;
    for (const PhotoDecision decision : allPhotoDecisions)
        decisions.append(int(TavelinViewModel::qmlDecision(decision)));
    // List equality covers length and order as well, so a repeated or swapped decision fails.
    EXPECT_EQ(VocabularyObject::decisions(), decisions);

    struct Row {
        VerificationMode mode;
        TavelinViewModel::Verification qml;
        const char* title;
    };
    const Row rows[] = {
        {VerificationMode::fileSize, TavelinViewModel::Verification::FileSize, "Dateigröße (schnell)"},
        {VerificationMode::sha256, TavelinViewModel::Verification::Sha256, "SHA-256 (gründlich, langsamer)"},
    };
    ASSERT_EQ(test::valuesWithoutRow(allVerificationModes, rows, &Row::mode), QStringList())
        << "verification modes without their row";
    for (const Row& row : rows) {
        const Vocabulary::VerificationTerm& term = Vocabulary::verification(row.mode);
        EXPECT_EQ(term.name, toRaw(row.mode));
        EXPECT_EQ(term.title, QString::fromUtf8(row.title));
        // The mirror and the core must share their numbers, for instance fileSize with FileSize,
        // or a plain cast between them would pick another mode.
        EXPECT_EQ(int(row.qml), int(row.mode));
    }
}
