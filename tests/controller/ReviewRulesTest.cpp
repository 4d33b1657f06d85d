// The review's pure rules, by table.
#include "controller/ReviewRules.h"

#include <gtest/gtest.h>

#include <Qt>

using namespace tavelin;
using namespace tavelin::ReviewRules;

namespace {

PhotoItem decided(const QString& path, std::optional<PhotoDecision> decision)
{
    PhotoItem photo;
    photo.sourceURL = path;
    photo.decision = decision;
    return photo;
}

// The JPEG comes first among the members and is also the third field; previewCandidates is
// expected to return the files in this order.
ReviewGroup pair(const QString& jpeg, const QString& raw)
{
    return ReviewGroup{raw + u'|' + jpeg, {jpeg, raw}, jpeg};
}

ReviewGroup single(const QString& path)
{
    return ReviewGroup{path, {path}, path};
}

constexpr auto keep = PhotoDecision::keep;
constexpr auto del = PhotoDecision::del;

}  // namespace

TEST(ReviewRulesTest, UniformDecisionNeedsEveryMemberDecidedAndEqual)
{
    struct Case {
        const char* name;
        QList<PhotoItem> photos;
        ReviewGroup group;
        std::optional<PhotoDecision> expected;
    };
    // An empty optional covers differing decisions, an undecided member and a member path with no
    // photo. A group without members has no decision either, although its third field names a kept
    // photo: agreement among zero files does not count.
    const Case cases[] = {
        {"pair both keep", {decided("/a.jpg", keep), decided("/a.cr2", keep)}, pair("/a.jpg", "/a.cr2"), keep},
        {"pair keep + delete", {decided("/a.jpg", keep), decided("/a.cr2", del)}, pair("/a.jpg", "/a.cr2"), {}},
        {"pair keep + undecided", {decided("/a.jpg", keep), decided("/a.cr2", {})}, pair("/a.jpg", "/a.cr2"), {}},
        {"RAW missing from photos", {decided("/a.jpg", keep)}, pair("/a.jpg", "/a.cr2"), {}},
        {"no members", {decided("/a.jpg", keep)}, ReviewGroup{"x", {}, "/a.jpg"}, {}},
        {"single undecided", {decided("/a.jpg", {})}, single("/a.jpg"), {}},
        // The first photo of a path counts, as everywhere else.
        {"duplicate path: first wins", {decided("/a.jpg", del), decided("/a.jpg", keep)}, single("/a.jpg"), del},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is built from the same list that is passed beside it, so the two describe the
        // same photos.
        const PhotoIndex index(c.photos);
        EXPECT_EQ(uniformDecision(c.group, c.photos, index), c.expected);
    }
}

TEST(ReviewRulesTest, RecountLeavesOutOpenMotifs)
{
    // The groups below cover the outcomes: /a is open because its files disagree, /b is deleted,
    // /c is maybe and /d is undecided.
    const QList<PhotoItem> photos{decided("/a.jpg", keep), decided("/a.cr2", del), decided("/b.jpg", del),
                                  decided("/c.jpg", PhotoDecision::maybe), decided("/d.jpg", {})};
    const QList<ReviewGroup> groups{pair("/a.jpg", "/a.cr2"), single("/b.jpg"), single("/c.jpg"), single("/d.jpg")};
    const Tally tally = recount(groups, photos, PhotoIndex(photos));
    // The first count is keep. It stays 0 although /a.jpg is kept, because a group is counted as a
    // whole and /a has no common decision. /b and /c add one each, /d nothing.
    EXPECT_EQ(tally.counts, (ReviewRules::DecisionCounts{0, 1, 1}));
    // One byte per group, in group order: 0 for the open /a and /d, 3 for delete, 2 for maybe. The
    // length is passed because the literal starts with a zero byte, where a length taken from the
    // string would stop.
    EXPECT_EQ(tally.timeline, QByteArray("\x00\x03\x02\x00", 4));
    EXPECT_TRUE(recount({}, photos, PhotoIndex(photos)).timeline.isEmpty());
}

