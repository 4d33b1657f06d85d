// Mutated real documents against the session decoder, the journal replay and the CSV parser:
// each must end in a value or in its documented error, never in a crash or a hang.

#include "SessionFixtures.h"

#include "platform/Json.h"
#include "session/RecoveryCSVImporter.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"

#include <QRandomGenerator>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Works on its own copy and applies one to five random edits, since the upper bound of `bounded`
// is exclusive. The generator is passed by reference, so successive calls continue one seeded
// sequence and differ from each other.
QByteArray mutate(QByteArray bytes, QRandomGenerator& random)
{
    // Bytes that carry structure in JSON or CSV, plus NUL, a UTF-8 lead byte without its
    // continuation (C3) and a byte that UTF-8 never uses (FF). A list of chars has no terminator,
    // so `sizeof` is the number of choices.
    static const char interesting[] = {'"', '\\', '/', ',', ':', '{', '}', '[', ']', '\n', '\r', '\0', '\xC3', '\xFF', '0', '-'};
    const int edits = random.bounded(1, 6);
    // A cut at position 0 empties the array, and `bounded(bytes.size())` would then have no
    // position to pick, so the edits end there.
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const qsizetype at = random.bounded(bytes.size());
        switch (random.bounded(5)) {
        case 0:
            bytes[at] = char(random.bounded(256));
            break;
        case 1:
            bytes[at] = interesting[random.bounded(int(sizeof interesting))];
            break;
        case 2:
            bytes.truncate(at);
            break;
        case 3:
            // Copies up to 39 bytes from anywhere in the document to another place, which can
            // repeat keys, quotes or line ends. `mid` stops at the end of the array.
            bytes.insert(at, bytes.mid(random.bounded(bytes.size()), random.bounded(1, 40)));
            break;
        default:
            bytes.remove(at, random.bounded(1, 20));
            break;
        }
    }
    return bytes;
}

// Fills the optional and nested parts too, so that the edits can hit pass-through photos, trash
// preparation, execution records and non-ASCII text.
SortSession sampleSession()
{
    SortSession s = session(QUuid::createUuid(), {photo("/p/Grün 1.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep),
                                                  photo("/p/Grün 1.cr2", PhotoFormatGroup::raw)});
    s.passThroughPhotos = {photo("/p/b.jpg")};
    s.destinationFolder = QStringLiteral("/r/Tavelin – X");
    s.selectedReviewChoice = FormatReviewChoice::both;
    s.trashPreparation = trashPreparation(s.id);
    s.executionRecords.insert("/p/b.jpg", {"/p/b.jpg", QStringLiteral("/r/b.jpg"), ExecutionActionStatus::completed, 3,
                                           QStringLiteral("ok")});
    return s;
}

}  // namespace

TEST(SessionFuzz, MutatedSessionDocumentsDecodeOrFailCleanly)
{
    QRandomGenerator random(1);
    const QByteArray original = sampleSession().encode();
    // Each round starts again from the intact document, so damage never adds up beyond five edits.
    for (int i = 0; i < 1500; ++i) {
        const QByteArray bytes = mutate(original, random);
        try {
            const SortSession decoded = SortSession::decode(bytes);
            SortSession::decode(decoded.encode());  // whatever decodes must encode to a decodable document
        } catch (const JsonDecodeError&) {
        } catch (const SessionStoreError& error) {
            // Damage to the version number may look like another version; a store error of a
            // different kind fails the test.
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::unsupportedVersion);
        }
    }
}

TEST(SessionFuzz, MutatedJournalsReplayWithoutFailing)
{
    QRandomGenerator random(2);
    QByteArray journal;
    for (qint64 n = 1; n <= 20; ++n) {
        SessionEvent event;
        event.sequence = n;
        event.timestamp = utc("2024-06-15T10:00:00Z");
        // Kind and decision both follow n % 3 while the path follows n % 2, so the combinations
        // repeat every six events.
        event.kind = SessionEvent::Kind(n % 3);
        event.sourcePaths = {n % 2 ? QStringLiteral("/p/Grün 1.jpg") : QStringLiteral("/p/b.jpg")};
        event.decision = PhotoDecision(n % 3);
        event.category = QStringLiteral("Bäume");
        event.currentIndex = n;
        if (event.kind == SessionEvent::Kind::execution)
            event.executionRecord = ExecutionRecord{"/p/b.jpg", std::nullopt, ExecutionActionStatus::failed, 0, QString()};
        journal += event.line();
    }
    for (int i = 0; i < 1500; ++i) {
        // Replay changes the session it is given, so each round needs a fresh one.
        SortSession s = sampleSession();
        const JournalReplay replay = SessionStore::replayEvents(s, mutate(journal, random));
        // Forty is twice the 20 lines written, which leaves room for lines that an edit splits or
        // copies.
        EXPECT_LE(replay.appliedEvents + replay.badLines, 40);
        // A minus sign put before a number must not pull the session's sequence below zero.
        EXPECT_GE(s.lastEventSequence, 0);
    }
}

TEST(SessionFuzz, MutatedCsvFilesParseOrFailCleanly)
{
    QRandomGenerator random(3);
    // The byte order mark is a literal of its own because the D of "Datei" is a hex digit and
    // would otherwise join the \xBF escape. The rows hold a quoted comma, doubled quotes, empty
    // fields and both line endings.
    const QByteArray original = "\xEF\xBB\xBF" "Datei,Format,Entscheidung,Kopierstatus,Nachweis,Relativer Pfad\r\n"
                                "IMG_1.JPG,JPEG,Behalten,erfolgreich,\"/r/a,b.jpg\",Tag 1/IMG_1.JPG\r\n"
                                "IMG_1.CR2,RAW,Aussortiert,,\"\"\"x\"\"\",\r\n"
                                "IMG_2.JPG,JPEG,Prüfen,,,\n";
    for (int i = 0; i < 1500; ++i) {
        try {
            RecoveryCSVImporter::parse(mutate(original, random));
        } catch (const SessionStoreError& error) {
            EXPECT_TRUE(error.kind() == SessionStoreError::Kind::csvInvalid ||
                        error.kind() == SessionStoreError::Kind::csvHeaderMissing);
        }
    }
}
