// The audit window's rules by table: the decision filter, which motifs a search and a filter let
// through (the saving motif included), and the texts of a row, a badge and the footer.
#include "ui/audit/ReviewAuditRules.h"

#include "support/CaseRows.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::ReviewAudit;

namespace {

ReviewGroup group(const QString& id, QStringList members)
{
    return ReviewGroup{id, members, members.first()};
}

// Six motifs: a keep, a maybe pair, an undecided one, a pair whose files disagree, a delete with a
// blank in its name, and a keep written with a decomposed umlaut.
struct Fixture {
    QList<ReviewGroup> groups{
        group("G1", {"/p/a.jpg"}),
        group("G2", {"/p/b.JPG", "/p/b.NEF"}),
        group("G3", {"/p/c.jpg"}),
        group("G4", {"/p/d.jpg", "/p/d.nef"}),
        group("G5", {"/p/e f.jpg"}),
        group("G6", {QStringLiteral("/p/Mu\u0308ller.jpg")}),
    };
    QList<std::optional<PhotoDecision>> decisions{PhotoDecision::keep, PhotoDecision::maybe, std::nullopt,
                                                  std::nullopt, PhotoDecision::del, PhotoDecision::keep};

    QStringList visible(const QString& search, ReviewAuditFilter filter, const QString& pending = {}) const
    {
        const auto names = searchNames(groups);
        const auto indices = visibleGroupIndices(
            groups, &names, [this](int i) { return decisions[i]; }, search, filter, pending);
        QStringList ids;
        for (int i : indices)
            ids.append(groups[i].id);
        return ids;
    }
};

}  // namespace

TEST(ReviewAuditFilterTest, RawValuesTitlesAndMatches)
{
    // One row per filter, looked up by the filter: its raw name, its title, the decisions whose
    // motifs it shows (std::nullopt: undecided), and where the arrow keys step from it, stopping
    // at either end.
    using F = ReviewAuditFilter;
    using D = PhotoDecision;
    struct Row {
        F filter;
        const char* raw;
        const char* title;
        QList<std::optional<D>> shows;
        F previous, next;
    };
    const Row rows[] = {
        {F::all, "all", "Alle", {D::keep, D::maybe, D::del, std::nullopt}, F::all, F::keep},
        {F::keep, "keep", "Behalten", {D::keep}, F::all, F::maybe},
        {F::maybe, "maybe", "Vielleicht", {D::maybe}, F::keep, F::del},
        {F::del, "delete", "Aussortiert", {D::del}, F::maybe, F::del},
    };
    ASSERT_EQ(test::valuesWithoutRow(allReviewAuditFilters, rows, &Row::filter), QStringList())
        << "filters without their row";
    // Every decision kind and none: a kind added later is asked of every filter.
    QList<std::optional<D>> decisions(allPhotoDecisions.begin(), allPhotoDecisions.end());
    decisions.append(std::nullopt);
    for (const F filter : allReviewAuditFilters) {
        const Row& row = *test::rowFor(rows, &Row::filter, filter);
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(toRaw(filter), QLatin1String(row.raw));
        EXPECT_EQ(fromRaw<F>(QString::fromLatin1(row.raw)), filter);
        EXPECT_EQ(title(filter), QString::fromUtf8(row.title));
        EXPECT_EQ(neighbourFilter(filter, -1), row.previous);
        EXPECT_EQ(neighbourFilter(filter, 1), row.next);
        for (const std::optional<D>& decision : decisions)
            EXPECT_EQ(matches(filter, decision), row.shows.contains(decision))
                << (decision ? toRaw(*decision).toStdString() : "undecided");
    }
    for (const char* raw : {"All", "", "Keep"})
        EXPECT_EQ(fromRaw<F>(QString::fromLatin1(raw)), std::nullopt) << raw;
}

