/*
 * Holds the review's rules as functions over plain values: what a motif's decision is, how
 * decisions are counted, what is shown next and what a key press does. A motif has no stored
 * decision; uniformDecision derives it from the member photos, which it finds through PhotoIndex.
 * recount applies this to all groups and yields the counts and the timeline bytes together. The
 * key functions only name an action and leave carrying it out to the caller.
 */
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
    // Without this check an empty group would simply pass through the loop; it counts as open.
    if (group.memberURLs.isEmpty())
        return std::nullopt;
    std::optional<PhotoDecision> common;
    for (const QString& url : group.memberURLs) {
        // One member that is unknown, undecided or decided differently leaves the whole group
        // open. Two members with the same decision give that decision.
        const qsizetype at = index.find(url);
        if (at < 0 || !photos[at].decision)
            return std::nullopt;
        if (common && *common != *photos[at].decision)
            return std::nullopt;
        common = photos[at].decision;
    }
    return common;
}

qint64 decidedCount(const DecisionCounts& counts)
{
    qint64 decided = 0;
    for (const qint64 count : counts)
        decided += count;
    return decided;
}

std::optional<PhotoDecision> timelineDecision(char byte)
{
    // Byte 0 stands for an open motif and byte 1 for the first decision. Where char is signed,
    // bytes above 127 arrive negative and fail the first test; where it is unsigned, they fail the
    // second.
    if (byte < 1 || size_t(byte) > allPhotoDecisions.size())
        return std::nullopt;
    return allPhotoDecisions[size_t(byte) - 1];
}

char timelineByte(std::optional<PhotoDecision> decision)
{
    static_assert(allPhotoDecisions.size() < 127, "a decision's timeline byte is 1 + its number");
    // Decision number 2 becomes byte 3, and timelineDecision reads entry 2 again. The round trip
    // needs allPhotoDecisions to be in the order of the enum's numbers.
    return decision ? char(1 + size_t(*decision)) : char(0);
}

Tally recount(const QList<ReviewGroup>& groups, const QList<PhotoItem>& photos, const PhotoIndex& index)
{
    Tally tally;
    tally.timeline = QByteArray(groups.size(), char(0));
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // Open groups enter only the timeline, as 0, so the counts add up to the number of decided
        // groups.
        const auto decision = uniformDecision(groups[i], photos, index);
        if (decision)
            ++tally.counts[size_t(*decision)];
        tally.timeline[i] = timelineByte(decision);
    }
    return tally;
}

qsizetype nextIndex(qsizetype current, qsizetype motifCount)
{
    // Stops at the end without wrapping: of 5 motifs, index 3 goes to 4 and 4 stays. With no
    // motifs the index is returned unchanged.
    return current < motifCount - 1 ? current + 1 : current;
}

bool completionFlag(qint64 openGroupCount, const QList<std::optional<PhotoDecision>>& previous)
{
    // True needs exactly one open group and at least one empty entry in previous. Changing a motif
    // that was already fully decided therefore gives false, even while one other is open.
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
    // The preview comes first and is skipped among the members, so it is not listed twice.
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
    // The one before, then up to four after: with current 2 of 10 the result is 1, 3, 4, 5, 6. The
    // bounds also hold for a current outside the list; -1 gives 0 to 3.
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
    // For a two-file group with 3 groups open, the label is followed by ", JPEG + RAW, 2 Dateien.
    // Nächstes Foto."
    const qsizetype files = group.memberURLs.size();
    const QString next = openGroupCount > 0 ? QStringLiteral("Nächstes Foto.")
                                            : QStringLiteral("Auswahl vollständig. Prüfliste wird geöffnet.");
    return overlayLabel(decision) + QStringLiteral(", ") + feedbackScopeTitle(group) + QStringLiteral(", ") +
           QString::number(files) + (files == 1 ? QStringLiteral(" Datei. ") : QStringLiteral(" Dateien. ")) + next;
}

ArrowKeyAction arrowKeyAction(const KeyInput& input, bool viewModelAlive, bool acceptsReviewShortcuts)
{
    // Ignoring auto-repeat keeps a held arrow key from deciding one motif after another.
    if (!viewModelAlive || !acceptsReviewShortcuts || input.autoRepeat)
        return ArrowKeyAction::pass;
    // Shift and the keypad flag are not in the mask, so arrow keys with them still act.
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

PressKeyAction pressKeyAction(const KeyInput& input, bool release, bool beganHere, PressTarget target)
{
    // Decided before the key is looked at, so for this target any key acts, once per press that
    // began here.
    if (target == PressTarget::shortcut)
        return release || input.autoRepeat || !beganHere ? PressKeyAction::swallow : PressKeyAction::act;
    switch (input.key) {
    case Qt::Key_Escape: return input.autoRepeat ? PressKeyAction::swallow : PressKeyAction::pass;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: break;
    default: return PressKeyAction::pass;
    }
    // A space in a text field is input, so below it is treated as if there were no target.
    const bool typedSpace = input.key == Qt::Key_Space && input.textInputFocused;
    // Swallows only the tail of a press that began elsewhere: its release or repeats must not take
    // effect here. A fresh press passes.
    if (target == PressTarget::none || (target == PressTarget::plainItem && typedSpace))
        return (release || input.autoRepeat) && !beganHere ? PressKeyAction::swallow : PressKeyAction::pass;
    // The first press goes through to the item; its repeats and its release do not.
    if (target == PressTarget::plainItem)
        return release || input.autoRepeat || !beganHere ? PressKeyAction::swallow : PressKeyAction::pass;
    // Only controls are left here. A disabled one swallows the key as well, so that it does not
    // reach anything else.
    if (release || input.autoRepeat || !beganHere || target == PressTarget::disabledControl)
        return PressKeyAction::swallow;
    if (input.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return PressKeyAction::swallow;
    return PressKeyAction::act;
}

}  // namespace ReviewRules
}  // namespace tavelin
