#include "execution/trash/DurableTrashJournal.h"

#include "platform/DurableIO.h"
#include "platform/SystemErrorText.h"
#include "platform/UuidText.h"
#include "support/TestSupport.h"
#include "support/ScratchTmpfs.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;

namespace {

const QUuid session = QUuid::fromString(QStringLiteral("3D2C1B0A-9F8E-4D7C-B6A5-948372615041"));

DurableTrashJournal::VolumeFlags localDisk(const QString&)
{
    return {true, false};
}

TrashEntry makeEntry(int n, TrashTransactionState state = TrashTransactionState::planned)
{
    TrashEntry entry;
    entry.id = QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
    entry.groupID = QUuid::fromString(QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E"));
    entry.sourceURL = QStringLiteral("/home/anna/Fotos/Südsee/IMG_%1.CR3").arg(n);
    entry.stagingURL = QStringLiteral("/home/anna/Tavelin – Sommer/Sicherheitsablage/S/G/E/IMG_%1.CR3").arg(n);
    entry.sourceIdentity.path = entry.sourceURL;
    entry.sourceIdentity.device = 64768;
    entry.sourceIdentity.inode = 1311291 + std::uint64_t(n);
    entry.sourceIdentity.linkCount = 1;
    entry.sourceIdentity.size = 31457280 + n;
    entry.sourceIdentity.sha256 = QString(64, QLatin1Char('c'));
    entry.state = state;
    return entry;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Checks a journal file the way an outside auditor would, without the journal's own code: the
// record hash over the raw payload text as it stands in the line, the chain, the sequence and
// that each line's state is the state of its entry. Returns the number of records.
int independentChainCheck(const QByteArray& data)
{
    if (data.isEmpty())
        return 0;
    EXPECT_TRUE(data.endsWith('\n'));
    QByteArray previous(64, '0');
    int k = 0;
    for (const QByteArray& line : data.split('\n')) {
        if (line.isEmpty())
            continue;
        ++k;
        const QByteArray head = "{\"payload\":";
        EXPECT_TRUE(line.startsWith(head)) << k;
        const qsizetype tail = line.lastIndexOf(",\"previousHash\":");
        const QByteArray payloadText = line.mid(head.size(), tail - head.size());
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(record.keys(), (QStringList{"payload", "previousHash", "recordHash"})) << k;
        const QJsonObject payload = record.value("payload").toObject();
        EXPECT_EQ(payload.value("sequence").toInteger(), k);
        EXPECT_EQ(record.value("previousHash").toString().toLatin1(), previous) << k;
        const QByteArray hash = QCryptographicHash::hash(previous + payloadText, QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(record.value("recordHash").toString().toLatin1(), hash) << k;
        EXPECT_EQ(payload.value("state").toString(), payload.value("entry").toObject().value("state").toString()) << k;
        previous = hash;
    }
    return k;
}

class TrashJournal : public ::testing::Test {
protected:
    test::ScratchDir dir;
    QString path = DurableTrashJournal::journalPath(dir.path(), session);

    void appendStates(DurableTrashJournal& journal, int entries, std::initializer_list<TrashTransactionState> states)
    {
        for (const TrashTransactionState state : states) {
            for (int n = 0; n < entries; ++n)
                journal.append(state, makeEntry(n, state), session);
        }
    }
};

void expectCorrupt(DurableTrashJournal& journal, const char* name)
{
    try {
        journal.records();
        ADD_FAILURE() << name << ": accepted";
    } catch (const TrashTransactionError& error) {
        EXPECT_EQ(error.kind(), TrashTransactionError::Kind::journalCorrupt) << name;
    }
}

}  // namespace

TEST_F(TrashJournal, ReadsTheDocumentedExampleLineByteForByte)
{
    // A first line produced by an independent canonical encoder (sorted keys, "/" escaped, UTF-8
    // unescaped); the reader must re-encode its payload to exactly these bytes to accept its hash.
    const QByteArray line = R"({"payload":{"entry":{"groupID":"6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E","id":"0B7E3A10-2C4D-4E6F-8A9B-C0D1E2F3A4B5","sourceIdentity":{"device":64768,"inode":1311291,"linkCount":1,"modificationNanoseconds":250000000,"modificationSeconds":1718435100,"path":"\/home\/anna\/Fotos\/Sommer\/IMG_0042.CR3","sha256":"9f2b5c0e4d7a1b3c8e6f0a2d4b6c8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d","size":31457280,"statusChangeNanoseconds":500000000,"statusChangeSeconds":1718435101},"sourceURL":"file:\/\/\/home\/anna\/Fotos\/Sommer\/IMG_0042.CR3","stagingURL":"file:\/\/\/home\/anna\/Tavelin%20%E2%80%93%20Sommer\/Sicherheitsablage\/3D2C1B0A-9F8E-4D7C-B6A5-948372615041\/6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E\/0B7E3A10-2C4D-4E6F-8A9B-C0D1E2F3A4B5\/IMG_0042.CR3","state":"planned"},"sequence":1,"sessionID":"3D2C1B0A-9F8E-4D7C-B6A5-948372615041","state":"planned","timestamp":1718437500123.456},"previousHash":"0000000000000000000000000000000000000000000000000000000000000000","recordHash":"ce72090c61bbbd2fabc6212cf339ada35b850fabd80c334fd333728553073970"})"
                             "\n";
    DurableTrashJournal journal(dir.path(), session, localDisk);
    writeBytes(path, line);
    const QList<DurableTrashJournal::Record> records = journal.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].timestamp, 1718437500123.456);
    EXPECT_EQ(records[0].entry.stagingURL,
              QStringLiteral("/home/anna/Tavelin – Sommer/Sicherheitsablage/3D2C1B0A-9F8E-4D7C-B6A5-948372615041/"
                             "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E/0B7E3A10-2C4D-4E6F-8A9B-C0D1E2F3A4B5/IMG_0042.CR3"));

    // The next line chains onto it.
    TrashEntry next = records[0].entry;
    next.state = TrashTransactionState::stagingIntent;
    journal.append(next.state, next, session);
    EXPECT_EQ(independentChainCheck(readBytes(path)), 2);
    EXPECT_TRUE(readBytes(path).startsWith(line));
}

TEST_F(TrashJournal, NewJournalIsAnEmptyDurableFileAndAppendsFormAVerifiableChain)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Sessions")));  // the session store's folder
    DurableTrashJournal journal(dir.path() + QStringLiteral("/Sessions"), session, localDisk);
    const QString file = DurableTrashJournal::journalPath(dir.path() + QStringLiteral("/Sessions"), session);
    EXPECT_TRUE(file.contains(QStringLiteral("/3D2C1B0A-9F8E-4D7C-B6A5-948372615041/trash-v1.jsonl")));
    EXPECT_EQ(journal.path(), file);
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_TRUE(journal.records().isEmpty());
    EXPECT_TRUE(journal.latestEntries().empty());

