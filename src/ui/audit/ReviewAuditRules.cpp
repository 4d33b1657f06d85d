/*
 * Works out which motifs the audit list shows, which row the keyboard goes to and the German texts
 * of the window, from values passed in. Searching and filtering are two steps: searchNames() folds
 * the file names, searchMatches() or AuditSearch turns a text into motif indices, and
 * filterMatches() narrows these by decision. Names and query must both go through foldForSearch(),
 * or equal names would not meet. A motif is known by its position in the group list throughout, so
 * names, groups and indices must belong to the same list. Only AuditSearch keeps state, and it has
 * to be built anew for another motif list.
 */
#include "ui/audit/ReviewAuditRules.h"

#include "platform/ByteFormatter.h"
#include "ui/design/Vocabulary.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavelin {

namespace {
const QString kSeparator = QStringLiteral(" \u00b7 ");

QString lastComponent(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the copy starts at 0 and the whole text is the
    // name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
}  // namespace

QString toRaw(ReviewAuditFilter filter)
{
    switch (filter) {
    case ReviewAuditFilter::all: return QStringLiteral("all");
    case ReviewAuditFilter::keep: return QStringLiteral("keep");
    case ReviewAuditFilter::maybe: return QStringLiteral("maybe");
    case ReviewAuditFilter::del: return QStringLiteral("delete");
    }
    return QStringLiteral("all");
}

template <>
std::optional<ReviewAuditFilter> fromRaw<ReviewAuditFilter>(const QString& raw)
{
    // Going through toRaw() keeps both directions in step when a text changes. The comparison
    // minds the case: "Keep" gives no filter.
    for (ReviewAuditFilter filter : allReviewAuditFilters)
        if (raw == toRaw(filter))
            return filter;
    return std::nullopt;
}

namespace ReviewAudit {

QString title(ReviewAuditFilter filter)
{
    switch (filter) {
    case ReviewAuditFilter::all: return QStringLiteral("Alle");
    case ReviewAuditFilter::keep: return decisionTitle(PhotoDecision::keep);
    case ReviewAuditFilter::maybe: return decisionTitle(PhotoDecision::maybe);
    case ReviewAuditFilter::del: return decisionTitle(PhotoDecision::del);
    }
    return QStringLiteral("Alle");
}

ReviewAuditFilter neighbourFilter(ReviewAuditFilter filter, int step)
{
    const auto at = std::find(allReviewAuditFilters.begin(), allReviewAuditFilters.end(), filter);
    // The sum is signed, so a step of -1 from the first filter gives -1 and is held at 0, and a
    // step of +1 from the last gives 4 and is held at 3.
    const auto index = std::clamp<qsizetype>((at - allReviewAuditFilters.begin()) + step, 0,
                                             qsizetype(allReviewAuditFilters.size()) - 1);
    return allReviewAuditFilters[size_t(index)];
}

int followedRow(int motifRow, int formerRow, int count)
{
    if (count <= 0)
        return -1;
    if (motifRow >= 0 && motifRow < count)
        return motifRow;
    // With five rows left, a former row 7 becomes 4. A former row of -1, when the list was empty
    // before, becomes 0, so the first rows to arrive give the keyboard a place.
    return std::clamp(formerRow, 0, count - 1);
}

int rowInView(int current, int count, qreal viewTop, qreal viewHeight, qreal rowHeight, qreal pitch)
{
    if (count <= 0 || pitch <= 0)
        return current;
    // Half a pixel of slack: a row laid out at a fractional offset still counts as shown.
    constexpr qreal slack = 0.5;
    // With a pitch of 100, rows 90 high and a view of 300 from 150, first is ceil(1.495) = 2 and
    // last is floor(3.605) = 3. Row 1 begins above the view and row 4 would end at 490, below its
    // end at 450. A current row 0 then moves to 2.
    const int first = int(std::ceil((viewTop - slack) / pitch));
    const int last = int(std::floor((viewTop + viewHeight - rowHeight + slack) / pitch));
    const int from = std::max(first, 0);
    const int to = std::min(last, count - 1);
    // std::clamp needs its lower bound not to exceed the upper one, so this case must leave before
    // it.
    if (from > to)
        return current;
    return std::clamp(current, from, to);
}

std::optional<int> pagedRow(int key, int current, int count, qreal viewHeight, qreal rowHeight, qreal pitch)
{
    if (count <= 0)
        return std::nullopt;
    // As in rowInView: half a pixel of slack for a view laid out at a fractional height.
    constexpr qreal slack = 0.5;
    // The first whole row needs only its own height and each further one a pitch: a view of 390
    // with rows of 90 at a pitch of 100 gives floor(3.005) + 1 = 4. A view lower than one row
    // still pages by 1.
    const int page = pitch > 0 && viewHeight + slack >= rowHeight
                         ? int(std::floor((viewHeight - rowHeight + slack) / pitch)) + 1
                         : 1;
    int row = 0;
    switch (key) {
    case Qt::Key_PageUp: row = current - page; break;
    case Qt::Key_PageDown: row = current + page; break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = count - 1; break;
    default: return std::nullopt;
    }
    // Page Up from row 2 with a page of 4 gives -2 and ends at row 0.
    return std::clamp(row, 0, count - 1);
}

bool matches(ReviewAuditFilter filter, std::optional<PhotoDecision> decision)
{
    switch (filter) {
    case ReviewAuditFilter::all: return true;
    // An optional without a value equals no decision, so an open motif shows under `all` alone.
    case ReviewAuditFilter::keep: return decision == PhotoDecision::keep;
    case ReviewAuditFilter::maybe: return decision == PhotoDecision::maybe;
    case ReviewAuditFilter::del: return decision == PhotoDecision::del;
    }
    return false;
}

QString foldForSearch(const QString& text)
{
    // Nearly every camera file name is plain ASCII, already in NFC, where folding is lowering
    // A–Z: a 50,000-motif list is folded in a few milliseconds instead of tens.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    // Composing comes first: an "E" followed by a combining acute accent becomes one letter and
    // then folds to the same "é" as a name stored composed.
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QList<QStringList> searchNames(const QList<ReviewGroup>& groups)
{
    QList<QStringList> names;
    names.reserve(groups.size());
    for (const ReviewGroup& group : groups) {
        QStringList folded;
        folded.reserve(group.memberURLs.size());
        for (const QString& member : group.memberURLs)
            folded.append(foldForSearch(lastComponent(member)));
        // A group without members still adds an empty list. Skipping it would shift the positions,
        // which scan() uses as motif indices.
        names.append(std::move(folded));
    }
    return names;
}

namespace {
// The motifs of `candidates` (every motif when null) with a name that contains the folded query.
QList<int> scan(const QList<QStringList>& names, const QString& query, const QList<int>* candidates)
{
    QList<int> found;
    const auto test = [&](int motif) {
        for (const QString& name : names[motif])
            if (name.contains(query)) {
                found.append(motif);
                // One hit is enough. Without the return, a motif whose JPEG and RAW names both
                // match would be listed twice.
                return;
            }
    };
    if (candidates) {
        found.reserve(candidates->size());
        for (int motif : *candidates)
            test(motif);
    } else {
        found.reserve(names.size());
        for (int motif = 0; motif < int(names.size()); ++motif)
            test(motif);
    }
    // An empty result holds no storage: Qt 6.4 compares an allocated empty list with a null one
    // through memcmp on a null pointer.
    return found.isEmpty() ? QList<int>() : found;
}

QList<int> everyMotif(qsizetype count)
{
    QList<int> all(count);
    std::iota(all.begin(), all.end(), 0);
    return all;
}
}  // namespace

QList<int> searchMatches(const QList<QStringList>& names, const QString& searchText, const QList<int>* within)
{
    const QString text = searchText.trimmed();
    // A blank text ignores `within`, because an earlier match list would hold too few motifs.
    if (text.isEmpty())
        return everyMotif(names.size());
    return scan(names, foldForSearch(text), within);
}

// Keeps the order of `searched`, whose entries must be valid indices into `groups`.
QList<int> filterMatches(const QList<ReviewGroup>& groups, const QList<int>& searched,
                         const std::function<std::optional<PhotoDecision>(int)>& decisionOf,
                         ReviewAuditFilter filter, const QString& pendingGroupID)
{
    if (filter == ReviewAuditFilter::all)
        return searched;
    QList<int> visible;
    visible.reserve(searched.size());
    // Under the keep filter, a motif being changed to maybe stays listed until its save ends. The
    // test for an empty ID comes first, since an empty ID means that nothing is being saved.
    for (int motif : searched)
        if ((!pendingGroupID.isEmpty() && groups[motif].id == pendingGroupID) || matches(filter, decisionOf(motif)))
            visible.append(motif);
    return visible.isEmpty() ? QList<int>() : visible;
}

// m_all is filled from m_names, not from the parameter, which has been moved from by then. This
// relies on m_names being declared before m_all.
AuditSearch::AuditSearch(QList<QStringList> names) : m_names(std::move(names)), m_all(everyMotif(m_names.size())) {}

// The result refers to m_all or to the last step of the chain. It holds only until the next call,
// which may drop or move steps.
const QList<int>& AuditSearch::matches(const QString& searchText)
{
    m_lastScanned = 0;
    const QString text = searchText.trimmed();
    if (text.isEmpty())
        return m_all;
    // Folded texts, not typed ones: a combining accent typed after a letter folds into a new
    // letter, so a typed text that extends the one before may fold to one that does not contain it.
    const QString query = foldForSearch(text);
    // After "im" and "img", going back to "im" drops "img" and finds "im" ready. Typing "x"
    // instead empties the chain and leads to a full scan. Containing is enough, so a letter typed
    // in front keeps the chain too.
    while (!m_chain.isEmpty() && !query.contains(m_chain.last().query))
        m_chain.removeLast();
    if (!m_chain.isEmpty() && m_chain.last().query == query)
        return m_chain.last().matches;
    const QList<int>* within = m_chain.isEmpty() ? nullptr : &m_chain.last().matches;
    m_lastScanned = within ? within->size() : m_names.size();
    QList<int> found = scan(m_names, query, within);
    // Added only after the scan: growing the chain may move its steps, and `within` points into
    // one of them.
    m_chain.append(Step{query, std::move(found)});
    return m_chain.last().matches;
}

QList<int> visibleGroupIndices(const QList<ReviewGroup>& groups, const QList<QStringList>* names,
                               const std::function<std::optional<PhotoDecision>(int)>& decisionOf,
                               const QString& searchText, ReviewAuditFilter filter, const QString& pendingGroupID)
{
    QList<QStringList> computed;
    if (!names || names->size() != groups.size()) {
        // For a blank text only the number of names counts, so empty entries do and the folding is
        // spared. Names of another length than `groups` are replaced as well, since their
        // positions would not fit.
        if (!searchText.trimmed().isEmpty())
            computed = searchNames(groups);
        else
            computed.resize(groups.size());
        names = &computed;
    }
    return filterMatches(groups, searchMatches(*names, searchText), decisionOf, filter, pendingGroupID);
}

QString fileName(const ReviewGroup& group, const std::optional<PhotoItem>& photo)
{
    return lastComponent(photo ? photo->sourceURL : group.previewURL);
}

QString formatTitle(const ReviewGroup& group, const std::optional<PhotoItem>& photo)
{
    // Two members settle the title before the photo is looked at, so it holds without a photo too.
    if (group.memberURLs.size() == 2)
        return QStringLiteral("JPEG + RAW");
    if (!photo)
        return QStringLiteral("Foto");
    switch (photo->formatGroup) {
    case PhotoFormatGroup::jpeg: return QStringLiteral("JPEG");
    case PhotoFormatGroup::raw: return QStringLiteral("RAW");
    case PhotoFormatGroup::other: return QStringLiteral("Andere");
    }
    return QStringLiteral("Andere");
}

QString fileCountText(qsizetype count)
{
    // Only 1 takes the singular, so 0 gives "0 Dateien".
    return QString::number(count) + (count == 1 ? QStringLiteral(" Datei") : QStringLiteral(" Dateien"));
}

QString memberLine(const ReviewGroup& group)
{
    if (group.memberURLs.size() != 2)
        return {};
    QStringList names;
    for (const QString& member : group.memberURLs)
        names.append(lastComponent(member));
    return names.join(kSeparator);
}

QString thumbnailName(const ReviewGroup& group)
{
    return QStringLiteral("Vorschau ") + lastComponent(group.previewURL);
}

QString decisionTitle(PhotoDecision decision)
{
    return Vocabulary::decision(decision).label;
}

QString decisionButtonName(PhotoDecision decision, bool selected)
{
    return decisionTitle(decision) + (selected ? QStringLiteral(", ausgewählt") : QString());
}

QString countBadgeName(PhotoDecision decision, qint64 count)
{
    return decisionTitle(decision) + QStringLiteral(": ") + QString::number(count);
}

QString footerSummary(qint64 motifs, qint64 files)
{
    return QString::number(motifs) + QStringLiteral(" Motive") + kSeparator + QString::number(files) +
           QStringLiteral(" Dateien");
}

}  // namespace ReviewAudit
}  // namespace tavelin
