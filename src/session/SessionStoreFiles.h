#pragma once

// What the parts of the session store share (the folder and its claim, SessionStoreFolder; the
// writer of journal, log and snapshots, SessionStoreWriter; the resume lookup, SessionStoreLookup):
// the session files' names, the reading of a journal's lines, how the store knows a file as it
// left it, and how a failed write is named. Internal to src/session.

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Json.h"
#include "session/ParallelSlices.h"
#include "session/SessionEvent.h"
#include "session/SessionStoreError.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace sessionfiles {

inline const QString snapshotSuffix = QStringLiteral(".session.json");
inline const char* const folderLockName = ".sessions.lock";
inline const QString journalSuffix = QStringLiteral(".events.jsonl");
inline const QString logSuffix = QStringLiteral(".execution.log");

// True for a regular file, false when nothing is there; anything else is refused, naming the file.
inline bool requireRegularOrMissing(const QString& path)
{
    struct stat status {};
    if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0) {
        if (errno == ENOENT)
            return false;
        throw PosixError(errno, path);
    }
    if (!S_ISREG(status.st_mode))
        throw SessionStoreError::notRegularFile(path);
    return true;
}

// Calls visit(line) for every complete line (without its "\n"), skipping empty ones; returns
// whether an unterminated last segment was left over.
template <typename Visit>
inline bool forEachCompleteLine(const QByteArray& bytes, Visit visit)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            return true;
        if (end > start)
            visit(QByteArray(bytes.constData() + start, end - start));
        start = end + 1;
    }
    return false;
}

inline std::optional<SessionEvent> decodeJournalLine(const QByteArray& line)
{
    if (!Json::isValidUtf8(std::string_view(line.constData(), size_t(line.size()))))
        return std::nullopt;
    try {
        return SessionEvent::decodeLine(line);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

struct DecodedJournal {
    std::vector<std::optional<SessionEvent>> events;  // one per complete line, nullopt when bad
    std::vector<size_t> lineDigests;                  // the digest of each complete line (lineDigest)
    bool unterminatedTail = false;
};

// The digest of one journal line (without its "\n"): what the store knows of the line at a number.
inline size_t lineDigest(const char* data, qsizetype size)
{
    return qHashBits(data, size_t(size));
}

// Lines are decoded in parallel (the costly part of a long journal); the caller applies them
// in file order.
inline DecodedJournal decodeJournal(const QByteArray& journal)
{
    DecodedJournal decoded;
    QList<QByteArray> lines;
    decoded.unterminatedTail = forEachCompleteLine(journal, [&](const QByteArray& line) { lines.append(line); });
    decoded.events.resize(size_t(lines.size()));
    decoded.lineDigests.resize(size_t(lines.size()));
    forSlices(lines.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            decoded.events[size_t(i)] = decodeJournalLine(lines[i]);
            decoded.lineDigests[size_t(i)] = lineDigest(lines[i].constData(), lines[i].size());
        }
    });
    return decoded;
}