    journal.append(TrashTransactionState::planned, makeEntry(1), session);
    const QJsonObject first = QJsonDocument::fromJson(readBytes(file)).object();
    EXPECT_EQ(first.value("previousHash").toString(), QString(64, QLatin1Char('0')));
    EXPECT_EQ(first.value("payload").toObject().value("sequence").toInteger(), 1);
    EXPECT_EQ(first.value("payload").toObject().value("sessionID").toString(), uuidText(session));

    // Opening again keeps what is there.
    DurableTrashJournal again(dir.path() + QStringLiteral("/Sessions"), session, localDisk);
    appendStates(again, 40, {TrashTransactionState::stagingIntent, TrashTransactionState::stagedVerified,
                             TrashTransactionState::deferred, TrashTransactionState::trashIntent,
                             TrashTransactionState::trashedConfirmed});
    EXPECT_EQ(independentChainCheck(readBytes(file)), 201);
    const QList<DurableTrashJournal::Record> records = again.records();
    ASSERT_EQ(records.size(), 201);
    // What each line says about itself reaches the caller, who checks it against its session.
    EXPECT_EQ(records[0].sessionID, session);
    EXPECT_EQ(records[0].state, TrashTransactionState::planned);
    EXPECT_EQ(records[200].state, TrashTransactionState::trashedConfirmed);
    EXPECT_EQ(records[200].previousHash, records[199].recordHash);
    // A new object verifies the whole file once and reads the same.
    DurableTrashJournal third(dir.path() + QStringLiteral("/Sessions"), session, localDisk);
    EXPECT_EQ(third.records(), records);
    for (int i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i].timestamp, records[i - 1].timestamp);

    // The real volume check accepts the machine's local temporary folder.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Real")));
    DurableTrashJournal real(dir.path() + QStringLiteral("/Real"), session);
    EXPECT_EQ(QFileInfo(real.path()).size(), 0);
}

