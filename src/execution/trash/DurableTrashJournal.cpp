#include "execution/trash/DurableTrashJournal.h"

#include "execution/trash/FileIntegrity.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "platform/Sha256.h"
#include "platform/SystemErrorText.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {

const QString zeroHash = QString(64, QLatin1Char('0'));

// The payload {"entry","sequence","sessionID","state","timestamp"}. The journal's texts keep a
// U+FEFF raw: the hash chain has always been over those bytes.
void writePayload(std::string& out, qint64 sequence, double timestamp, const QUuid& sessionID,
                  TrashTransactionState state, const TrashEntry& entry)
{
    JsonWriter json(out, JsonWriter::ByteOrderMark::raw);
    json.beginObject();
    json.key("entry");
    entry.write(json, TrashDateCoding::milliseconds);
    json.key("sequence");
    json.integer(std::int64_t(sequence));
    json.key("sessionID");
    json.uuid(sessionID);
    json.key("state");
    json.string(toRaw(state));
    json.key("timestamp");
    json.number(timestamp);
    json.endObject();
}

// SHA-256 of first followed by second, as 64 lower-case hex digits. A check of many lines passes
// one context from line to line.
void sha256Hex(Sha256& hasher, std::string_view first, std::string_view second, char (&hex)[64])
{
    unsigned char digest[32];
    hasher.reset();
    hasher.update(first.data(), first.size());
    hasher.update(second.data(), second.size());
    hasher.finish(digest);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xF];
    }
}

void lockFile(int fd, int operation, const QString& path)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throw PosixError(errno, path);
}

// Forces a file's contents to the device.
void fullSync(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throw TrashTransactionError::journalUnavailable(systemErrorText(errno));
}

}  // namespace

DurableTrashJournal::VolumeFlags DurableTrashJournal::probeVolume(const QString& folder)
{
    struct stat status {};
    if (::stat(DurableIO::encodePath(folder).constData(), &status) < 0)
        throw PosixError(errno, folder);
    // A volume that cannot be told counts as neither local nor fixed.
    const std::optional<Volumes::VolumeInfo> volume = Volumes::info(folder);
    if (!volume)
        return VolumeFlags{false, true};
    return VolumeFlags{volume->isLocal, volume->isRemovable};
}

QString DurableTrashJournal::journalPath(const QString& baseDirectory, const QUuid& sessionID)
{
    return baseDirectory + QLatin1Char('/') + uuidText(sessionID) + QLatin1Char('/') + QString::fromLatin1(fileName);
}

DurableTrashJournal::DurableTrashJournal(const QString& baseDirectory, const QUuid& sessionID, VolumeProbe probe)
    : m_path(journalPath(baseDirectory, sessionID))
{
    const QString folder = DurableIO::parentDirectory(m_path);
    // The session folder is the store's: opened once here and never made. Only the session's own
    // folder is made in it, and the journal in that, through the folders held: one whose drive goes
    // meanwhile gets nothing made anew on the disk beneath its mount folder.
    HeldFolder base;
    try {
        base = HeldFolder::open(baseDirectory);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            throw TrashTransactionError::journalUnavailable(QStringLiteral("Der Sitzungsordner „") + baseDirectory
                                                            + QStringLiteral("“ ist nicht da."));
        throw;
    }
    const QString sessionFolder = uuidText(sessionID);
    const bool made = !base.status(sessionFolder);
    m_folder = base.makeFolders({sessionFolder}, 0755);
    if (made)
        base.sync();

    const VolumeFlags flags = probe(folder);
    if (!flags.isLocal || flags.isRemovable)
        throw TrashTransactionError::journalUnavailable(TrashTransactionError::journalVolumeDetail());

    const QString name = QString::fromLatin1(fileName);
    if (m_folder.status(name))
        return;  // an existing journal is verified by every read and append, not here
    UniqueFd created;
    try {
        created = m_folder.createFile(name, O_WRONLY, 0644);
    } catch (const PosixError& error) {
        if (error.code() == EEXIST)
            return;  // another process made it a moment ago
        throw TrashTransactionError::journalUnavailable(TrashTransactionError::journalCreateDetail());
    }
    fullSync(created.get());
    m_folder.sync();
}

