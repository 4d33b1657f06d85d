#include "controller/ReviewRules.h"

#include <Qt>

namespace tavelin {

void PhotoIndex::rebuild(const QList<PhotoItem>& photos)
{
    m_firstIndex.clear();
    m_firstIndex.reserve(photos.size());
    // Walked backwards, so the first photo of a path is the one that stays.
    for (qsizetype i = photos.size() - 1; i >= 0; --i)
        m_firstIndex.insert(photos[i].sourceURL, i);
}

namespace ReviewRules {

std::optional<PhotoDecision> uniformDecision(const ReviewGroup& group, const QList<PhotoItem>& photos,
                                             const PhotoIndex& index)
{
    if (group.memberURLs.isEmpty())
        return std::nullopt;
    std::optional<PhotoDecision> common;
    for (const QString& url : group.memberURLs) {
        const qsizetype at = index.find(url);
        if (at < 0 || !photos[at].decision)
            return std::nullopt;
        if (common && *common != *photos[at].decision)
            return std::nullopt;
        common = photos[at].decision;
    }
    return common;
}

std::optional<PhotoDecision> timelineDecision(char byte)
{
    switch (byte) {
    case 1: return PhotoDecision::keep;
    case 2: return PhotoDecision::maybe;
    case 3: return PhotoDecision::del;
    default: return std::nullopt;
    }
}

char timelineByte(std::optional<PhotoDecision> decision)
{
    if (!decision)
        return 0;
    switch (*decision) {
    case PhotoDecision::keep: return 1;
    case PhotoDecision::maybe: return 2;
    case PhotoDecision::del: return 3;
    }
    return 0;
}

Tally recount(const QList<ReviewGroup>& groups, const QList<PhotoItem>& photos, const PhotoIndex& index)
{
    Tally tally;
    tally.timeline = QByteArray(groups.size(), char(0));
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const auto decision = uniformDecision(groups[i], photos, index);
        if (decision)
            ++tally.counts[size_t(*decision)];
        tally.timeline[i] = timelineByte(decision);
    }
    return tally;
}

qsizetype nextIndex(qsizetype current, qsizetype motifCount)
{
    return current < motifCount - 1 ? current + 1 : current;
}

bool completionFlag(qint64 openGroupCount, const QList<std::optional<PhotoDecision>>& previous)
{
    if (openGroupCount != 1)
        return false;
    for (const auto& decision : previous) {
        if (!decision)
            return true;
    }
    return false;
}

QStringList previewCandidates(const ReviewGroup& group)
{
    QStringList candidates{group.previewURL};
    for (const QString& member : group.memberURLs) {
        if (member != group.previewURL)
            candidates.append(member);
    }
    return candidates;
}

QStringList prefetchPreviewURLs(const QList<ReviewGroup>& groups, qsizetype current)
{
    QStringList urls;
    const qsizetype count = groups.size();
    if (current - 1 >= 0 && current - 1 < count)
        urls.append(groups[current - 1].previewURL);
    for (qsizetype i = std::max<qsizetype>(current + 1, 0); i <= current + 4 && i < count; ++i)
        urls.append(groups[i].previewURL);
    return urls;
}

QString feedbackScopeTitle(const ReviewGroup& group)
{
    return group.memberURLs.size() == 2 ? QStringLiteral("JPEG + RAW") : QStringLiteral("1 Datei");
}

QString announcementText(PhotoDecision decision, const ReviewGroup& group, qint64 openGroupCount)
{
    const qsizetype files = group.memberURLs.size();
    const QString next = openGroupCount > 0 ? QStringLiteral("Nächstes Foto.")
                                            : QStringLiteral("Auswahl vollständig. Prüfliste wird geöffnet.");
    return overlayLabel(decision) + QStringLiteral(", ") + feedbackScopeTitle(group) + QStringLiteral(", ") +
           QString::number(files) + (files == 1 ? QStringLiteral(" Datei. ") : QStringLiteral(" Dateien. ")) + next;
}

ArrowKeyAction arrowKeyAction(const KeyInput& input, bool viewModelAlive, bool acceptsReviewShortcuts)
{
    if (!viewModelAlive || !acceptsReviewShortcuts || input.autoRepeat)
        return ArrowKeyAction::pass;
    if (input.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return ArrowKeyAction::pass;
    if (input.textInputFocused || input.popupFocused)
        return ArrowKeyAction::pass;
    switch (input.key) {
    case Qt::Key_Up: return ArrowKeyAction::keep;
    case Qt::Key_Right: return ArrowKeyAction::maybe;
    case Qt::Key_Down: return ArrowKeyAction::del;
    case Qt::Key_Left: return ArrowKeyAction::undo;
    default: return ArrowKeyAction::pass;
    }
}

}  // namespace ReviewRules
}  // namespace tavelin
