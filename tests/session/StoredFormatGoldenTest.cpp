// Files of every stored record type, written by earlier versions, must read back and be written
// again byte for byte: a session document, a journal line or a trash journal line that changed its
// bytes on the next save would break the trash journal's hash chain, or show up as a session that
// "changed" without any decision. The fixtures under stored/ are such files; their rows hold the
// texts and numbers that are hard to get exactly right (control characters, decomposed and
// noncharacter names, "%" and "/" in names, a leading U+FEFF, 64-bit numbers above 2^63,
// fractional milliseconds).

#include "SessionFixtures.h"

#include "execution/trash/DurableTrashJournal.h"
#include "session/SessionEvent.h"
#include "session/SessionFolderDriveRecord.h"
#include "session/SortSession.h"
#include "support/StoredJson.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The texts the fixtures were made from, in row order.
QStringList hardNames()
{
    const auto character = [](char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); };
    return {
        QStringLiteral("IMG_0001.JPG"),
        QStringLiteral("Mu\u0308nchen \u00DCber.JPG"),               // decomposed and composed umlauts
        QStringLiteral("a") + character(0xFDD0) + QStringLiteral(".JPG"),  // noncharacters
        QStringLiteral("IMG") + character(0xFFFE) + character(0xFFFF) + QStringLiteral(".CR3"),
        character(0x10FFFF) + QStringLiteral("\U0001F4F7 S\u00FCd.JPG"),  // beyond the BMP
        QStringLiteral("100%25 sicher%.JPG"),
        QStringLiteral("tab\there\nline\u0001\u001f\u007f.JPG"),  // control characters
        QStringLiteral("\"quoted\" \\back\\ #1 [x] (2) wer?.JPG"),
        QChar(0xFEFF) + QStringLiteral("IMG_1.JPG\uFEFF"),
    };
}

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TAVELIN_TEST_SOURCE_DIR "/tests/session/stored/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "fixture missing: " << name;
    return file.readAll();
}

// The lines of a fixture without their line feeds.
std::vector<QByteArray> lines(const QByteArray& bytes)
{
    std::vector<QByteArray> result;
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.isEmpty())
            result.push_back(line);
    }
    return result;
}

// The stored forms, read and written through each record's own coding.
PhotoItem readPhoto(const QByteArray& text)
{
    return readStoredObject<PhotoItem>(text);
}

QByteArray writePhoto(const PhotoItem& photo)
{
    return storedBytes(photo);
}

ExecutionRecord readRecord(const QByteArray& text)
{
    return readStoredObject<ExecutionRecord>(text);
}

QByteArray writeRecord(const ExecutionRecord& record)
{
    return storedBytes(record);
}

// The trash values outside the session document keep U+FEFF raw, as the journal does.
TrashPreparation readPreparation(const QByteArray& text, TrashDateCoding dates)
{
    return readStoredValue<TrashPreparation>(text, dates);
}