TEST_F(TrashJournal, LatestEntriesKeepTheLastLineOfEachEntry)
{
    DurableTrashJournal journal(dir.path(), session, localDisk);
    TrashEntry a = makeEntry(1);
    TrashEntry b = makeEntry(2);
    journal.append(TrashTransactionState::planned, a, session);
    journal.append(TrashTransactionState::planned, b, session);
    a.state = TrashTransactionState::stagingIntent;
    journal.append(a.state, a, session);
    a.state = TrashTransactionState::stagedVerified;
    a.stagingIdentity = a.sourceIdentity;
    a.stagingIdentity->path = a.stagingURL;
    journal.append(a.state, a, session);
    b.state = TrashTransactionState::failed;
    b.message = QStringLiteral("Kein Speicherplatz.");
    journal.append(b.state, b, session);

    const std::map<QUuid, TrashEntry> latest = journal.latestEntries();
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest.at(a.id), a);
    EXPECT_EQ(latest.at(b.id), b);
}

// The user reads this text: it names the journal file and what is wrong with it.
TEST_F(TrashJournal, DamageIsDescribedWithTheFileAndWhatIsWrong)
{
    {
        DurableTrashJournal journal(dir.path(), session, localDisk);
        appendStates(journal, 1, {TrashTransactionState::planned, TrashTransactionState::stagingIntent,
                                  TrashTransactionState::stagedVerified});
    }
    const QByteArray good = readBytes(path);
    const auto quoted = QStringLiteral("Das Sicherheitsjournal „") + path + QStringLiteral("“ ist unvollständig oder beschädigt: ");
    const struct {
        const char* name;
        QByteArray bytes;
        QString reason;
    } cases[] = {
        {"a value changed in line 2", QByteArray(good).replace("\"state\":\"stagingIntent\"", "\"state\":\"stagedVerified\""),
         QStringLiteral("die Prüfsummenkette lässt sich in Zeile 2 nicht bestätigen")},
        {"last line cut", good.chopped(1), QStringLiteral("seine letzte Zeile ist unvollständig")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        try {
            DurableTrashJournal(dir.path(), session, localDisk).records();
            ADD_FAILURE() << "accepted";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), TrashTransactionError::Kind::journalCorrupt);
            EXPECT_EQ(error.payload(), path);
            EXPECT_EQ(error.description(), quoted + c.reason + QStringLiteral(". Es wird nichts automatisch verändert."));
        }
    }

    // A journal that this reader verified and that then changed says so.
    writeBytes(path, good);
    DurableTrashJournal reader(dir.path(), session, localDisk);
    reader.records();
    writeBytes(path, QByteArray(good).replace("\"state\":\"planned\"", "\"state\":\"failed\"\"\""));
    try {
        reader.records();
        ADD_FAILURE() << "accepted";
    } catch (const TrashTransactionError& error) {
        EXPECT_EQ(error.description(), quoted + QStringLiteral("sein bereits geprüfter Anfang wurde nachträglich "
                                                               "verändert. Es wird nichts automatisch verändert."));
    }
}