UniqueFd DurableTrashJournal::openForReading() const
{
    // Never through a link, and never blocking on a FIFO put in the journal's place.
    const QString name = QString::fromLatin1(fileName);
    UniqueFd fd;
    try {
        fd = m_folder.openFile(name, O_RDONLY | O_NONBLOCK);
    } catch (const PosixError& error) {
        // A socket cannot be opened at all (ENXIO); it is no file either, and saying so is clearer.
        if (error.code() != ENXIO)
            throw PosixError(error.code(), m_path);
        const std::optional<struct stat> found = m_folder.status(name);
        if (found && !S_ISREG(found->st_mode) && !S_ISDIR(found->st_mode))
            throw PosixError(kNotRegularFileError, m_path);
        throw PosixError(error.code(), m_path);
    }
    DurableIO::requireRegularForReading(fd.get(), m_path);
    return fd;
}

std::string DurableTrashJournal::payloadText(qint64 sequence, double timestamp, const QUuid& sessionID,
                                             TrashTransactionState state, const TrashEntry& entry)
{
    std::string text;
    writePayload(text, sequence, timestamp, sessionID, state, entry);
    return text;
}

QString DurableTrashJournal::recordHash(const QString& previousHash, const std::string& payloadText)
{
    const QByteArray previous = previousHash.toUtf8();
    char hex[64];
    Sha256 hasher;
    sha256Hex(hasher, std::string_view(previous.constData(), size_t(previous.size())), payloadText, hex);
    return QString::fromLatin1(hex, 64);
}

const QList<DurableTrashJournal::Record>& DurableTrashJournal::readAndVerify(int fd)
{
    // What was verified before must still stand there byte for byte. The journal is append-only,
    // so a difference (or a shorter file) is a change from outside, handled like any other damage.
    // The file is read in blocks and compared as it comes, so no call holds it twice in memory.
    constexpr size_t blockSize = 1 << 20;
    if (!m_readBlock)
        m_readBlock = std::make_unique<char[]>(blockSize);
    const qsizetype known = m_verifiedBytes.size();
    qsizetype offset = 0;
    while (offset < known) {
        const size_t n = DurableIO::readSome(fd, m_readBlock.get(), std::min(blockSize, size_t(known - offset)), m_path);
        if (n == 0 || std::memcmp(m_readBlock.get(), m_verifiedBytes.constData() + offset, n) != 0)
            throw TrashTransactionError::journalCorrupt(
                m_path, QStringLiteral("sein bereits geprüfter Anfang wurde nachträglich verändert"));
        offset += qsizetype(n);
    }
    QByteArray bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > known)
        bytes.reserve(qsizetype(status.st_size - known));
    for (;;) {
        const size_t n = DurableIO::readSome(fd, m_readBlock.get(), blockSize, m_path);
        if (n == 0)
            break;
        bytes.append(m_readBlock.get(), qsizetype(n));
    }
    if (bytes.isEmpty())
        return m_verifiedRecords;
    // A line whose writing was cut off is never trusted.
    if (!bytes.endsWith('\n'))
        throw TrashTransactionError::journalCorrupt(m_path, QStringLiteral("seine letzte Zeile ist unvollständig"));

    // The lines after the verified part continue its chain. They are collected apart, so that a
    // bad line leaves the verified state as it was.
    QList<Record> added;
    std::string expectedPrevious =
        (m_verifiedRecords.isEmpty() ? zeroHash : m_verifiedRecords.last().recordHash).toStdString();
    std::string encoded;  // reused for every line
    std::optional<Sha256> hasher;
    qsizetype start = 0;
    qsizetype lineNumber = m_verifiedBytes.count('\n');
    const auto brokenChain = [&] {
        return TrashTransactionError::journalCorrupt(
            m_path, QStringLiteral("die Prüfsummenkette lässt sich in Zeile ") + QString::number(lineNumber) +
                        QStringLiteral(" nicht bestätigen"));
    };
    while (start < bytes.size()) {
        ++lineNumber;
        const qsizetype end = bytes.indexOf('\n', start);
        const std::string_view line(bytes.constData() + start, size_t(end - start));
        start = end + 1;
        if (line.empty())
            continue;

        // Decode the line, encode its payload again and hash that: members the reader does not
        // know take no part, and any other spelling of a known value breaks the hash.
        Record record;
        const std::string* previousHash = nullptr;
        const std::string* lineHash = nullptr;
        try {
            const Json::Value parsed = Json::parse(line);
            const Json::Object& object = Json::asObject(parsed, "Journalzeile");
            const Json::Object& payload = Json::requireObject(object, "payload");
            previousHash = Json::require(object, "previousHash").string();
            lineHash = Json::require(object, "recordHash").string();
            record.sequence = Json::requireInt64(payload, "sequence");
            record.timestamp = Json::requireNumber(payload, "timestamp");
            const std::string* session = Json::require(payload, "sessionID").string();
            const std::string* state = Json::require(payload, "state").string();
            if (!previousHash || !lineHash || !session || !state)
                throw brokenChain();
            const auto sessionID = parseUuid(std::string_view(*session));
            const auto stateValue = trashTransactionStateFromRaw(QString::fromUtf8(state->data(), qsizetype(state->size())));
            if (!sessionID || !stateValue)
                throw brokenChain();
            record.sessionID = *sessionID;
            record.state = *stateValue;
            record.entry = TrashEntry::read(Json::require(payload, "entry"), TrashDateCoding::milliseconds);

            encoded.clear();
            writePayload(encoded, record.sequence, record.timestamp, record.sessionID, record.state, record.entry);
            char computed[64];
            if (!hasher)
                hasher.emplace();
            sha256Hex(*hasher, expectedPrevious, encoded, computed);
            if (record.sequence != m_verifiedRecords.size() + added.size() + 1 || *previousHash != expectedPrevious
                || *lineHash != std::string_view(computed, 64))
                throw brokenChain();
            expectedPrevious = *lineHash;
            record.previousHash = QString::fromLatin1(previousHash->data(), qsizetype(previousHash->size()));
            record.recordHash = QString::fromLatin1(lineHash->data(), qsizetype(lineHash->size()));
        } catch (const JsonDecodeError&) {
            throw brokenChain();
        }
        added.append(std::move(record));
    }
    m_verifiedRecords.append(std::move(added));
    m_verifiedBytes.append(bytes);
    return m_verifiedRecords;
}

