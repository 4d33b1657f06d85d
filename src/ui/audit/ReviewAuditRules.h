#pragma once

// The rules of the audit window as plain functions: its decision filter, which motifs the list
// shows for a search and a filter, and the texts of a row, a badge and the footer. They take plain
// values, so they are tested by table without a window.

#include "photo/PhotoModel.h"

#include <QList>
#include <array>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavelin {

// The list's decision filter, in the order the header shows it.
enum class ReviewAuditFilter { all, keep, maybe, del };
inline constexpr std::array allReviewAuditFilters{ReviewAuditFilter::all, ReviewAuditFilter::keep,
                                                  ReviewAuditFilter::maybe, ReviewAuditFilter::del};
constexpr bool isCase(ReviewAuditFilter value)
{
    switch (value) {
    case ReviewAuditFilter::all:
    case ReviewAuditFilter::keep:
    case ReviewAuditFilter::maybe:
    case ReviewAuditFilter::del: return true;
    }
    return false;
}
static_assert(hasOneRowPerValue<everyCase<ReviewAuditFilter>, allReviewAuditFilters>());
static_assert(listsEveryCase(allReviewAuditFilters), "allReviewAuditFilters must list every filter in order");
static_assert(allReviewAuditFilters.size() == 1 + allPhotoDecisions.size(), "a filter for every decision, and all");

// "all", "keep", "maybe", "delete"; fromRaw accepts exactly these.
QString toRaw(ReviewAuditFilter filter);
template <> std::optional<ReviewAuditFilter> fromRaw<ReviewAuditFilter>(const QString& raw);

namespace ReviewAudit {

// "Alle", "Behalten", "Vielleicht", "Aussortiert".
QString title(ReviewAuditFilter filter);
// The filter `step` segments from `filter` in the header's order (Left -1, Right +1), stopping at
// the first and the last segment as a row of radio buttons does.
ReviewAuditFilter neighbourFilter(ReviewAuditFilter filter, int step);
// all: every motif; the others only a motif whose uniform decision is theirs.
bool matches(ReviewAuditFilter filter, std::optional<PhotoDecision> decision);

// A name as the search compares it: NFC, then case-folded. A name written on another system in
// decomposed form and a typed query then meet, in any letter case.
QString foldForSearch(const QString& text);

// The folded last path components of every member, per motif: computed once per motif list.
QList<QStringList> searchNames(const QList<ReviewGroup>& groups);

// The motifs whose names contain the search text (folded; blanks within it kept, blanks before
// and after it no part of it: a Space tapped into the field for the review empties no list), as
// indices in their order; every motif for an empty or blank text. `within`, when given, holds the matches of an
// earlier text whose folded form the new folded text contains: no other motif can match, so only
// those are scanned.
QList<int> searchMatches(const QList<QStringList>& names, const QString& searchText,
                         const QList<int>* within = nullptr);

// The filter step over the motifs a search let through, in their order: the motif whose change is
// being saved stays whatever the filter; every other one stays when the filter matches its decision.
QList<int> filterMatches(const QList<ReviewGroup>& groups, const QList<int>& searched,
                         const std::function<std::optional<PhotoDecision>(int)>& decisionOf,
                         ReviewAuditFilter filter, const QString& pendingGroupID);

// The search over one motif list while the user types. It remembers the chain of texts typed on
// from one another with their matches, so a keystroke that extends the text scans only the motifs
// that matched before, and deleting back to a text of the chain costs nothing. The matches are
// always those of a full scan.
class AuditSearch {
public:
    explicit AuditSearch(QList<QStringList> names);
    const QList<int>& matches(const QString& searchText);
    // How many motifs the last call scanned (0 when it reused a result).
    qsizetype lastScanned() const { return m_lastScanned; }

private:
    struct Step {
        QString query;  // folded, never empty
        QList<int> matches;
    };
    QList<QStringList> m_names;
    QList<int> m_all;
    QList<Step> m_chain;  // each query contains the one before
    qsizetype m_lastScanned = 0;
};

// The keyboard's place in the list: one row, and one of its controls in the row's order
// ("Groß ansehen", then a button per decision).
inline constexpr int auditRowControlCount = 1 + int(allPhotoDecisions.size());

// The row the keyboard holds once the rows changed: the row that now shows its motif (`motifRow`,
// -1 when the motif is no longer listed); otherwise the row that took its place (`formerRow`), or
// the last row when it was past the end; -1 when no row is left.
int followedRow(int motifRow, int formerRow, int count);

// The row nearest to `current` that the view shows whole, so that the keyboard never stays on a
// row scrolled out of sight. Rows are `rowHeight` high and `pitch` apart, the first at 0; the view
// shows [viewTop, viewTop + viewHeight]. `current` itself when it is shown whole, or when no row
// fits the view whole.
int rowInView(int current, int count, qreal viewTop, qreal viewHeight, qreal rowHeight, qreal pitch);

// The row a paging key (a Qt::Key) moves the keyboard to from `current`: Page Up and Page Down by
// as many rows as a view `viewHeight` high shows whole (at least one), Home and End to the first
// and the last row, held there. No value for any other key, or while no row is listed.
std::optional<int> pagedRow(int key, int current, int count, qreal viewHeight, qreal rowHeight, qreal pitch);

// The rows the list shows, as indices into `groups`, in their order. A non-empty search text (used
// as typed, blanks included) must be contained in the name of some member; then the motif whose
// change is being saved stays whatever the filter; then the filter decides. `names` are the
// motifs' searchNames (computed here when null and the search is not empty).
QList<int> visibleGroupIndices(const QList<ReviewGroup>& groups, const QList<QStringList>* names,
                               const std::function<std::optional<PhotoDecision>(int)>& decisionOf,
                               const QString& searchText, ReviewAuditFilter filter, const QString& pendingGroupID);

// A row's texts.
QString fileName(const ReviewGroup& group, const std::optional<PhotoItem>& photo);
// "JPEG + RAW" for two files, "Foto" without a photo, else "JPEG" / "RAW" / "Andere".
QString formatTitle(const ReviewGroup& group, const std::optional<PhotoItem>& photo);
// "1 Datei", "2 Dateien": the one place where the singular is used.
QString fileCountText(qsizetype count);
// The member names joined by " · " for a two-file motif, else empty.
QString memberLine(const ReviewGroup& group);
// "Vorschau " and the preview file's name.
QString thumbnailName(const ReviewGroup& group);

// "Behalten", "Vielleicht", "Aussortiert".
QString decisionTitle(PhotoDecision decision);
// The title, followed by ", ausgewählt" when selected.
QString decisionButtonName(PhotoDecision decision, bool selected);
// "Behalten: 3".
QString countBadgeName(PhotoDecision decision, qint64 count);
// "<motifs> Motive · <files> Dateien", plural for every count.
QString footerSummary(qint64 motifs, qint64 files);

}  // namespace ReviewAudit
}  // namespace tavelin
