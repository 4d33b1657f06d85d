// The review screen's derived texts and the top bar's timeline width, and the state object that
// publishes them for the view model's current motif.
#include "ui/review/DockTexts.h"
#include "ui/review/ReviewScreenState.h"
#include "ui/review/ReviewTexts.h"

#include "support/TestSupport.h"
#include "support/controller/ControllerFakes.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

using namespace tavelin;

// The index counts from 0 and the text from 1, so index 0 of 10 reads "1 von 10". An index past
// the end stops at the count: 12 of 10 reads "10 von 10". With a count of 0 the lower bound of 1
// wins over that cap, which gives "1 von 0".
TEST(ReviewTexts, CounterAndOpenCount)
{
    struct Row {
        qint64 index, count;
        const char* text;
    };
    const Row rows[] = {
        {0, 10, "Motiv 1 von 10"}, {9, 10, "Motiv 10 von 10"}, {12, 10, "Motiv 10 von 10"},
        {0, 0, "Motiv 1 von 0"},   {1233, 5000, "Motiv 1234 von 5000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReviewTexts::counterText(row.index, row.count), QString::fromUtf8(row.text));
    EXPECT_EQ(ReviewTexts::openCountText(3), QStringLiteral("Noch 3 offen"));
    // Five digits show that the number goes in without a grouping separator; 1234 and 5000 in the
    // table above do the same for the counter.
    EXPECT_EQ(ReviewTexts::openCountText(12345), QStringLiteral("Noch 12345 offen"));
}

TEST(ReviewTexts, FileNameScopeAndSize)
{
    EXPECT_EQ(ReviewTexts::fileName(QStringLiteral("/p/Urlaub/Tag 2/IMG_0001.JPG")), QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(ReviewTexts::fileName(QString()), QString());
    // Two members is the one tested count that reads as the pair. 0, 1 and 3 share the single-file
    // title, so 3 guards against a check written as "more than one".
    EXPECT_EQ(ReviewTexts::scopeTitle(2), QStringLiteral("JPEG + RAW"));
    EXPECT_EQ(ReviewTexts::scopeTitle(1), QStringLiteral("1 Datei"));
    EXPECT_EQ(ReviewTexts::scopeTitle(0), QStringLiteral("1 Datei"));
    EXPECT_EQ(ReviewTexts::scopeTitle(3), QStringLiteral("1 Datei"));
    // Compares two calls instead of a fixed string: a negative size must read like an empty file,
    // whatever wording the formatter chooses for zero.
    EXPECT_EQ(ReviewTexts::sizeText(0), ReviewTexts::sizeText(-5));
}

// The free width is inner minus others minus spacings, less 16 for two spacers of at least 8. 1500
// leaves 764 and is cut to 500; 1100 leaves 364 and is used as it is; 900 leaves 164 and is raised
// to 240.
TEST(ReviewTexts, TheTimelineTakesTheFreeWidthBetween240And500)
{
    EXPECT_DOUBLE_EQ(ReviewTexts::timelineWidth(1500, 600, 120), 500);
    EXPECT_DOUBLE_EQ(ReviewTexts::timelineWidth(1100, 600, 120), 364);
    EXPECT_DOUBLE_EQ(ReviewTexts::timelineWidth(900, 600, 120), 240);
}

TEST(ReviewTexts, TheSpacersShareWhatTheTimelineLeaves)
{
    struct Row {
        double inner, others, spacings, spacer;
    };
    // Each spacer gets half of what remains beside the timeline, but at least 8. For 1500 that is
    // (1500 - 720 - 500) / 2 = 140, for 1100 it is (380 - 364) / 2 = 8. For 900 the half would be
    // -30, so the minimum applies.
    const Row rows[] = {
        {1500, 600, 120, 140},  // the timeline stops at 500: the rest goes to the spacers
        {1100, 600, 120, 8},    // the timeline takes the free width: the spacers keep their minimum
        {900, 600, 120, 8},     // too narrow even for the shortest timeline
        {200, 600, 120, 8},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(ReviewTexts::spacerWidth(row.inner, row.others, row.spacings), row.spacer)
            << row.inner << " " << row.others << " " << row.spacings;
        // The row never gets wider than the bar while there is room for the shortest timeline.
        const double used = row.others + row.spacings +
                            ReviewTexts::timelineWidth(row.inner, row.others, row.spacings) +
                            2 * ReviewTexts::spacerWidth(row.inner, row.others, row.spacings);
        // 240 + 16 is the shortest timeline plus two minimum spacers. From there on the parts must
        // add up exactly to the bar. Below it the minimums win: at 900 they need 720 + 240 + 16 =
        // 976, so the sum is not checked.
        if (row.inner - row.others - row.spacings >= 240 + 16) {
            EXPECT_DOUBLE_EQ(used, row.inner);
        }
    }
    // The last slot: the element it shows, never narrower than 120.
    EXPECT_DOUBLE_EQ(ReviewTexts::auditSlotWidth(true, 134, 82), 134);
    // The flag picks the first width when true and the second when false, and the floor of 120
    // applies afterwards. Here 90 is picked and raised to 120, although the unused 200 is wider.
    EXPECT_DOUBLE_EQ(ReviewTexts::auditSlotWidth(true, 90, 200), 120);
    EXPECT_DOUBLE_EQ(ReviewTexts::auditSlotWidth(false, 134, 82), 120);
    EXPECT_DOUBLE_EQ(ReviewTexts::auditSlotWidth(false, 134, 150), 150);
}

TEST(ReviewTexts, InspectorNoteAndDockWording)
{
    struct Row {
        qint64 members;
        const char* note;
    };
    // One wording serves every count, 0 and 1 included, so no singular form is chosen.
    const Row rows[] = {
        {0, "0 Datei(en) erhalten dieselbe Entscheidung."},
        {1, "1 Datei(en) erhalten dieselbe Entscheidung."},
        {2, "2 Datei(en) erhalten dieselbe Entscheidung."},
        {12345, "12345 Datei(en) erhalten dieselbe Entscheidung."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReviewTexts::sameDecisionText(row.members), QString::fromUtf8(row.note));

    EXPECT_EQ(ReviewTexts::dockHelp(QStringLiteral("Aussortieren"), QStringLiteral("↓")),
              QStringLiteral("Aussortieren · Taste ↓"));
    EXPECT_EQ(ReviewTexts::dockAccessibleName(QStringLiteral("Behalten"), true),
              QStringLiteral("Behalten, aktuelle Entscheidung"));
    EXPECT_EQ(ReviewTexts::dockAccessibleName(QStringLiteral("Behalten"), false), QStringLiteral("Behalten"));

    // The dock shows every decision kind once, discarding first.
    std::array dock = ReviewTexts::dockDecisions;
    // Has to run before the sort below, which loses the display order. The array is a copy, so the
    // constant itself keeps its order for the loop further down.
    EXPECT_EQ(dock.front(), PhotoDecision::del);
    std::sort(dock.begin(), dock.end());
    // Once sorted, the copy equals the full list only if no decision is missing and none appears
    // twice. This relies on allPhotoDecisions being in ascending enum order.
    EXPECT_EQ(dock, allPhotoDecisions);
    // Built from the unsorted constant, so the list for QML must match in order as well as in
    // content. The values are the view model's QML enum as plain integers.
    QVariantList values;
    for (const PhotoDecision decision : ReviewTexts::dockDecisions)
        values.append(int(TavelinViewModel::qmlDecision(decision)));
    EXPECT_EQ(DockTexts::decisions(), values);
}

TEST(ReviewScreenState, PublishesTheCurrentMotifsTexts)
{
    // Declaration order matters here: locals are destroyed in reverse, so the state goes before
    // the view model it points to, and the view model before the fakes it was built from.
    test::FakeServices fakes;
    fakes.store->autoRelease = true;
    // The two IMG_1 files differ only in extension and format group and are expected to form one
    // motif. IMG_2.DNG stands alone, so three files give two motifs.
    PhotoItem jpeg = test::photoItem(QStringLiteral("/p/Urlaub/IMG_1.JPG"), QStringLiteral("IMG_1.JPG"));
    jpeg.fileSize = 4'000'000;
    jpeg.formatGroup = PhotoFormatGroup::jpeg;
    PhotoItem raw = test::photoItem(QStringLiteral("/p/Urlaub/IMG_1.DNG"), QStringLiteral("IMG_1.DNG"));
    raw.fileSize = 20'000'000;
    raw.formatGroup = PhotoFormatGroup::raw;
    PhotoItem single = test::photoItem(QStringLiteral("/p/Urlaub/IMG_2.DNG"), QStringLiteral("IMG_2.DNG"));
    single.fileSize = 1000;
    single.formatGroup = PhotoFormatGroup::raw;
    fakes.folders->insert(QStringLiteral("/p/Urlaub"), {jpeg, raw, single});
    TavelinViewModel viewModel(fakes.services());
    ReviewScreenState state;
    state.setViewModel(&viewModel);
    // With a view model set but no folder loaded, the texts already have their values for an empty
    // list.
    EXPECT_FALSE(state.hasMotif());
    EXPECT_EQ(state.counterText(), QStringLiteral("Motiv 1 von 0"));
    EXPECT_EQ(state.scopeTitle(), QStringLiteral("1 Datei"));

    viewModel.load(QStringLiteral("/p/Urlaub"));
    EXPECT_TRUE(test::waitFor([&] { return viewModel.route() != AppRoute::scanning; })) << "never came: viewModel.route() != AppRoute::scanning";
    viewModel.chooseFormatReview(FormatReviewChoice::both);
    viewModel.selectOperationMode(SortOperationMode::moveOriginals);
    viewModel.startReviewing();
    // The checks below read the current motif, so the test stops here if the review did not start
    // or the files were grouped differently.
    ASSERT_EQ(viewModel.route(), AppRoute::reviewing);
    ASSERT_EQ(viewModel.reviewGroups().size(), 2);

    EXPECT_TRUE(state.hasPhoto());
    EXPECT_EQ(state.fileName(), QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(state.scopeTitle(), QStringLiteral("JPEG + RAW"));
    EXPECT_EQ(state.sizeText(), ReviewTexts::sizeText(24'000'000));  // the motif's total
    EXPECT_EQ(state.photoSizeText(), ReviewTexts::sizeText(4'000'000));  // the preview file alone
    // The path is relative to the loaded folder /p/Urlaub, which leaves just the file name.
    EXPECT_EQ(state.photoRelativePath(), QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(state.memberCount(), 2);
    EXPECT_EQ(state.sameDecisionText(), QStringLiteral("2 Datei(en) erhalten dieselbe Entscheidung."));
    EXPECT_EQ(state.counterText(), QStringLiteral("Motiv 1 von 2"));
    EXPECT_EQ(state.openCountText(), QStringLiteral("Noch 2 offen"));
    EXPECT_EQ(state.modeTitle(), QStringLiteral("Verschieben"));

    // Sets a category on the first motif only. It is read back at once, and its absence is checked
    // after moving on to the second motif.
    viewModel.updateCurrentCategory(QStringLiteral("Hochzeit"));
    EXPECT_EQ(state.photoCategory(), QStringLiteral("Hochzeit"));

    test::openGate(viewModel);
    viewModel.classify(PhotoDecision::keep);
    // The commit finishes asynchronously, and the next motif is expected only after it. The
    // assertion ends the test on a timeout, since everything below would still read the first
    // motif.
    ASSERT_TRUE(test::waitFor([&] { return !viewModel.isCommittingDecision(); }));
    EXPECT_EQ(state.fileName(), QStringLiteral("IMG_2.DNG"));
    EXPECT_EQ(state.scopeTitle(), QStringLiteral("1 Datei"));
    EXPECT_EQ(state.photoCategory(), QString());  // nothing carried over
    // The two figures move separately: the counter follows the position, now the second of two,
    // while the open count falls from 2 to 1 because one motif has been decided.
    EXPECT_EQ(state.counterText(), QStringLiteral("Motiv 2 von 2"));
    EXPECT_EQ(state.openCountText(), QStringLiteral("Noch 1 offen"));
}