TEST_F(TrashJournal, DamageAnywhereRejectsTheWholeJournalAndBlocksAppends)
{
    DurableTrashJournal journal(dir.path(), session, localDisk);
    appendStates(journal, 2, {TrashTransactionState::planned, TrashTransactionState::stagingIntent});
    const QByteArray good = readBytes(path);
    const QList<QByteArray> lines = good.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    const auto join = [](const QList<QByteArray>& parts) { return parts.join('\n') + '\n'; };

    // A forged line whose own hash is right but which does not chain onto its predecessor.
    QByteArray forged = lines[2];
    {
        const std::string payload = DurableTrashJournal::payloadText(3, 1.0, session, TrashTransactionState::planned, makeEntry(9));
        const QString hash = DurableTrashJournal::recordHash(QString(64, QLatin1Char('1')), payload);
        forged = "{\"payload\":" + QByteArray::fromStdString(payload) + ",\"previousHash\":\"" + QByteArray(64, '1')
            + "\",\"recordHash\":\"" + hash.toLatin1() + "\"}";
    }
    QByteArray digitChanged = good;
    digitChanged.replace("\"size\":31457281", "\"size\":31457291");
    QByteArray nonCanonical = good;
    nonCanonical.replace("\"linkCount\":1,", "\"linkCount\":1.0,");

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"last line without its line feed", good.chopped(1)},
        {"last line cut in the middle", good.left(good.size() - 40)},
        {"middle line removed", join({lines[0], lines[1], lines[3]})},
        {"first line removed", join({lines[1], lines[2], lines[3]})},
        {"two lines swapped", join({lines[0], lines[2], lines[1], lines[3]})},
        {"line duplicated", join({lines[0], lines[1], lines[1], lines[2], lines[3]})},
        {"one digit of a size changed", digitChanged},
        {"value written in another number form", nonCanonical},
        {"line with a wrong previous hash", join({lines[0], lines[1], forged, lines[3]})},
        {"state not one of the ten names", QByteArray(good).replace("\"state\":\"planned\"", "\"state\":\"planed\"")},
        {"invalid UTF-8", QByteArray(good).replace("S\xc3\xbc", "S\xc3\xff")},
        {"garbage line", join({lines[0], "not json", lines[1]})},
        {"huge line", good + "{\"payload\":{\"entry\":\"" + QByteArray(8 * 1024 * 1024, 'x') + "\"}}\n"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.bytes, good) << c.name;
        writeBytes(path, c.bytes);
        // The object that wrote the lines, and a new one that has never seen them.
        DurableTrashJournal fresh(dir.path(), session, localDisk);
        for (DurableTrashJournal* reader : {&journal, &fresh}) {
            expectCorrupt(*reader, c.name);
            EXPECT_THROW(reader->append(TrashTransactionState::planned, makeEntry(7), session), TrashTransactionError) << c.name;
            EXPECT_EQ(readBytes(path), c.bytes) << c.name << ": an append wrote to a damaged journal";
        }
    }
}