// Packing and unpacking have to change together. A byte outside the packed range has to read as
// undecided instead of being cast to a decision that does not exist.
TEST(ReviewRulesTest, TimelineBytesReadBackAsTheDecisionTheyPack)
{
    // The canvas, the tooltip and the counts all unpack what recount packed.
    EXPECT_EQ(timelineDecision(timelineByte(std::nullopt)), std::nullopt);
    // Going through allPhotoDecisions also covers a kind added there later. Its size gives the
    // first unused byte tested below: 0 is undecided and the kinds follow from 1.
    for (const PhotoDecision decision : allPhotoDecisions)
        EXPECT_EQ(timelineDecision(timelineByte(decision)), decision) << int(timelineByte(decision));
    // A byte the packing never writes is no decision: the one after the last kind's is the nearest.
    for (const char stray : {char(1 + allPhotoDecisions.size()), char(7), char(-1)})
        EXPECT_EQ(timelineDecision(stray), std::nullopt) << int(stray);
}

TEST(ReviewRulesTest, NextIndexAndCompletionFlag)
{
    // The arguments are the current index and the number of motifs. The result stops at the last
    // index, and with no motifs it is 0, not -1.
    EXPECT_EQ(nextIndex(0, 3), 1);
    EXPECT_EQ(nextIndex(2, 3), 2);  // the last motif stays
    EXPECT_EQ(nextIndex(0, 1), 0);
    EXPECT_EQ(nextIndex(0, 0), 0);

    // True takes both a first argument of 1 and a missing decision in the list. Keep and delete
    // together are not enough, as both files are decided; with 2 or 0 a missing decision is not
    // enough.
    EXPECT_TRUE(completionFlag(1, {keep, std::nullopt}));
    EXPECT_FALSE(completionFlag(1, {keep, del}));  // open only because the files disagree
    EXPECT_FALSE(completionFlag(2, {std::nullopt}));
    EXPECT_FALSE(completionFlag(0, {std::nullopt}));
}