TEST(ReviewAuditVisibleGroupsTest, SearchThenPendingThenFilter)
{
    const Fixture fixture;
    struct Case {
        const char* search;
        ReviewAuditFilter filter;
        const char* pending;
        QStringList expected;
    };
    const Case cases[] = {
        {"", ReviewAuditFilter::all, "", {"G1", "G2", "G3", "G4", "G5", "G6"}},
        {"", ReviewAuditFilter::keep, "", {"G1", "G6"}},
        {"", ReviewAuditFilter::maybe, "", {"G2"}},
        {"", ReviewAuditFilter::del, "", {"G5"}},  // the pair whose files disagree is hidden
        {"nef", ReviewAuditFilter::all, "", {"G2", "G4"}},  // the RAW partner's name counts
        {"B.j", ReviewAuditFilter::all, "", {"G2"}},
        {" ", ReviewAuditFilter::all, "", {"G1", "G2", "G3", "G4", "G5", "G6"}},  // blanks around it are no text
        {"   ", ReviewAuditFilter::keep, "", {"G1", "G6"}},
        {" B.j  ", ReviewAuditFilter::all, "", {"G2"}},
        {"e f", ReviewAuditFilter::all, "", {"G5"}},  // a blank within it is
        {" e f ", ReviewAuditFilter::all, "", {"G5"}},
        {"müller", ReviewAuditFilter::all, "", {"G6"}},  // composed query, decomposed name
        {"MÜLLER", ReviewAuditFilter::all, "", {"G6"}},
        {"", ReviewAuditFilter::keep, "G2", {"G1", "G2", "G6"}},  // the saving motif stays
        {"zzz", ReviewAuditFilter::all, "G2", {}},  // but not past a search it fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.search) + "|" + toRaw(c.filter).toStdString() + "|" + c.pending);
        EXPECT_EQ(fixture.visible(QString::fromUtf8(c.search), c.filter, QString::fromLatin1(c.pending)), c.expected);
    }
    // Without precomputed names the search folds them itself.
    const auto indices = visibleGroupIndices(
        fixture.groups, nullptr, [&](int i) { return fixture.decisions[i]; }, QStringLiteral("NEF"),
        ReviewAuditFilter::all, QString());
    EXPECT_EQ(indices, QList<int>({1, 3}));
}

TEST(ReviewAuditTextsTest, RowBadgeAndFooterTexts)
{
    auto photo = [](const QString& path, PhotoFormatGroup format) {
        PhotoItem item;
        item.sourceURL = path;
        item.formatGroup = format;
        return std::optional<PhotoItem>(item);
    };
    struct Row {
        ReviewGroup group;
        std::optional<PhotoItem> photo;
        const char* name;
        const char* format;
        const char* count;
        const char* members;
    };
    const Row rows[] = {
        {group("a", {"/p/a.jpg"}), photo("/p/a.jpg", PhotoFormatGroup::jpeg), "a.jpg", "JPEG", "1 Datei", ""},
        {group("r", {"/p/r.nef"}), photo("/p/r.nef", PhotoFormatGroup::raw), "r.nef", "RAW", "1 Datei", ""},
        {group("o", {"/p/o.tif"}), photo("/p/o.tif", PhotoFormatGroup::other), "o.tif", "Andere", "1 Datei", ""},
        {group("b", {"/p/b.JPG", "/p/b.NEF"}), photo("/p/b.JPG", PhotoFormatGroup::jpeg), "b.JPG", "JPEG + RAW",
         "2 Dateien", "b.JPG \u00b7 b.NEF"},
        {group("x", {"/p/x.jpg"}), std::nullopt, "x.jpg", "Foto", "1 Datei", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group.id.toStdString());
        EXPECT_EQ(fileName(row.group, row.photo), QString::fromUtf8(row.name));
        EXPECT_EQ(formatTitle(row.group, row.photo), QString::fromUtf8(row.format));
        EXPECT_EQ(fileCountText(row.group.memberURLs.size()), QString::fromUtf8(row.count));
        EXPECT_EQ(memberLine(row.group), QString::fromUtf8(row.members));
    }
    EXPECT_EQ(thumbnailName(group("b", {"/p/b.JPG", "/p/b.NEF"})), QStringLiteral("Vorschau b.JPG"));
    EXPECT_EQ(decisionButtonName(PhotoDecision::keep, true), QStringLiteral("Behalten, ausgewählt"));
    EXPECT_EQ(decisionButtonName(PhotoDecision::keep, false), QStringLiteral("Behalten"));
    EXPECT_EQ(countBadgeName(PhotoDecision::del, 0), QStringLiteral("Aussortiert: 0"));
    EXPECT_EQ(footerSummary(1, 1), QStringLiteral("1 Motive \u00b7 1 Dateien"));
    EXPECT_EQ(footerSummary(40, 50), QStringLiteral("40 Motive \u00b7 50 Dateien"));
}

