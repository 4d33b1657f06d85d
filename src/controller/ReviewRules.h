#pragma once

// The rules of the review as pure functions: which decision a motif carries, where the review
// goes next, what the overlay and the announcement say, and what an arrow key does. They take
// plain values, so they are tested by table without a view model.

#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tavelin {

// Path → index of the first photo with that sourceURL. Rebuilt whenever the list is replaced;
// answers "the first photo whose sourceURL equals" in constant time.
class PhotoIndex {
public:
    PhotoIndex() = default;
    explicit PhotoIndex(const QList<PhotoItem>& photos) { rebuild(photos); }
    void rebuild(const QList<PhotoItem>& photos);
    // -1 when no photo has this path.
    qsizetype find(const QString& path) const { return m_firstIndex.value(path, -1); }

private:
    QHash<QString, qsizetype> m_firstIndex;
};

namespace ReviewRules {

// A motif has a decision only when every member has a photo with a decision and all are equal.
std::optional<PhotoDecision> uniformDecision(const ReviewGroup& group, const QList<PhotoItem>& photos,
                                             const PhotoIndex& index);

// A count per decision, indexed by the decision's number and sized by its value list.
using DecisionCounts = std::array<qint64, allPhotoDecisions.size()>;
// The motifs that carry any decision.
qint64 decidedCount(const DecisionCounts& counts);

// Counts per decision and the timeline bytes (0 none, else 1 + the decision's number: 1 keep,
// 2 maybe, 3 delete) over all motifs: the full recount.
struct Tally {
    DecisionCounts counts{};
    QByteArray timeline;
};
Tally recount(const QList<ReviewGroup>& groups, const QList<PhotoItem>& photos, const PhotoIndex& index);
// The packing of one timeline byte, both ways; any other byte reads as no decision.
char timelineByte(std::optional<PhotoDecision> decision);
std::optional<PhotoDecision> timelineDecision(char byte);

// The index shown after a decision: one further, or the same on the last motif.
qsizetype nextIndex(qsizetype current, qsizetype motifCount);

// Whether a decision may lead to the audit request: exactly one motif open, and the decided
// motif had at least one undecided file.
bool completionFlag(qint64 openGroupCount, const QList<std::optional<PhotoDecision>>& previous);

// The preview URL, then the other members in member order.
QStringList previewCandidates(const ReviewGroup& group);

// Preview URLs of the motif before `current` (if any) and of up to four after it; bounds-checked,
// so an index outside the list gives what exists of that window.
QStringList prefetchPreviewURLs(const QList<ReviewGroup>& groups, qsizetype current);

// "JPEG + RAW" for two members, else "1 Datei".
QString feedbackScopeTitle(const ReviewGroup& group);

// "<label>, <scope>, <n> <Datei|Dateien>. <Nächstes Foto.|Auswahl vollständig. Prüfliste wird geöffnet.>"
QString announcementText(PhotoDecision decision, const ReviewGroup& group, qint64 openGroupCount);

// One key press as the arrow-key rule sees it.
struct KeyInput {
    int key = 0;  // Qt::Key
    int modifiers = 0;  // Qt::KeyboardModifiers
    bool autoRepeat = false;
    bool textInputFocused = false;
    // A menu, popup or dialog of the window holds the keyboard: its own arrow-key navigation comes
    // first, as it would inside a menu's own event loop.
    bool popupFocused = false;
};

enum class ArrowKeyAction { pass, keep, maybe, del, undo };

// pass unless: the view model exists, shortcuts are accepted, no auto-repeat, no Control/Alt/Meta,
// no text input focused, no menu, popup or dialog holding the keyboard, and the key is an arrow. Shift, keypad and group switch are ignored.
ArrowKeyAction arrowKeyAction(const KeyInput& input, bool viewModelAlive, bool acceptsReviewShortcuts);

// What Space, Return or Enter do where the keyboard is: on a control that acts on them (a button,
// a check box, a segment, an alert's button, a window's default action), or anywhere else; and what
// a press does that a shortcut of the application matched (Strg+S, Strg+O, Strg+Q, a menu title's
// Alt key), whichever key it is.
// `none`: the keys are on a control that carries the press rule (its rule decides) or outside Qt
// Quick (a window of widgets, whose buttons act on their own terms); `plainItem`: on an item of
// ours that carries no rule.
enum class PressTarget { none, control, disabledControl, shortcut, plainItem };
enum class PressKeyAction { pass, act, swallow };

// A control acts on a fresh press of Space, Return or Enter, once: a repeat of a held key, every
// release and a press while the control is disabled (a decision is being saved) do nothing and are
// swallowed, so no key reaches the control's own handling (which would click on each repeat's
// release). Under Control, Alt or Meta nothing acts either, and the key is swallowed for the same
// reason. Shift, keypad and group switch are ignored. `beganHere`: the key went down in this window
// on the item that has the keys now; a repeat or a release of a key that went down anywhere else (in
// another window, or before an alert or a window appeared and took the keys) is swallowed wherever
// it arrives, so a window or alert never takes a key aimed before it was there. A shortcut acts
// (opens a dialog, saves, quits) on a fresh press only, the same way; its repeats are swallowed.
// Escape closes what holds the keys (an alert, a menu, a dialog) on a fresh press only: a held one
// closes one thing, never one that appeared while it was down. Other keys pass.
// An item that carries no rule (a form of QML the rule does not know: a key handler of its own, a
// text input that acts when its editing ends) gets a fresh press of Space, Return or Enter only,
// never a repeat or a release, so it acts once however long the key is held; but Space held in a
// text field types on (`textInputFocused`).
PressKeyAction pressKeyAction(const KeyInput& input, bool release, bool beganHere, PressTarget target);

}  // namespace ReviewRules
}  // namespace tavelin