QByteArray writePreparation(const TrashPreparation& preparation, TrashDateCoding dates)
{
    std::string text;
    JsonWriter json(text, JsonWriter::ByteOrderMark::raw);
    preparation.write(json, dates);
    return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace


TEST(StoredFormat, PhotoItemsReadBackAndAreWrittenAgainByteForByte)
{
    const std::vector<QByteArray> rows = lines(fixture("photo-items.jsonl"));
    const QStringList names = hardNames();
    ASSERT_EQ(rows.size(), size_t(names.size()));
    for (size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(rows[n].toStdString());
        const PhotoItem photo = readPhoto(rows[n]);
        EXPECT_EQ(photo.relativePath, QStringLiteral("Tag 1/") + names[int(n)]);
        EXPECT_EQ(photo.sourceURL, QStringLiteral("/home/anna/Fotos/Tag 1/") + names[int(n)]);
        EXPECT_EQ(writePhoto(photo), rows[n]);
    }
    EXPECT_EQ(readPhoto(rows[1]).fileSize, 9'007'199'254'740'993LL);
    EXPECT_EQ(readPhoto(rows[2]).modificationDate, utc("1969-12-31T23:59:59Z"));
}

TEST(StoredFormat, ExecutionRecordsReadBackAndAreWrittenAgainByteForByte)
{
    const std::vector<QByteArray> rows = lines(fixture("execution-records.jsonl"));
    const QStringList names = hardNames();
    ASSERT_EQ(rows.size(), size_t(names.size()));
    for (size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(rows[n].toStdString());
        const ExecutionRecord record = readRecord(rows[n]);
        EXPECT_EQ(record.sourcePath, QStringLiteral("/home/anna/Fotos/Tag 1/") + names[int(n)]);
        EXPECT_EQ(record.status, ExecutionActionStatus(n % 4));
        EXPECT_EQ(record.destinationPath.has_value(), n % 2 == 1);
        EXPECT_EQ(record.errorMessage.has_value(), n % 3 == 2);
        EXPECT_EQ(writeRecord(record), rows[n]);
    }
}

TEST(StoredFormat, TrashPreparationReadsBackAndIsWrittenAgainByteForByte)
{
    const QByteArray text = fixture("trash-preparation.json").trimmed();
    const TrashPreparation preparation = readPreparation(text, TrashDateCoding::milliseconds);
    ASSERT_EQ(preparation.entries.size(), 2);
    EXPECT_EQ(preparation.entries[0].sourceIdentity.inode, 18'446'744'073'709'551'615ULL);
    EXPECT_EQ(preparation.entries[0].sourceIdentity.device, 9'223'372'036'854'775'808ULL);
    EXPECT_EQ(preparation.entries[0].sourceIdentity.bookmarkData, QByteArray("\x00\x01\xff bookmark", 12));
    EXPECT_EQ(preparation.entries[0].sourceIdentity.documentIdentifier, hardNames()[6]);
    EXPECT_EQ(preparation.entries[1].message, hardNames()[8]);
    EXPECT_EQ(preparation.entries[1].receipt->movedAt, 1718437500123.456);
    EXPECT_EQ(preparation.sourceVolumes[0].name, hardNames()[7]);
    EXPECT_EQ(writePreparation(preparation, TrashDateCoding::milliseconds), text);
}

TEST(StoredFormat, SessionDocumentReadsBackAndIsWrittenAgainByteForByte)
{
    const QByteArray text = fixture("session-document.json");
    const SortSession session = SortSession::decode(text);
    const QStringList names = hardNames();
    ASSERT_EQ(session.photos.size() + session.passThroughPhotos.size(), names.size());
    EXPECT_EQ(session.passThroughPhotos[0].relativePath, QStringLiteral("Tag 1/") + names[4]);
    EXPECT_EQ(session.executionRecords.size(), names.size());
    EXPECT_EQ(session.eventName, names[6] + names[8]);
    EXPECT_EQ(session.destinationFolder, QStringLiteral("/media/disk/") + names[5]);
    EXPECT_EQ(session.lastEventSequence, 9'223'372'036'854'775'806LL);
    ASSERT_TRUE(session.trashPreparation);
    EXPECT_EQ(session.trashPreparation->entries[0].sourceIdentity.inode, 18'446'744'073'709'551'615ULL);
    EXPECT_EQ(session.trashPreparation->entries[1].message, names[8]);
    EXPECT_EQ(session.encode(), text);
}

// The base's place as recorded with the choice, with every field (an inode above 2^63, a folder
// born before 1970), beside a result folder's place in the form older sessions stored it.
TEST(StoredFormat, ResultPlacesReadBackAndAreWrittenAgainByteForByte)
{
    const QByteArray text = fixture("session-result-places.json");
    const SortSession session = SortSession::decode(text);
    const QString base = QStringLiteral("/media/u/Mu\u0308nchen%25/100%25 sicher");
    ASSERT_TRUE(session.resultBasePlace);
    EXPECT_EQ(session.resultBasePlace->folder, base);
    EXPECT_EQ(session.resultBasePlace->device, QStringLiteral("259:1"));
    EXPECT_EQ(session.resultBasePlace->fileSystemUUID, QStringLiteral("1234-ABCD"));
    EXPECT_EQ(session.resultBasePlace->pathInFileSystem, QStringLiteral("/100%25 sicher"));
    EXPECT_EQ(session.resultBasePlace->folderIdentity,
              (Volumes::FolderIdentity{18'446'744'073'709'551'615ULL, -1'000'000'001LL}));
    EXPECT_EQ(session.resultBasePlace->fileSystemType, QStringLiteral("nfs4"));
    EXPECT_EQ(session.resultBasePlace->mountSource, QStringLiteral("n\u00e4s:/export/Fotos 2"));
    EXPECT_EQ(session.resultBasePlace->markerToken, QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    ASSERT_TRUE(session.resultFolderPlace);
    EXPECT_EQ(session.resultFolderPlace->folder, base + QStringLiteral("/Tavelin – Hochzeit"));
    EXPECT_EQ(session.resultFolderPlace->pathInFileSystem, std::nullopt);
    EXPECT_EQ(session.resultFolderPlace->folderIdentity, std::nullopt);
    EXPECT_EQ(session.resultFolderPlace->mountSource, std::nullopt);
    EXPECT_EQ(session.resultFolderPlace->markerToken, std::nullopt);
    EXPECT_EQ(session.encode(), text);
}

TEST(StoredFormat, SessionEventLinesReadBackAndAreWrittenAgainByteForByte)
{
    const std::vector<QByteArray> rows = lines(fixture("session-events.jsonl"));
    const QStringList names = hardNames();
    ASSERT_EQ(rows.size(), size_t(names.size()));
    for (size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(rows[n].toStdString());
        const SessionEvent event = SessionEvent::decodeLine(rows[n]);
        EXPECT_EQ(event.sequence, qint64(n + 1));
        EXPECT_EQ(event.sourcePaths.value(0), QStringLiteral("/home/anna/Fotos/Tag 1/") + names[int(n)]);
        EXPECT_EQ(event.sourcePaths.size(), n % 2 ? 2 : 1);
        if (event.kind == SessionEvent::Kind::category) {
            EXPECT_EQ(event.category, names[int(n)]);
        }
        EXPECT_EQ(event.executionRecord.has_value(), event.kind == SessionEvent::Kind::execution);
        EXPECT_EQ(event.line(), rows[n] + '\n');
    }
}

TEST(StoredFormat, TrashJournalVerifiesAndItsPayloadsAreWrittenAgainByteForByte)
{
    const QByteArray text = fixture("trash-journal.jsonl");
    const QUuid sessionID = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    ScratchDir scratch;
    const QString path = DurableTrashJournal::journalPath(scratch.path(), sessionID);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    // A fresh journal checks every line's hash over its re-encoded payload.
    DurableTrashJournal journal(scratch.path(), sessionID, [](const QString&) {
        return DurableTrashJournal::VolumeFlags{true, false};
    });
    const QList<DurableTrashJournal::Record> records = journal.records();
    const std::vector<QByteArray> rows = lines(text);
    ASSERT_EQ(records.size(), qsizetype(rows.size()));
    ASSERT_EQ(rows.size(), size_t(4));
    EXPECT_EQ(records[0].entry.sourceIdentity.inode, 18'446'744'073'709'551'615ULL);
    EXPECT_EQ(records[3].entry.receipt->movedAt, 1718437500000.0);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const DurableTrashJournal::Record& r = records[i];
        const std::string payload = DurableTrashJournal::payloadText(r.sequence, r.timestamp, r.sessionID, r.state, r.entry);
        const std::string line = "{\"payload\":" + payload + ",\"previousHash\":\"" + r.previousHash.toStdString() +
                                 "\",\"recordHash\":\"" + r.recordHash.toStdString() + "\"}";
        EXPECT_EQ(line, rows[size_t(i)].toStdString());
    }
}

// The record of the session folder's drive, one line each: a drive with every field (an inode above
// 2^63, a folder born before 1970, a folder without a birth, a name with control characters and a
// change of writing direction, "%" in the paths), the system's own disk (mounted at "/", no name,
// a U+FEFF in its UUID, an unknown computer), and a record of no drive.
TEST(StoredFormat, SessionFolderDriveRecordsReadBackAndAreWrittenAgainByteForByte)
{
    const std::vector<QByteArray> rows = lines(fixture("session-folder-drive.jsonl"));
    ASSERT_EQ(rows.size(), 3U);
    std::vector<SessionFolderDriveRecord> records;
    for (const QByteArray& row : rows) {
        SCOPED_TRACE(row.toStdString());
        const std::optional<SessionFolderDriveRecord> record = SessionFolderDriveRecord::decode(row);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->encode(), row + '\n');
        records.push_back(*record);
    }
    const QString card = QStringLiteral("/media/anna/Mu\u0308nchen%25");
    EXPECT_EQ(records[0].folder, card + QStringLiteral("/Tavelin/Sessions"));
    ASSERT_TRUE(records[0].drive);
    EXPECT_EQ(records[0].drive->mountPoint, card);
    EXPECT_EQ(records[0].drive->name, QStringLiteral("Mu\u0308nchen \"2\" \\x tab\there\nline\u0001\u001f\u007f\u202e"));
    EXPECT_EQ(records[0].drive->uuid, QStringLiteral("1234-ABCD"));
    EXPECT_EQ(records[0].drive->folders,
              (QList<Volumes::FolderIdentity>{{18'446'744'073'709'551'615ULL, -1'000'000'001LL}, {2, std::nullopt}}));
    EXPECT_EQ(records[0].machine.size(), 64);
    ASSERT_TRUE(records[1].drive);
    EXPECT_EQ(records[1].drive->mountPoint, QStringLiteral("/"));
    EXPECT_EQ(records[1].drive->uuid, QChar(0xFEFF) + QStringLiteral("X"));
    EXPECT_EQ(records[1].machine, QString());
    EXPECT_FALSE(records[2].drive);
}
