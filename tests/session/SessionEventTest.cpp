/*
 * Pins the text form of a session event from both sides: what a JSON line decodes to, which lines
 * are refused, and the exact bytes an event encodes to. Reading tolerates a missing index, a null
 * decision and an extra key, but refuses missing required fields and values of the wrong type.
 * Writing is compared byte for byte, so a change in key order, escaping or the closing line feed
 * fails a test. Some of the written lines are then decoded again, which ties the two directions
 * together.
 */
#include "SessionFixtures.h"

#include "platform/Json.h"
#include "session/SessionEvent.h"

using namespace tavelin;
using namespace tavelin::test;

TEST(SessionEventDecoding, PathsIndexAndDecisionFollowTheReadingRules)
{
    // The timestamp has no member here because each row carries the same one, checked against a
    // constant in the loop.
    struct Case {
        const char* line;
        QStringList paths;
        qint64 currentIndex;
        std::optional<PhotoDecision> decision;
    };
    // A sourcePaths array decides the paths even when it is empty; the single sourcePath counts
    // only where the array is absent or null. So the second row yields b.jpg and b.cr2 and drops
    // a.jpg, the third yields no path, and the fourth falls back to a.jpg. A missing currentIndex
    // reads as 0.
    const Case cases[] = {
        {R"({"kind":"decision","sequence":1,"sourcePath":"\/p\/a.jpg","timestamp":"2024-06-15T09:05:00Z","decision":"keep"})",
         {"/p/a.jpg"}, 0, PhotoDecision::keep},
        {R"({"kind":"decision","sequence":1,"sourcePaths":["/p/b.jpg","/p/b.cr2"],"sourcePath":"/p/a.jpg","timestamp":"2024-06-15T09:05:00Z","currentIndex":4})",
         {"/p/b.jpg", "/p/b.cr2"}, 4, std::nullopt},
        {R"({"kind":"decision","sequence":1,"sourcePaths":[],"sourcePath":"/p/a.jpg","timestamp":"2024-06-15T09:05:00Z","decision":"delete"})",
         {}, 0, PhotoDecision::del},
        {R"({"kind":"category","sequence":1,"sourcePaths":null,"sourcePath":"/p/a.jpg","timestamp":"2024-06-15T09:05:00Z","decision":null,"extra":true})",
         {"/p/a.jpg"}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const SessionEvent event = SessionEvent::decodeLine(c.line);
        EXPECT_EQ(event.sourcePaths, c.paths);
        EXPECT_EQ(event.currentIndex, c.currentIndex);
        EXPECT_EQ(event.decision, c.decision);
        EXPECT_EQ(event.timestamp, utc("2024-06-15T09:05:00Z"));
    }
}

TEST(SessionEventDecoding, IncompleteOrMalformedLinesFail)
{
    // An empty sourcePaths is valid by the test above, so it is not what fails these rows. Apart
    // from the line cut off inside its decision and the plain text at the end, they are
    // well-formed JSON and must be refused by a check on a field, for example a fractional
    // sequence, a date without a time or a sessionID that is no UUID.
    const char* const lines[] = {
        R"({"kind":"decision","sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})",                // no sequence
        R"({"kind":"decision","sequence":1,"sourcePaths":[]})",                                      // no timestamp
        R"({"sequence":1,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})",                     // no kind
        R"({"kind":"rename","sequence":1,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})",     // unknown kind
        R"({"kind":"decision","sequence":1,"timestamp":"2024-06-15T09:05:00Z"})",                    // no paths at all
        R"({"kind":"decision","sequence":1,"sourcePaths":[1],"timestamp":"2024-06-15T09:05:00Z"})",  // path not text
        R"({"kind":"decision","sequence":1.5,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})",
        R"({"kind":"decision","sequence":1,"sourcePaths":[],"timestamp":"2024-06-15"})",
        R"({"kind":"decision","sequence":1,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z","decision":"Behalten"})",
        R"({"kind":"execution","sequence":1,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z","executionRecord":{"sourcePath":"/a"}})",
        R"({"currentIndex":3,"decision":"ke)",
        R"({"kind":"decision","sequence":1,"sessionID":"Urlaub","sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})",
        "not json",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Broken syntax and a bad field value end in the same exception type, so a caller can
        // handle both in one place.
        EXPECT_THROW(SessionEvent::decodeLine(line), JsonDecodeError);
    }
}

