/*
 * Checks the highest sequence number that SessionStore reads from a session's journal, through the
 * blocking call and through its queued counterpart. The first test builds lines with the event's
 * own encoder, damages some and writes them into a scratch folder before asking a store that has
 * appended nothing. The second lets the store write the journal itself and queues the read behind
 * those appends. It then puts a folder in the journal's place, where both calls must throw.
 */
#include "SessionFixtures.h"

#include "platform/DurableIO.h"
#include "session/SessionEvent.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace tavelin;
using namespace tavelin::test;

namespace {

QByteArray eventLine(qint64 sequence)
{
    SessionEvent event;
    event.sequence = sequence;
    event.timestamp = utc("2024-06-15T10:00:00Z");
    event.sourcePaths = {QStringLiteral("/p/a.jpg")};
    event.decision = PhotoDecision::keep;
    return event.line();
}

}  // namespace

// An opened document must be numbered after everything its journal already holds, whatever the
// document itself remembers; lines that were never acknowledged or cannot be read do not count.
TEST(SessionStoreHighestSequence, CountsOnlyDecodableCompleteLines)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> journal;  // nullopt: no journal file
        qint64 expected;
    };
    // Only the newline is removed, so the line is still whole JSON; 99 would be the result if
    // unfinished lines counted.
    QByteArray unterminated = eventLine(99);
    unterminated.chop(1);
    // The key loses its closing quote but the line keeps its newline: complete, yet not decodable.
    // Its 70 would also beat the expected 6.
    const QByteArray broken = eventLine(70).replace("\"sequence\"", "\"seq");
    const Case cases[] = {
        {"no journal", std::nullopt, 0},
        {"empty journal", QByteArray(), 0},
        {"unordered lines", eventLine(3) + eventLine(12) + eventLine(7), 12},
        {"a bad line and an unfinished tail", eventLine(5) + broken + "not json\n" + eventLine(6) + unterminated, 6},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        SessionStore store(dir.path());
        const QUuid id = QUuid::createUuid();
        if (c.journal)
            dir.write(QFileInfo(store.journalPath(id)).fileName(), *c.journal);
        EXPECT_EQ(store.highestJournalSequence(id), c.expected) << c.name;
        EXPECT_EQ(store.highestJournalSequenceAsync(id).result(), c.expected) << c.name;
        // Asking for the number must not create a journal where there was none.
        EXPECT_EQ(QFileInfo::exists(store.journalPath(id)), c.journal.has_value()) << c.name << ": nothing created";
    }
}

TEST(SessionStoreHighestSequence, AsyncReadFollowsQueuedAppendsAndReportsErrors)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    const QUuid id = QUuid::createUuid();
    for (int i = 0; i < 20; ++i)
        store.appendAsync(SessionEvent::Kind::decision, {QStringLiteral("/p/a.jpg")}, PhotoDecision::maybe,
                          std::nullopt, 0, 40, id);
    // The first append follows 40 and gets 41; later ones follow the store's own number, so the
    // twentieth gets 60. The read sees it without an explicit wait.
    EXPECT_EQ(store.highestJournalSequenceAsync(id).result(), 60);

    const QUuid blocked = QUuid::createUuid();
    ASSERT_TRUE(QDir().mkpath(store.journalPath(blocked)));  // a folder where the journal belongs
    EXPECT_THROW(store.highestJournalSequence(blocked), SessionStoreError);
    EXPECT_THROW(store.highestJournalSequenceAsync(blocked).result(), SessionStoreError);
}