TEST(ReviewAuditVisibleGroupsTest, TypingOnScansOnlyTheEarlierMatchesDeletingReusesThemAndBothFindWhatAFullSearchFinds)
{
    const QList<ReviewGroup> groups{
        group("G1", {"/p/IMG_0012.JPG", "/p/IMG_0012.NEF"}),
        group("G2", {"/p/IMG_0120.jpg"}),
        group("G3", {"/p/img_0200.jpg"}),
        group("G4", {QStringLiteral("/p/caf\u00e9.jpg")}),
        group("G5", {"/p/Fete 1.jpg"}),
        group("G6", {"/p/e1.jpg"}),
    };
    const auto names = searchNames(groups);
    AuditSearch search(names);
    // The texts in the order typed; scanned: 6 every motif, fewer the earlier matches only, 0 none.
    struct Step {
        const char* text;
        QList<int> expected;
        qsizetype scanned;
    };
    const Step steps[] = {
        {"1", {0, 1, 4, 5}, 6},
        {"12", {0, 1}, 4},  // typed on: only what "1" found
        {"120", {1}, 2},
        {"12", {0, 1}, 0},  // a character deleted: the result of "12" again
        {"1", {0, 1, 4, 5}, 0},
        {"", {0, 1, 2, 3, 4, 5}, 0},
        {"0", {0, 1, 2}, 6},
        {"2", {0, 1, 2}, 6},  // a new text, not typed on from "0"
        {"e", {0, 4, 5}, 6},  // the RAW partner's ".NEF" too
        {"et", {4}, 3},
        {"e\u0301", {3}, 6},  // the accent makes "e" another letter: it does not narrow "e"
        {"E\u0301", {3}, 0},  // the same text once folded
        {"G 1", {}, 6},
        {"g 1", {}, 0},
        {"  ", {0, 1, 2, 3, 4, 5}, 0},  // Space taps meant for the review: every motif, nothing scanned
        {"g 1 ", {}, 0},  // the text before them
    };
    for (const Step& step : steps) {
        const QString text = QString::fromUtf8(step.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(search.matches(text), step.expected);
        EXPECT_EQ(search.lastScanned(), step.scanned);
        EXPECT_EQ(searchMatches(names, text), step.expected);
    }
}

TEST(ReviewAuditVisibleGroupsTest, NamesFoldAlikeWhateverTheirCaseOrUnicodeForm)
{
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("IMG_0001.JPG"), QStringLiteral("img_0001.jpg")},
        {QStringLiteral("e f.Jpg"), QStringLiteral("e f.jpg")},
        {QStringLiteral("MU\u0308LLER.jpg"), QStringLiteral("m\u00fcller.jpg")},  // decomposed, upper case
        {QStringLiteral("\u00c4rger.NEF"), QStringLiteral("\u00e4rger.nef")},
        {QStringLiteral("\u0391\u0398\u0397\u039d\u0391.jpg"), QStringLiteral("\u03b1\u03b8\u03b7\u03bd\u03b1.jpg")},
        {QString(), QString()},
    };
    for (const auto& [name, folded] : rows)
        EXPECT_EQ(foldForSearch(name), folded) << name.toStdString();
}