TEST_F(TrashJournal, AChangeInsideTheVerifiedLinesIsCaughtByTheObjectThatVerifiedThem)
{
    // The object keeps what it has verified and decodes only new lines; another writer changing
    // an old line must still stop its next append and read. A new reader judges the file alone,
    // so it also accepts a shortened chain or another spelling of a value, which the object that
    // saw the original refuses: the journal only ever grows.
    DurableTrashJournal journal(dir.path(), session, localDisk);
    appendStates(journal, 5, {TrashTransactionState::planned});
    ASSERT_EQ(journal.records().size(), 5);
    const QByteArray good = readBytes(path);
    const qsizetype firstLineEnd = good.indexOf('\n') + 1;

    QByteArray flipped = good;
    const qsizetype size = flipped.indexOf("\"size\":31457280");
    ASSERT_GT(size, 0);
    ASSERT_LT(size, firstLineEnd);
    flipped[size + 14] = char(flipped[size + 14] ^ 0x01);  // 31457280 -> 31457281
    QByteArray lowerCase = good;
    lowerCase.replace(good.indexOf(uuidText(session).toLatin1()), 36, uuidText(session).toLower().toLatin1());

    const struct {
        const char* name;
        QByteArray bytes;
        bool newReaderAccepts;
    } cases[] = {
        {"one bit flipped in line 1", flipped, false},
        {"line 1 removed", good.mid(firstLineEnd), false},
        {"last line removed", good.left(good.lastIndexOf('\n', good.size() - 2) + 1), true},
        {"blank line inserted after line 1", good.left(firstLineEnd) + '\n' + good.mid(firstLineEnd), true},
        {"session id of line 1 rewritten in lower case", lowerCase, true},
        {"file emptied", QByteArray(), true},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.bytes, good) << c.name;
        writeBytes(path, c.bytes);
        try {
            journal.append(TrashTransactionState::stagingIntent, makeEntry(1), session);
            ADD_FAILURE() << c.name << ": appended";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), TrashTransactionError::Kind::journalCorrupt) << c.name;
        }
        EXPECT_EQ(readBytes(path), c.bytes) << c.name << ": an append wrote to a changed journal";
        expectCorrupt(journal, c.name);

        DurableTrashJournal fresh(dir.path(), session, localDisk);
        if (c.newReaderAccepts)
            EXPECT_NO_THROW(fresh.records()) << c.name;
        else
            expectCorrupt(fresh, c.name);
    }

    // Once the file again begins with what was verified, the object goes on, and lines another
    // writer appended meanwhile are checked and accepted.
    writeBytes(path, good);
    DurableTrashJournal other(dir.path(), session, localDisk);
    other.append(TrashTransactionState::stagingIntent, makeEntry(1, TrashTransactionState::stagingIntent), session);
    journal.append(TrashTransactionState::stagingIntent, makeEntry(2, TrashTransactionState::stagingIntent), session);
    const QList<DurableTrashJournal::Record> records = journal.records();
    ASSERT_EQ(records.size(), 7);
    EXPECT_EQ(records[5].entry, makeEntry(1, TrashTransactionState::stagingIntent));
    EXPECT_EQ(records[6].entry, makeEntry(2, TrashTransactionState::stagingIntent));
    EXPECT_EQ(records[6].state, TrashTransactionState::stagingIntent);
    EXPECT_EQ(independentChainCheck(readBytes(path)), 7);

    // A line appended by another writer that breaks the chain is caught as well.
    QByteArray forged = readBytes(path);
    forged += forged.mid(forged.lastIndexOf('\n', forged.size() - 2) + 1);  // the last line once more
    writeBytes(path, forged);
    expectCorrupt(journal, "last line duplicated by another writer");
    EXPECT_THROW(journal.append(TrashTransactionState::planned, makeEntry(9), session), TrashTransactionError);
    EXPECT_EQ(readBytes(path), forged);
}

TEST_F(TrashJournal, BlankLinesAndUnknownMembersAreAccepted)
{
    DurableTrashJournal journal(dir.path(), session, localDisk);
    writeBytes(path, "\n");
    EXPECT_TRUE(journal.records().isEmpty());
    journal.append(TrashTransactionState::planned, makeEntry(1), session);
    ASSERT_EQ(journal.records().size(), 1);
    EXPECT_EQ(journal.records()[0].sequence, 1);

    journal.append(TrashTransactionState::planned, makeEntry(2), session);
    QByteArray bytes = readBytes(path);
    bytes.replace("}\n{", "}\n\n\n{");
    bytes.replace("\"sequence\":2,", "\"sequence\":2,\"zzz\":[1,2],\"addedLater\":{\"x\":\"y\"},");
    writeBytes(path, bytes);
    const QList<DurableTrashJournal::Record> records = journal.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].entry, makeEntry(2));
    DurableTrashJournal fresh(dir.path(), session, localDisk);
    EXPECT_EQ(fresh.records(), records);
    journal.append(TrashTransactionState::stagingIntent, makeEntry(2), session);
    EXPECT_EQ(journal.records().size(), 3);
    EXPECT_EQ(fresh.records().size(), 3);
}