QList<DurableTrashJournal::Record> DurableTrashJournal::records()
{
    const std::lock_guard guard(m_mutex);
    UniqueFd fd = openForReading();
    lockFile(fd.get(), LOCK_SH, m_path);
    return readAndVerify(fd.get());
}

std::map<QUuid, TrashEntry> DurableTrashJournal::latestEntries()
{
    std::map<QUuid, TrashEntry> latest;
    for (Record& record : records())
        latest.insert_or_assign(record.entry.id, std::move(record.entry));
    return latest;
}

void DurableTrashJournal::append(TrashTransactionState state, const TrashEntry& entry, const QUuid& sessionID)
{
    const std::lock_guard guard(m_mutex);

    // The exclusive flock spans verification, write and flush, so no other process can append in
    // between and chain a second line onto the same predecessor.
    UniqueFd reader = openForReading();
    lockFile(reader.get(), LOCK_EX, m_path);
    const QList<Record>& existing = readAndVerify(reader.get());

    // The new line itself is decoded and checked by the next call, like a line from any writer.
    const QString previous = existing.isEmpty() ? zeroHash : existing.last().recordHash;
    const std::string payload =
        payloadText(existing.size() + 1, TrashReceipt::nowMilliseconds(), sessionID, state, entry);
    const QString hash = recordHash(previous, payload);
    std::string line = "{\"payload\":";
    line += payload;
    line += ",\"previousHash\":\"";
    line += previous.toStdString();
    line += "\",\"recordHash\":\"";
    line += hash.toStdString();
    line += "\"}\n";

    // Non-blocking too: whatever replaced the file meanwhile is refused by the identity check below
    // instead of holding the lock for ever.
    UniqueFd writer;
    try {
        writer = m_folder.openFile(QString::fromLatin1(fileName), O_WRONLY | O_APPEND | O_NONBLOCK);
    } catch (const PosixError& error) {
        throw TrashTransactionError::journalUnavailable(systemErrorText(error.code()));
    }

    // The line must extend the file that was just verified, not one put in its place meanwhile.
    struct stat verified {};
    struct stat target {};
    if (::fstat(reader.get(), &verified) < 0 || ::fstat(writer.get(), &target) < 0)
        throw TrashTransactionError::journalUnavailable(systemErrorText(errno));
    if (verified.st_dev != target.st_dev || verified.st_ino != target.st_ino)
        throw TrashTransactionError::journalCorrupt(m_path,
                                                    QStringLiteral("die Datei wurde während des Schreibens ersetzt"));

    try {
        FileIntegrity::writeAll(writer.get(), line.data(), qint64(line.size()));
    } catch (const PosixError& error) {
        throw PosixError(error.code(), m_path);
    }
    fullSync(writer.get());
}

}  // namespace tavelin