TEST(SessionEventEncoding, LinesHaveSortedKeysEscapedSlashesAndOneLineFeed)
{
    // The kind is left at its default, which the expected line shows to be decision. Unset
    // optional fields such as category leave no key behind, not even a null.
    SessionEvent decision;
    decision.sequence = 12;
    decision.timestamp = utc("2024-06-15T09:05:00Z");
    decision.sourcePaths = {"/p/IMG_1.JPG", "/p/IMG_1.CR2"};
    decision.decision = PhotoDecision::keep;
    decision.currentIndex = 5;
    EXPECT_EQ(decision.line().toStdString(),
              R"({"currentIndex":5,"decision":"keep","kind":"decision","sequence":12,"sourcePaths":["\/p\/IMG_1.JPG","\/p\/IMG_1.CR2"],"timestamp":"2024-06-15T09:05:00Z"})"
              "\n");

    // A line names its session once the store writes it; a line without the name reads as before.
    SessionEvent named = decision;
    // Parsed from lower case on purpose: the line must carry the ID in upper case and without
    // braces.
    named.sessionID = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(named.line().toStdString(),
              R"({"currentIndex":5,"decision":"keep","kind":"decision","sequence":12,"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourcePaths":["\/p\/IMG_1.JPG","\/p\/IMG_1.CR2"],"timestamp":"2024-06-15T09:05:00Z"})"
              "\n");
    EXPECT_EQ(SessionEvent::decodeLine(named.line()).sessionID, named.sessionID);
    // The null ID stands for a line without a session name, in both directions.
    EXPECT_TRUE(SessionEvent::decodeLine(decision.line()).sessionID.isNull());

    // The copy keeps the timestamp and index 5. Its empty path list must still be written as [],
    // since a line with no paths key at all is refused on decoding.
    SessionEvent undo = decision;
    undo.sequence = 13;
    undo.decision.reset();
    undo.sourcePaths.clear();
    // The line feed inside the text must come out as a backslash and an n, or one event would
    // spread over two lines. The ü stays as plain UTF-8.
    undo.category = QStringLiteral("Grün\nneu");
    EXPECT_EQ(undo.line().toStdString(),
              R"({"category":"Grün\nneu","currentIndex":5,"kind":"decision","sequence":13,"sourcePaths":[],"timestamp":"2024-06-15T09:05:00Z"})"
              "\n");

    SessionEvent execution;
    execution.sequence = 15;
    execution.timestamp = utc("2024-06-15T09:07:11Z");
    execution.kind = SessionEvent::Kind::execution;
    execution.sourcePaths = {"/p/IMG_1.JPG"};
    // The last member is empty and so leaves no key in the nested object, whose keys are sorted
    // like the outer ones.
    execution.executionRecord = ExecutionRecord{"/p/IMG_1.JPG", QStringLiteral("/r/JPEG/Behalten/IMG_1.JPG"),
                                                ExecutionActionStatus::completed, 1234, std::nullopt};
    const QByteArray line = execution.line();
    EXPECT_EQ(line.toStdString(),
              R"({"currentIndex":0,"executionRecord":{"destinationPath":"\/r\/JPEG\/Behalten\/IMG_1.JPG","sourcePath":"\/p\/IMG_1.JPG","status":"completed","verifiedSize":1234},"kind":"execution","sequence":15,"sourcePaths":["\/p\/IMG_1.JPG"],"timestamp":"2024-06-15T09:07:11Z"})"
              "\n");

    // Decodes the line with its line feed still attached; equal paths show that the escaped
    // slashes are undone.
    const SessionEvent back = SessionEvent::decodeLine(line);
    EXPECT_EQ(back.kind, SessionEvent::Kind::execution);
    EXPECT_EQ(back.executionRecord, execution.executionRecord);
    EXPECT_EQ(back.sourcePaths, execution.sourcePaths);
}
