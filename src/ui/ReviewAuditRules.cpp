#include "ui/ReviewAuditRules.h"

#include "platform/ByteFormatter.h"
#include "ui/Vocabulary.h"

#include <algorithm>

namespace tavelin {

namespace {
const QString kSeparator = QStringLiteral(" \u00b7 ");

QString lastComponent(const QString& path)
{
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

bool matches(ReviewAuditFilter filter, std::optional<PhotoDecision> decision)
{
    switch (filter) {
    case ReviewAuditFilter::all: return true;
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
        names.append(std::move(folded));
    }
    return names;
}

QList<int> visibleGroupIndices(const QList<ReviewGroup>& groups, const QList<QStringList>* names,
                               const std::function<std::optional<PhotoDecision>(int)>& decisionOf,
                               const QString& searchText, ReviewAuditFilter filter, const QString& pendingGroupID)
{
    QList<QStringList> computed;
    const bool searching = !searchText.isEmpty();
    if (searching && (!names || names->size() != groups.size())) {
        computed = searchNames(groups);
        names = &computed;
    }
    const QString query = searching ? foldForSearch(searchText) : QString();
    QList<int> visible;
    visible.reserve(groups.size());
    for (int i = 0; i < int(groups.size()); ++i) {
        if (searching) {
            bool found = false;
            for (const QString& name : (*names)[i])
                if (name.contains(query)) {
                    found = true;
                    break;
                }
            if (!found)
                continue;
        }
        if (!pendingGroupID.isEmpty() && groups[i].id == pendingGroupID) {
            visible.append(i);
            continue;
        }
        if (filter == ReviewAuditFilter::all || matches(filter, decisionOf(i)))
            visible.append(i);
    }
    return visible;
}

QString fileName(const ReviewGroup& group, const std::optional<PhotoItem>& photo)
{
    return lastComponent(photo ? photo->sourceURL : group.previewURL);
}

QString formatTitle(const ReviewGroup& group, const std::optional<PhotoItem>& photo)
{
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