TEST_F(TrashJournal, RandomDamageIsRejectedOrReadsBackUnchanged)
{
    // Brief mutation fuzzing of a small journal: cuts, flipped bytes, inserted and removed bytes.
    // A new reader may only ever reject with journalCorrupt, or return records that are exactly
    // what was written (a cut at a line end, a blank line, or another spelling of the same value
    // such as a lower-case UUID). The object that has already verified the journal rejects every
    // one of them: each changes bytes it has verified.
    DurableTrashJournal journal(dir.path(), session, localDisk);
    appendStates(journal, 2, {TrashTransactionState::planned, TrashTransactionState::stagedVerified});
    const QByteArray good = readBytes(path);
    const QList<DurableTrashJournal::Record> original = journal.records();

    QRandomGenerator random(20241214);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = good;
        const qsizetype at = random.bounded(bytes.size());
        switch (round % 4) {
        case 0: bytes.truncate(at); break;
        case 1: bytes[at] = char(bytes[at] ^ (1 << random.bounded(8))); break;
        case 2: bytes.insert(at, char(random.bounded(256))); break;
        case 3: bytes.remove(at, 1 + random.bounded(3)); break;
        }
        writeBytes(path, bytes);
        expectCorrupt(journal, "mutation seen by the object that verified the journal");
        DurableTrashJournal fresh(dir.path(), session, localDisk);
        try {
            const QList<DurableTrashJournal::Record> read = fresh.records();
            ASSERT_LE(read.size(), original.size()) << round;
            for (int i = 0; i < read.size(); ++i) {
                EXPECT_EQ(read[i].entry, original[i].entry) << "round " << round;
                EXPECT_EQ(read[i].recordHash, original[i].recordHash) << "round " << round;
            }
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), TrashTransactionError::Kind::journalCorrupt) << round;
        }
    }
}