// Only regular files are session files: a FIFO or device in the session folder must not hang
// start-up, and a link is neither followed when reading nor when writing, so what the lookup
// replays is always what the next append extends.
inline bool isRegularFile(const QString& path)
{
    struct stat status {};
    return ::lstat(DurableIO::encodePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

inline QDateTime modificationTime(const struct stat& status)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

inline qint64 changeTime(const struct stat& status)
{
    return qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

// A line that names another session came with a journal copied over this one; a line that names
// none was written before lines named their session and counts as the file's own.
inline bool belongsTo(const SessionEvent& event, const QUuid& sessionID)
{
    return event.sessionID.isNull() || event.sessionID == sessionID;
}

// The lines of the session in a journal as a replay takes them, in file order: a line counts only
// where its number is above every earlier line's of the session. A second line at a number met
// before (or one below it) is passed over by every replay, so it is never the line at its number:
// one rule for the replay, for what the store knows each number holds, and for what it compares.
template <typename Visit>
inline void forEachCountedLine(const DecodedJournal& decoded, const QUuid& sessionID, Visit visit)
{
    std::optional<qint64> highest;
    for (size_t i = 0; i < decoded.events.size(); ++i) {
        const std::optional<SessionEvent>& event = decoded.events[i];
        if (!event || !belongsTo(*event, sessionID) || (highest && event->sequence <= *highest))
            continue;
        highest = event->sequence;
        visit(i, *event);
    }
}

inline qint64 highestSequenceInJournal(const QString& path, const QUuid& sessionID)
{
    if (!requireRegularOrMissing(path))
        return 0;
    qint64 highest = 0;
    for (const auto& event : decodeJournal(DurableIO::readFile(path)).events) {
        if (event && belongsTo(*event, sessionID))
            highest = std::max(highest, event->sequence);
    }
    return highest;
}

// What a session file ends with: its last bytes, the last lines' worth, of the file (not of the
// line last written). The change time ticks coarsely on some systems, so a write in the tick of the
// store's own leaves it alone; the last bytes tell such a write over the lines that end the file,
// the last one kept or not (one that leaves the same bytes there changed nothing there).
inline constexpr qsizetype tailBytes = 4096;

inline QByteArray tailOf(const QByteArray& bytes)
{
    return bytes.right(tailBytes);
}

// The last bytes of an open file of `size` bytes; empty when they cannot be read.
inline QByteArray readTail(int fd, qint64 size)
{
    QByteArray tail(qsizetype(std::min<qint64>(size, tailBytes)), Qt::Uninitialized);
    ssize_t count;
    do
        count = ::pread(fd, tail.data(), size_t(tail.size()), off_t(size - tail.size()));
    while (count < 0 && errno == EINTR);
    return count == tail.size() ? tail : QByteArray();
}

// True when the file of `size` bytes ends with tail; a failed read counts as a change.
inline bool lastBytesAre(int fd, qint64 size, const QByteArray& tail)
{
    if (tail.size() > size)
        return false;
    QByteArray read(tail.size(), Qt::Uninitialized);
    ssize_t count;
    do
        count = ::pread(fd, read.data(), size_t(read.size()), off_t(size - tail.size()));
    while (count < 0 && errno == EINTR);
    return count == read.size() && read == tail;
}

// The digest of a file's whole content, as the store keeps it of a journal it left or read: each
// line with its line feed (and an unfinished last line) folded in turn, so that the digest
// of a journal with one more line is the old digest continued with that line alone.
inline size_t continuedDigest(size_t digest, const char* line, qsizetype size)
{
    const quint64 folded = (quint64(digest) ^ quint64(qHashBits(line, size_t(size)))) * 0x9E3779B97F4A7C15ULL;
    return size_t(folded ^ (folded >> 29));
}

inline size_t contentDigest(const QByteArray& bytes)
{
    size_t digest = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        digest = continuedDigest(digest, bytes.constData() + start, next - start);
        start = next;
    }
    return digest;
}

// The whole content of an open file of `size` bytes; none when it cannot be read whole.
inline std::optional<QByteArray> readWhole(int fd, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        done += count;
    }
    return bytes;
}

// The digest of an open file of `size` bytes read whole; none when it cannot be read whole.
inline std::optional<size_t> readDigest(int fd, qint64 size)
{
    const std::optional<QByteArray> bytes = readWhole(fd, size);
    if (!bytes)
        return std::nullopt;
    return contentDigest(*bytes);
}

// Opens the journal at path to hold it, when it is still the file of that device and inode; else
// none.
inline std::shared_ptr<UniqueFd> holdJournal(const QString& path, dev_t device, ino_t inode)
{
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto held = std::make_shared<UniqueFd>(fd);
    struct stat status {};
    if (::fstat(fd, &status) < 0 || status.st_dev != device || status.st_ino != inode)
        return nullptr;
    return held;
}

// Whether a refusal says that something of the folder is missing or cannot be read: met while the
// folder's drive is gone, it is the drive's absence, and said as that.
inline bool saysFolderMissing(const SessionStoreError& error)
{
    switch (error.kind()) {
    case SessionStoreError::Kind::snapshotMissing:
    case SessionStoreError::Kind::lockFileRemoved:
    case SessionStoreError::Kind::lockFileReplaced:
    case SessionStoreError::Kind::notRegularFile:
    case SessionStoreError::Kind::folderUnreadable:
        return true;
    default:
        return false;
    }
}

// Runs a write; a failure names where (the system's text alone says nothing of where): the drive
// when the folder's place is refused now (the drive went during the write, and whatever was found
// missing or unreadable then went with it), the folder where permissions or a read-only drive
// refuse it, else the file or folder the system refused. An append whose cut-back failed too is
// said as uncertain only while the drive is there: gone, the drive is what failed both, and it is
// named. The store notes nothing of such a line either way, so whatever of it reached the drive is
// found in the journal as it is once the drive is back, before anything more is appended.
template <typename Work, typename PlaceRefusal>
auto namingFolder(const QString& folder, Work work, PlaceRefusal placeRefusal)
{
    try {
        return work();
    } catch (const JournalStateUncertainError&) {
        if (std::optional<SessionStoreError> refusal = placeRefusal())
            throw *refusal;
        throw;
    } catch (const SessionStoreError& error) {
        if (saysFolderMissing(error)) {
            if (std::optional<SessionStoreError> refusal = placeRefusal())
                throw *refusal;
        }
        throw;
    } catch (const PosixError& error) {
        if (std::optional<SessionStoreError> refusal = placeRefusal())
            throw *refusal;
        if (error.code() == EACCES || error.code() == EPERM || error.code() == EROFS)
            throw SessionStoreError::folderNotWritable(folder, error.code());
        throw SessionStoreError::notSaved(error.path().isEmpty() ? folder : error.path(), folder, error.code());
    }
}

}  // namespace sessionfiles

}  // namespace tavelin