// Rows 200 high and 212 apart, as the list lays them out.
TEST(ReviewAuditKeyboardTest, TheKeyboardsRowIsOneTheViewShowsWholeAndFollowsItsMotif)
{
    struct InView {
        const char* name;
        int current;
        int count;
        qreal viewTop;
        qreal viewHeight;
        int expected;
    };
    const InView inView[] = {
        {"shown whole: kept", 1, 12, -22, 557, 1},
        {"below the view: the last row shown whole", 11, 12, -22, 557, 1},
        {"above the view: the first row shown whole", 0, 12, 1038, 557, 5},
        {"cut at the bottom: not shown", 2, 12, 67, 556, 1},
        {"cut at the top: not shown", 0, 12, 1, 557, 1},
        {"a fraction of a pixel out still counts as shown", 0, 12, 424.3, 557, 2},
        {"a view lower than a row: kept", 4, 12, 300, 150, 4},
        {"no rows", -1, 0, 0, 557, -1},
    };
    for (const InView& c : inView)
        EXPECT_EQ(rowInView(c.current, c.count, c.viewTop, c.viewHeight, 200, 212), c.expected) << c.name;

    struct Followed {
        const char* name;
        int motifRow;
        int formerRow;
        int count;
        int expected;
    };
    const Followed followed[] = {
        {"its motif moved", 2, 1, 5, 2},
        {"its motif left: the row that took its place", -1, 1, 5, 1},
        {"the last row left: the one before it", -1, 5, 5, 4},
        {"no row left", -1, 0, 0, -1},
        {"rows again after none: the first", -1, -1, 3, 0},
    };
    for (const Followed& c : followed)
        EXPECT_EQ(followedRow(c.motifRow, c.formerRow, c.count), c.expected) << c.name;
}

// Page Up and Page Down move by what a view shows whole, Home and End to the ends; rows 200 high
// and 212 apart.
TEST(ReviewAuditKeyboardTest, PagingKeysMoveByTheRowsAViewShowsWholeAndHomeAndEndToTheEnds)
{
    struct Paged {
        const char* name;
        int key;
        int current;
        int count;
        qreal viewHeight;
        std::optional<int> expected;
    };
    const Paged paged[] = {
        {"Page Down: by the two rows a view shows whole", Qt::Key_PageDown, 3, 24, 557, 5},
        {"Page Up: by the two rows back", Qt::Key_PageUp, 3, 24, 557, 1},
        {"a view one pixel short of three rows: still two", Qt::Key_PageDown, 0, 24, 623, 2},
        {"a view just three rows high: three", Qt::Key_PageDown, 0, 24, 624, 3},
        {"a fraction of a pixel short still counts", Qt::Key_PageDown, 0, 24, 623.7, 3},
        {"a view lower than a row: one row", Qt::Key_PageDown, 4, 24, 150, 5},
        {"Page Down near the end: held at the last row", Qt::Key_PageDown, 22, 24, 557, 23},
        {"Page Up near the top: held at the first row", Qt::Key_PageUp, 1, 24, 557, 0},
        {"Home: the first row", Qt::Key_Home, 17, 24, 557, 0},
        {"End: the last row", Qt::Key_End, 2, 24, 557, 23},
        {"End on the one row", Qt::Key_End, 0, 1, 557, 0},
        {"no rows: no move", Qt::Key_End, -1, 0, 557, std::nullopt},
        {"another key: no move", Qt::Key_Down, 3, 24, 557, std::nullopt},
    };
    for (const Paged& c : paged)
        EXPECT_EQ(pagedRow(c.key, c.current, c.count, c.viewHeight, 200, 212), c.expected) << c.name;
}