TEST_F(TrashJournal, OpeningRefusesNetworkAndRemovableVolumes)
{
    const DurableTrashJournal::VolumeFlags refused[] = {{false, false}, {true, true}, {false, true}};
    for (const auto& flags : refused) {
        try {
            DurableTrashJournal journal(dir.path(), session, [&](const QString&) { return flags; });
            ADD_FAILURE() << "opened";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.description(), QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: Das Journal "
                                                          "muss auf einem lokalen, nicht entfernbaren Volume liegen."));
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(TrashJournal, AppendNeverCreatesOrFollowsTheFile)
{
    DurableTrashJournal journal(dir.path(), session, localDisk);
    journal.append(TrashTransactionState::planned, makeEntry(1), session);

    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    try {
        journal.append(TrashTransactionState::planned, makeEntry(2), session);
        ADD_FAILURE() << "appended to a missing journal";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    // A symbolic link in place of the journal is neither read nor written through.
    const QString elsewhere = dir.write(QStringLiteral("elsewhere.jsonl"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_ANY_THROW(journal.append(TrashTransactionState::planned, makeEntry(2), session));
    EXPECT_ANY_THROW(journal.records());
    EXPECT_EQ(QFileInfo(elsewhere).size(), 0);

    // A folder where the file should be cannot be made into a journal.
    test::ScratchDir other;
    QDir().mkpath(DurableTrashJournal::journalPath(other.path(), session));
    DurableTrashJournal folderInPlace(other.path(), session, localDisk);
    EXPECT_ANY_THROW(folderInPlace.append(TrashTransactionState::planned, makeEntry(1), session));

    // A FIFO in its place is refused at once: a reader blocked on it would hold the trash lock for
    // ever. Should the open block after all, the FIFO is opened from here so the test can end.
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    for (const bool appending : {false, true}) {
        SCOPED_TRACE(appending ? "append" : "read");
        auto attempt = std::async(std::launch::async, [&]() -> int {
            try {
                if (appending)
                    journal.append(TrashTransactionState::planned, makeEntry(2), session);
                else
                    journal.records();
            } catch (const PosixError& error) {
                return error.code();
            } catch (...) {
                return -1;
            }
            return 0;
        });
        if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on a FIFO";
            UniqueFd unblock(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
            attempt.wait();
            continue;
        }
        EXPECT_EQ(attempt.get(), kNotRegularFileError);
    }
}

TEST_F(TrashJournal, ConcurrentProcessesNeverSeeOrMakeHalfLines)
{
    // Two writer processes append while this process reads in a loop: every read verifies, and
    // in the end the chain holds every line of both.
    DurableTrashJournal journal(dir.path(), session, localDisk);
    QProcess writers[2];
    for (QProcess& writer : writers) {
        writer.start(test::testToolPath(QStringLiteral("trash_journal_writer")),
                     {dir.path(), uuidText(session), QStringLiteral("40"), QStringLiteral("100")});
        ASSERT_TRUE(writer.waitForStarted());
    }
    int reads = 0;
    const QDeadlineTimer deadline(300000);
    while (writers[0].state() != QProcess::NotRunning || writers[1].state() != QProcess::NotRunning) {
        ASSERT_FALSE(deadline.hasExpired()) << "never came: the end of both writers";
        EXPECT_NO_THROW(journal.records()) << "after " << reads << " reads";
        ++reads;
        // Reads go on while the writers run; this only lets each QProcess notice its writer's end.
        for (QProcess& writer : writers)
            if (writer.state() != QProcess::NotRunning && writer.waitForFinished(1))
                break;
    }
    for (QProcess& writer : writers) {
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
    }
    EXPECT_EQ(journal.records().size(), 80);
    EXPECT_EQ(independentChainCheck(readBytes(path)), 80);
}

TEST_F(TrashJournal, KillDuringAppendLeavesAVerifiedOrRejectedJournal)
{
    // A writer killed with SIGKILL at a random moment: the journal then either verifies with every
    // line complete, or its cut-off last line makes it journalCorrupt. Never a half record read
    // as valid.
    QRandomGenerator random(7);
    int verified = 0;
    int rejected = 0;
    for (int round = 0; round < 6; ++round) {
        test::ScratchDir base;
        QProcess writer;
        writer.start(test::testToolPath(QStringLiteral("trash_journal_writer")),
                     {base.path(), uuidText(session), QStringLiteral("0"), QStringLiteral("20000")});
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << "never came: the writer's ready";
        // Not a wait for anything: the kill is meant to land at an arbitrary moment of the appends.
        ::usleep(useconds_t(20000 + random.bounded(150000)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(60000)) << "never came: the end of the killed writer";

        const QString file = DurableTrashJournal::journalPath(base.path(), session);
        const QByteArray bytes = readBytes(file);
        DurableTrashJournal journal(base.path(), session, localDisk);
        try {
            const QList<DurableTrashJournal::Record> records = journal.records();
            EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n'));
            EXPECT_EQ(independentChainCheck(bytes), records.size());
            ++verified;
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), TrashTransactionError::Kind::journalCorrupt);
            EXPECT_FALSE(bytes.endsWith('\n'));
            // Everything before the fragment is an intact chain.
            EXPECT_GE(independentChainCheck(bytes.left(bytes.lastIndexOf('\n') + 1)), 0);
            ++rejected;
        }
    }
    EXPECT_EQ(verified + rejected, 6);
}

TEST_F(TrashJournal, FullOrReadOnlyVolumeFailsTheAppendWithoutAcceptingAHalfLine)
{
    test::ScratchTmpfs volume(QStringLiteral("size=64k"));
    TAVELIN_REQUIRE_MOUNT(volume);
    DurableTrashJournal journal(volume.path(), session, localDisk);
    journal.append(TrashTransactionState::planned, makeEntry(1), session);
    const QByteArray before = readBytes(journal.path());

    // Fill the volume to the last byte.
    {
        QFile filler(volume.file(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    TrashEntry big = makeEntry(2);
    big.message = QString(20000, QLatin1Char('m'));  // several pages: cannot fit anywhere
    try {
        journal.append(TrashTransactionState::planned, big, session);
        ADD_FAILURE() << "appended to a full volume";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    // Either nothing was written, or the fragment makes the journal refuse every further step.
    const QByteArray after = readBytes(journal.path());
    if (after == before) {
        EXPECT_EQ(journal.records().size(), 1);
    } else {
        EXPECT_TRUE(after.startsWith(before));
        expectCorrupt(journal, "fragment after a full volume");
    }

    QFile::remove(volume.file(QStringLiteral("filler")));
    ASSERT_TRUE(volume.remountReadOnly());
    if (after == before) {
        try {
            journal.append(TrashTransactionState::planned, makeEntry(3), session);
            ADD_FAILURE() << "appended to a read-only volume";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.description(),
                      QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: ") + systemErrorText(EROFS));
        }
        EXPECT_EQ(readBytes(journal.path()), before);
    }
}

// The journal makes its session's own folder only inside a session folder that stands: one that is
// not there (its drive gone, say) is refused naming it, and nothing is made.
// The journal is created, read and appended to only in the session's folder it opened: with that
// folder moved aside after the journal was opened, and a byte-identical copy of it (or nothing) put
// at its path, the next lines go into the journal opened, and nothing lands at the path.
TEST_F(TrashJournal, WritesOnlyInTheFolderItOpenedWhateverStandsAtItsPathLater)
{
    for (const bool copyAtThePath : {true, false}) {
        SCOPED_TRACE(copyAtThePath ? "a copy of the folder at its path" : "nothing at its path");
        test::ScratchDir base;
        const QString folder = base.file(uuidText(session));
        const QString aside = base.file(QStringLiteral("Beiseite"));
        const QString atThePath = DurableTrashJournal::journalPath(base.path(), session);
        DurableTrashJournal journal(base.path(), session, localDisk);
        journal.append(TrashTransactionState::planned, makeEntry(1), session);

        ASSERT_TRUE(QDir().rename(folder, aside));
        if (copyAtThePath) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(aside + QLatin1Char('/') + DurableTrashJournal::fileName, atThePath));
        }
        const auto atPath = [&] { return QFileInfo::exists(atThePath) ? readBytes(atThePath) : QByteArray(); };
        const QByteArray before = atPath();
        journal.append(TrashTransactionState::stagingIntent, makeEntry(1), session);
        EXPECT_EQ(journal.records().size(), 2);

        EXPECT_EQ(atPath(), before) << "nothing written at the path";
        EXPECT_EQ(QFileInfo::exists(folder), copyAtThePath);
        const QByteArray written = readBytes(aside + QLatin1Char('/') + DurableTrashJournal::fileName);
        EXPECT_EQ(written.count('\n'), 2) << "both lines in the journal opened";
    }
}

TEST_F(TrashJournal, NeverMakesTheSessionFolderItLiesIn)
{
    const QString base = dir.path() + QStringLiteral("/Stick/Sitzungen");
    try {
        DurableTrashJournal journal(base, session);
        ADD_FAILURE() << "opened below a missing session folder";
    } catch (const TrashTransactionError& error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: Der Sitzungsordner „") + base
                      + QStringLiteral("“ ist nicht da."));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/Stick")));
}