TEST(ReviewRulesTest, PreviewCandidatesAndPrefetchWindow)
{
    EXPECT_EQ(previewCandidates(pair("/a.jpg", "/a.cr2")), (QStringList{"/a.jpg", "/a.cr2"}));
    EXPECT_EQ(previewCandidates(single("/a.jpg")), QStringList{"/a.jpg"});

    QList<ReviewGroup> groups;
    for (int i = 0; i < 8; ++i)
        groups.append(single(QStringLiteral("/%1.jpg").arg(i)));
    struct Case {
        const char* name;
        QList<ReviewGroup> groups;
        qsizetype current;
        QStringList expected;
    };
    // The window is the motif before the current one and up to four after it, cut at the ends of
    // the list: index 3 gives 2, then 4 to 7. An index outside the list is no error. At -1 the
    // following four are 0 to 3, while at 12 neither side reaches the list.
    const Case cases[] = {
        {"first", groups, 0, {"/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg"}},
        {"middle", groups, 3, {"/2.jpg", "/4.jpg", "/5.jpg", "/6.jpg", "/7.jpg"}},
        {"last", groups, 7, {"/6.jpg"}},
        {"single motif", {single("/x.jpg")}, 0, {}},
        {"no motifs", {}, 0, {}},
        {"index past the end", groups, 12, {}},
        {"negative index", groups, -1, {"/0.jpg", "/1.jpg", "/2.jpg", "/3.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prefetchPreviewURLs(c.groups, c.current), c.expected);
    }
}

TEST(ReviewRulesTest, FeedbackTexts)
{
    EXPECT_EQ(feedbackScopeTitle(single("/a.jpg")), "1 Datei");
    EXPECT_EQ(feedbackScopeTitle(pair("/a.jpg", "/a.cr2")), "JPEG + RAW");
    // The text joins the decision, the scope title and the number of files, so a single photo says
    // 1 Datei twice. The last argument picks the ending: 2 and 1 announce the next photo, 0 the
    // end of the selection.
    EXPECT_EQ(announcementText(keep, single("/a.jpg"), 2), "Behalten, 1 Datei, 1 Datei. Nächstes Foto.");
    EXPECT_EQ(announcementText(del, pair("/a.jpg", "/a.cr2"), 0),
              "Aussortiert, JPEG + RAW, 2 Dateien. Auswahl vollständig. Prüfliste wird geöffnet.");
    EXPECT_EQ(announcementText(PhotoDecision::maybe, single("/a.jpg"), 1),
              "Vielleicht, 1 Datei, 1 Datei. Nächstes Foto.");
}

TEST(ReviewRulesTest, ArrowKeyRule)
{
    struct Case {
        const char* name;
        KeyInput input;
        bool alive;
        bool accepts;
        ArrowKeyAction expected;
    };
    // KeyInput holds key, modifiers, auto-repeat, text input focused and menu or dialog open;
    // omitted fields are zero or false. Control, Alt and Meta make an arrow pass, while Shift,
    // keypad and group switch do not. The keypad flag must not matter, since Qt sets it for arrow
    // keys on macOS. A repeated arrow passes, so holding the key does not decide one motif after
    // another.
    const Case cases[] = {
        {"up", {Qt::Key_Up}, true, true, ArrowKeyAction::keep},
        {"right", {Qt::Key_Right}, true, true, ArrowKeyAction::maybe},
        {"down", {Qt::Key_Down}, true, true, ArrowKeyAction::del},
        {"left", {Qt::Key_Left}, true, true, ArrowKeyAction::undo},
        {"not reviewing / audit presented", {Qt::Key_Up}, true, false, ArrowKeyAction::pass},
        {"view model gone", {Qt::Key_Up}, false, true, ArrowKeyAction::pass},
        {"auto-repeat", {Qt::Key_Down, 0, true}, true, true, ArrowKeyAction::pass},
        {"control", {Qt::Key_Right, Qt::ControlModifier}, true, true, ArrowKeyAction::pass},
        {"alt", {Qt::Key_Up, Qt::AltModifier}, true, true, ArrowKeyAction::pass},
        {"meta", {Qt::Key_Left, Qt::MetaModifier}, true, true, ArrowKeyAction::pass},
        {"shift", {Qt::Key_Up, Qt::ShiftModifier}, true, true, ArrowKeyAction::keep},
        {"keypad", {Qt::Key_Up, Qt::KeypadModifier}, true, true, ArrowKeyAction::keep},
        {"group switch", {Qt::Key_Down, Qt::GroupSwitchModifier}, true, true, ArrowKeyAction::del},
        {"text input focused", {Qt::Key_Up, 0, false, true}, true, true, ArrowKeyAction::pass},
        {"menu open", {Qt::Key_Down, 0, false, false, true}, true, true, ArrowKeyAction::pass},
        {"dialog open, left", {Qt::Key_Left, 0, false, false, true}, true, true, ArrowKeyAction::pass},
        {"return", {Qt::Key_Return}, true, true, ArrowKeyAction::pass},
        {"space", {Qt::Key_Space}, true, true, ArrowKeyAction::pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arrowKeyAction(c.input, c.alive, c.accepts), c.expected);
    }
}

// A control acts on a fresh press only, where the press began: never on a repeat or a release, so
// a held key acts once; and a key that went down elsewhere (another window, before an alert or a
// window appeared) is taken by nothing that appeared since. So do a shortcut and Escape.
TEST(ReviewRulesTest, PressKeyRule)
{
    using A = PressKeyAction;
    constexpr auto none = PressTarget::none;
    constexpr auto control = PressTarget::control;
    // A disabled control swallows a fresh space instead of letting it pass, while a letter passes.
    constexpr auto disabled = PressTarget::disabledControl;
    // Control does not stop the action here: a fresh Ctrl+S acts, whereas Control with space on a
    // control is swallowed.
    constexpr auto shortcut = PressTarget::shortcut;
    // A fresh space or return passes, but a repeat or a release is swallowed. With text input
    // focused, a held space passes so that it keeps typing, and so does its release; a held return
    // is swallowed even there.
    constexpr auto plain = PressTarget::plainItem;
    struct Case {
        const char* name;
        KeyInput input;
        // True for a key release, false for a press, auto-repeats included. A repeat can come with
        // a release of its own, hence the row where both are set.
        bool release;
        // False if the key went down before the target or its window had the keys. A held space is
        // then swallowed even in a text field, where it would otherwise pass; arrows and letters
        // still pass.
        bool beganHere;
        PressTarget target;
        A expected;
    };
    // Shift and the keypad flag leave space, return and enter working on a control; Control, Alt
    // and Meta make them swallowed, not passed as with the arrows above. Escape passes when fresh
    // or released and is swallowed when repeated, so holding it cannot dismiss an alert that
    // appears meanwhile.
    const Case cases[] = {
        {"space", {Qt::Key_Space}, false, true, control, A::act},
        {"return", {Qt::Key_Return}, false, true, control, A::act},
        {"enter on the keypad", {Qt::Key_Enter, Qt::KeypadModifier}, false, true, control, A::act},
        {"shift and space", {Qt::Key_Space, Qt::ShiftModifier}, false, true, control, A::act},
        {"space repeated", {Qt::Key_Space, 0, true}, false, true, control, A::swallow},
        {"return repeated", {Qt::Key_Return, 0, true}, false, true, control, A::swallow},
        {"enter repeated", {Qt::Key_Enter, Qt::KeypadModifier, true}, false, true, control, A::swallow},
        {"space released", {Qt::Key_Space}, true, true, control, A::swallow},
        {"a repeat's release", {Qt::Key_Space, 0, true}, true, true, control, A::swallow},
        {"return released", {Qt::Key_Return}, true, true, control, A::swallow},
        {"a repeat of a key that went down before the control had the keys",
         {Qt::Key_Space, 0, true},
         false,
         false,
         control,
         A::swallow},
        {"the release of a key that went down elsewhere", {Qt::Key_Return}, true, false, control, A::swallow},
        {"while a decision is saved", {Qt::Key_Space}, false, true, disabled, A::swallow},
        {"control and space", {Qt::Key_Space, Qt::ControlModifier}, false, true, control, A::swallow},
        {"alt and return", {Qt::Key_Return, Qt::AltModifier}, false, true, control, A::swallow},
        {"meta and enter", {Qt::Key_Enter, Qt::MetaModifier}, false, true, control, A::swallow},
        {"an arrow", {Qt::Key_Down}, false, true, control, A::pass},
        {"tab", {Qt::Key_Tab}, false, true, control, A::pass},
        {"escape released", {Qt::Key_Escape}, true, true, control, A::pass},
        {"a letter while disabled", {Qt::Key_A}, false, false, disabled, A::pass},
        {"space in a text field", {Qt::Key_Space}, false, true, none, A::pass},
        {"space held in a text field", {Qt::Key_Space, 0, true}, false, true, none, A::pass},
        {"space held since before a file dialog appeared", {Qt::Key_Space, 0, true}, false, false, none, A::swallow},
        {"return released in a file dialog that appeared while it was down",
         {Qt::Key_Return},
         true,
         false,
         none,
         A::swallow},
        {"an arrow held since before a window appeared", {Qt::Key_Down, 0, true}, false, false, none, A::pass},
        {"escape on an alert", {Qt::Key_Escape}, false, true, none, A::pass},
        {"escape held", {Qt::Key_Escape, 0, true}, false, true, none, A::swallow},
        {"escape held since before an alert appeared", {Qt::Key_Escape, 0, true}, false, false, control, A::swallow},
        {"space on an item without the rule", {Qt::Key_Space}, false, true, plain, A::pass},
        {"return on an item without the rule", {Qt::Key_Return}, false, true, plain, A::pass},
        {"space held on an item without the rule", {Qt::Key_Space, 0, true}, false, true, plain, A::swallow},
        {"enter held on an item without the rule",
         {Qt::Key_Enter, Qt::KeypadModifier, true},
         false,
         true,
         plain,
         A::swallow},
        {"return released on an item without the rule", {Qt::Key_Return}, true, true, plain, A::swallow},
        {"space held in a text field without the rule", {Qt::Key_Space, 0, true, true}, false, true, plain, A::pass},
        {"space released in a text field without the rule",
         {Qt::Key_Space, 0, false, true},
         true,
         true,
         plain,
         A::pass},
        {"space held in a text field since before it had the keys",
         {Qt::Key_Space, 0, true, true},
         false,
         false,
         plain,
         A::swallow},
        {"return held in a text field without the rule",
         {Qt::Key_Return, 0, true, true},
         false,
         true,
         plain,
         A::swallow},
        {"an arrow held on an item without the rule", {Qt::Key_Down, 0, true}, false, true, plain, A::pass},
        {"strg+s", {Qt::Key_S, Qt::ControlModifier}, false, true, shortcut, A::act},
        {"strg+q held", {Qt::Key_Q, Qt::ControlModifier, true}, false, true, shortcut, A::swallow},
        {"a shortcut's key held since before its window had the keys",
         {Qt::Key_O, Qt::ControlModifier, true},
         false,
         false,
         shortcut,
         A::swallow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pressKeyAction(c.input, c.release, c.beganHere, c.target), c.expected);
    }
}
