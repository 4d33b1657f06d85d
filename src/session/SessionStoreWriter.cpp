// The session store's writer: journal and execution-log appends and their numbering, snapshot
// writes and their order, and the watch on each session file as the store left or read it.
#include "session/SessionStoreWriter.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Json.h"
#include "platform/JsonValue.h"
#include "platform/UuidText.h"
#include "session/SessionStoreError.h"
#include "session/SessionStoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

using namespace sessionfiles;

namespace {

// line; a torn tail cut first; a failed append leaves the file as it was). An append whose cut-back
// failed too is reported as such, since the decision may or may not be in the file.
DurableIO::AppendedFile appendDurably(int folder, const QString& path, const QByteArray& data)
{
    try {
        requireRegularOrMissing(path);
        return DurableIO::appendLineAt(folder, QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)),
                                       path, data, 0600);
    } catch (const UncertainAppendError& error) {
        throw JournalStateUncertainError(path, error.code(), error.repairError());
    } catch (const PosixError& error) {
        // Put in place between the check and the open: named like any other such file.
        if (error.code() == ELOOP || error.code() == EINVAL)
            requireRegularOrMissing(path);
        throw;
    }
}

// A text as it stands in the one-line-per-record execution log: a line feed or other control
// character in a file name must not start a forged line, so controls are written as \n, \t, \r
// or \xNN, and a backslash as two, which keeps the spelling unambiguous.
QString logText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The highest event number a session document says it holds (lastEventSequence); none when the
// bytes are no session document: no restart replays onto it.
std::optional<qint64> sequenceInSnapshot(const QByteArray& bytes, const QUuid* of = nullptr)
{
    try {
        const Json::Value document =
            Json::parse(Json::afterByteOrderMark(std::string_view(bytes.constData(), size_t(bytes.size()))));
        const Json::Object& object = Json::asObject(document, "Das Sitzungsdokument");
        // A document of another session (copied over this one's) holds nothing of this one.
        if (of) {
            const Json::Value* id = Json::optional(object, "id");
            if (!id || !id->string() || QUuid::fromString(QString::fromStdString(std::string(*id->string()))) != *of)
                return std::nullopt;
        }
        if (const Json::Value* sequence = Json::optional(object, "lastEventSequence"))
            return sequence->integral().value_or(0);
        return qint64(0);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

SessionStoreWriter::SessionStoreWriter(SessionStoreFolder& folder, SessionStore::ChangeTime changeTime)
    : m_folder(folder),
      m_changeTime(std::move(changeTime))
{
}

SessionStoreWriter::FileMark SessionStoreWriter::markOf(const struct stat& status) const
{
    return FileMark{qint64(status.st_size), m_changeTime(status)};
}

void SessionStoreWriter::noteSnapshot(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes)
{
    std::lock_guard guard(m_identityMutex);
    KnownSnapshot& known = m_snapshots[sessionID];
    known.file = FileIdentity{status.st_dev, status.st_ino};
    known.mark = markOf(status);
    known.tail = tailOf(bytes);
    known.digests.insert(contentDigest(bytes));
}

bool SessionStoreWriter::knowsSnapshot(const QUuid& sessionID, const QByteArray& bytes) const
{
    std::lock_guard guard(m_identityMutex);
    const auto known = m_snapshots.constFind(sessionID);
    return known != m_snapshots.constEnd() && known->digests.contains(contentDigest(bytes));
}

bool SessionStoreWriter::snapshotAsLeft(const QUuid& sessionID)
{
    KnownSnapshot known;
    {
        std::lock_guard guard(m_identityMutex);
        const auto it = m_snapshots.constFind(sessionID);
        if (it == m_snapshots.constEnd())
            return true;  // a session this store has never seen a snapshot of
        known = *it;
    }
    // Opened, not looked up: its last bytes are read from the very file whose identity is compared.
    const int fd = ::open(DurableIO::encodePath(m_folder.snapshotPath(sessionID)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const UniqueFd file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode)
        || FileIdentity{status.st_dev, status.st_ino} != known.file || markOf(status) != known.mark)
        return false;
    return lastBytesAre(file.get(), known.mark.size, known.tail);
}

void SessionStoreWriter::requireSnapshot(const QUuid& sessionID)
{
    if (snapshotAsLeft(sessionID))
        return;
    // A snapshot being replaced right now is a new file until it is noted: wait for that write.
    {
        std::lock_guard snapshots(m_snapshotMutex);
    }
    if (snapshotAsLeft(sessionID))
        return;
    // Another process's, holding lines this store never saw: not to be written over by a fresh one.
    refuseSnapshotOfAnother(sessionID);
    throw SessionStoreError::snapshotMissing(m_folder.snapshotPath(sessionID));
}

void SessionStoreWriter::requireJournal(const QUuid& sessionID)
{
    const QString path = m_folder.journalPath(sessionID);
    const auto matches = [&] {
        KnownJournal known;
        {
            std::lock_guard guard(m_identityMutex);
            // Without a snapshot a restart finds no line of the journal anyway (see requireSnapshot).
            const auto it = m_journals.constFind(sessionID);
            if (it == m_journals.constEnd() || !it->watched || !m_snapshots.contains(sessionID))
                return true;  // every line this store wrote or read is in a snapshot
            known = *it;
        }
        if (!known.held)
            return false;  // replaced the moment this store had written it, or gone since
        // A journal no longer at its path is let go: a restart cannot reach it, and held open it
        // would keep its removed folder alive.
        const auto gone = [&] {
            std::lock_guard guard(m_identityMutex);
            const auto it = m_journals.find(sessionID);
            if (it != m_journals.end() && it->held == known.held)
                it->held.reset();
            return false;
        };
        struct stat status {};
        if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0) {
            if (errno != ENOENT)
                throw PosixError(errno, path);
            return gone();
        }
        // Anything but the file this store wrote (a link, a folder) holds none of those lines.
        if (!S_ISREG(status.st_mode))
            return gone();
        // The watched file is held open, so its inode number cannot pass to a new file meanwhile.
        struct stat held {};
        if (::fstat(known.held->get(), &held) < 0)
            throw PosixError(errno, path);
        if (status.st_dev != held.st_dev || status.st_ino != held.st_ino)
            return gone();
        // Written by anyone else, at any length (over in place, emptied, cut, another session's
        // journal copied over it): its lines are no longer known to be the ones acknowledged.
        return journalAsLeft(sessionID, known.held->get(), status, known.left);
    };
    if (matches())
        return;
    // A snapshot holding every line may be being written right now: wait for that write.
    {
        std::lock_guard snapshots(m_snapshotMutex);
    }
    if (!matches())
        throw SessionStoreError::snapshotMissing(path);
}

bool SessionStoreWriter::journalAsLeft(const QUuid& sessionID, int fd, const struct stat& status,
                                       const JournalLeft& left)
{
    const FileMark mark = markOf(status);
    if (mark.size != left.mark.size || !lastBytesAre(fd, left.mark.size, left.tail))
        return false;
    if (mark.changed != left.mark.changed) {
        // The change time moves with a write, and also with a change of the file's mode, owner or
        // links that leaves its content alone: told by the content then, and known by the new time
        // from here on, so the file is read whole once per such change.
        if (!left.digest || readDigest(fd, mark.size) != left.digest)
            return false;
        std::lock_guard guard(m_identityMutex);
        if (const auto known = m_journals.find(sessionID); known != m_journals.end()
            && known->file == FileIdentity{status.st_dev, status.st_ino} && known->left.mark.size == mark.size)
            known->left.mark = mark;
        return true;
    }
    // Read whole only where the change time cannot tell: a file no longer than its last bytes kept
    // is told whole by them, and a digest not known cannot tell anything.
    if (!left.coarseClock || left.mark.size <= tailBytes || !left.digest)
        return true;
    return readDigest(fd, left.mark.size) == left.digest;
}

void SessionStoreWriter::noteJournalRead(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes,
                                         const DecodedJournal& decoded, qint64 snapshotSequence,
                                         std::shared_ptr<UniqueFd> held)
{
    KnownJournal& journal = m_journals[sessionID];
    if (!journal.lines) {
        journal.lines.emplace();
        journal.highest = 0;
    }
    journal.file = FileIdentity{status.st_dev, status.st_ino};
    journal.left =
        JournalLeft{FileMark{qint64(bytes.size()), m_changeTime(status)}, tailOf(bytes), contentDigest(bytes), false};
    journal.lines->endsWithLine = !decoded.unterminatedTail;
    for (size_t i = 0; i < decoded.events.size(); ++i) {
        const std::optional<SessionEvent>& event = decoded.events[i];
        if (event && belongsTo(*event, sessionID))
            journal.highest = std::max(journal.highest, event->sequence);
    }
    forEachCountedLine(decoded, sessionID, [&](size_t i, const SessionEvent& event) {
        journal.lines->digests.insert(event.sequence, decoded.lineDigests[i]);
    });
    // Lines beyond the snapshot are known only from this file: it is watched as if this store had
    // written them.
    journal.watched = journal.highest > snapshotSequence;
    journal.held = journal.watched ? std::move(held) : nullptr;
}

void SessionStoreWriter::noteJournal(const QUuid& sessionID, const DurableIO::AppendedFile& file, qint64 sequence,
                                     const QByteArray& line, bool asLeft)
{
    const QString path = m_folder.journalPath(sessionID);
    std::lock_guard guard(m_identityMutex);
    KnownJournal& journal = m_journals[sessionID];
    const FileIdentity identity{file.device, file.inode};
    // What the store knew of the file before this line, where it knew its lines (a lookup since
    // leaves nothing of them): none of it counts for another file at the path.
    const bool knew = journal.lines && journal.file == identity;
    if (!journal.lines)
        journal.lines.emplace();
    // A watch begun with this line vouches for the lines from it on: those before are in a snapshot.
    if (!journal.watched)
        journal.highest = 0;
    journal.watched = true;
    struct stat held {};
    if (!journal.held || ::fstat(journal.held->get(), &held) < 0 || held.st_dev != file.device
        || held.st_ino != file.inode)
        journal.held = holdJournal(path, file.device, file.inode);
    // Its mark and last bytes as they are now, read from the very file the line went into: a write
    // by anyone else from here on changes one of them.
    const bool heldNow = journal.held && ::fstat(journal.held->get(), &held) == 0;
    const FileMark mark = heldNow ? markOf(held) : FileMark{file.size, file.changed};
    JournalLeft& left = journal.left;
    KnownJournal::Lines& lines = *journal.lines;
    // The line went right after what the store knew the file to hold, and nothing came after it:
    // the digest goes on with the line alone, so a decision costs the same at any journal length.
    const bool continued = asLeft && knew && left.digest && lines.endsWithLine
                           && file.size - line.size() == left.mark.size && mark.size == file.size;
    if (continued) {
        left.digest = continuedDigest(*left.digest, line.constData(), line.size());
        left.tail = tailOf(left.tail + line);
        left.coarseClock = mark.changed == left.mark.changed;
    } else if (heldNow) {
        // Read once: what the file holds now is what the store knows of it from here on.
        const std::optional<QByteArray> bytes = readWhole(journal.held->get(), mark.size);
        left.tail = bytes ? tailOf(*bytes) : readTail(journal.held->get(), mark.size);
        left.digest = bytes ? std::optional(contentDigest(*bytes)) : std::nullopt;
        left.coarseClock = knew && mark.changed == left.mark.changed;
        if (bytes) {
            const DecodedJournal decoded = decodeJournal(*bytes);
            forEachCountedLine(decoded, sessionID, [&](size_t i, const SessionEvent& event) {
                lines.digests.insert(event.sequence, decoded.lineDigests[i]);
            });
        }
    } else {
        left.tail.clear();
        left.digest.reset();
        left.coarseClock = false;
    }
    journal.file = identity;
    left.mark = mark;
    lines.endsWithLine = true;
    journal.highest = std::max(journal.highest, sequence);
    const size_t digest = lineDigest(line.constData(), line.endsWith('\n') ? line.size() - 1 : line.size());
    lines.digests.insert(sequence, digest);
    if (lines.own)
        lines.own->insert(sequence, digest);
}

bool SessionStoreWriter::requireJournalAsSeen(const QUuid& sessionID)
{
    const QString path = m_folder.journalPath(sessionID);
    std::optional<KnownJournal> seen;
    qint64 floor = 0;
    {
        std::lock_guard guard(m_identityMutex);
        if (m_continuedElsewhere.contains(sessionID))
            throw SessionStoreError::continuedElsewhere(path);
        if (const auto it = m_journals.constFind(sessionID); it != m_journals.constEnd() && it->lines)
            seen = *it;
        floor = m_snapshotFloor.value(sessionID, 0);
    }
    if (!seen)
        return false;  // never read or written here: the next number follows what the journal holds
    // Seen missing (no file identity, no line): any line of the session there now is someone else's.
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // gone: it holds no line of anyone (what it held is the journal watch's matter)
    const UniqueFd file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode))
        return false;
    if (FileIdentity{status.st_dev, status.st_ino} == seen->file && journalAsLeft(sessionID, file.get(), status, seen->left))
        return true;
    // Changed since this store left or read it: read once, and told by its lines. A line at a
    // number this store knows that is not the line it knows there, or a line at a number beyond the
    // snapshot it knows where it knows none, is another process's: that process went on with the
    // session (from a copy, with fewer, as many or more events than this store). Lines it knows,
    // lines gone, or no line of the session at all (emptied, cut, written over, another session's
    // journal) are no one's continuation: what is lost there is the journal watch's matter.
    const std::optional<QByteArray> bytes = readWhole(file.get(), qint64(status.st_size));
    if (!bytes)
        return false;
    const DecodedJournal decoded = decodeJournal(*bytes);
    qint64 firstOther = std::numeric_limits<qint64>::max();
    qint64 highest = 0;
    for (const std::optional<SessionEvent>& event : decoded.events) {
        if (event && belongsTo(*event, sessionID))
            highest = std::max(highest, event->sequence);
    }
    const QHash<qint64, size_t>& lines = seen->lines->digests;
    forEachCountedLine(decoded, sessionID, [&](size_t i, const SessionEvent& event) {
        const auto known = lines.constFind(event.sequence);
        if (known != lines.constEnd() ? *known != decoded.lineDigests[i] : event.sequence > floor)
            firstOther = std::min(firstOther, event.sequence);
    });
    if (firstOther == std::numeric_limits<qint64>::max())
        return false;
    m_sequences.insert(sessionID, std::max(m_sequences.value(sessionID, 0), highest));
    {
        std::lock_guard guard(m_identityMutex);
        m_continuedElsewhere.insert(sessionID);
        m_sharedUpTo.insert(sessionID, firstOther - 1);
    }
    throw SessionStoreError::continuedElsewhere(path);
}

void SessionStoreWriter::refuseSnapshotOfAnother(const QUuid& sessionID)
{
    const QString path = m_folder.snapshotPath(sessionID);
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;  // gone: it holds no line of anyone
    const UniqueFd file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode))
        return;
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    try {
        bytes.truncate(qsizetype(DurableIO::readFully(file.get(), bytes.data(), size_t(bytes.size()), path)));
    } catch (const PosixError&) {
        return;  // unreadable: no restart replays onto it either
    }
    const std::optional<qint64> held = sequenceInSnapshot(bytes, &sessionID);
    // No document of the session (emptied, cut, written over, another session's): no restart
    // replays onto it, and one holding no event holds no decision of anyone.
    if (!held || *held == 0)
        return;
    {
        std::lock_guard guard(m_identityMutex);
        // Written over by a copy of a snapshot this store wrote or read (a restored backup, a sync
        // of an older state): nobody went on with the session, and a fresh snapshot is what it takes.
        if (const auto known = m_snapshots.constFind(sessionID);
            known != m_snapshots.constEnd() && known->digests.contains(contentDigest(bytes)))
            return;
        // Any other document of the session holding events was written by another process that
        // went on with it, whatever its number: at a number this store knows, it holds that
        // process's lines there, not this store's.
        m_continuedElsewhere.insert(sessionID);
        if (!m_sharedUpTo.contains(sessionID))
            m_sharedUpTo.insert(sessionID, 0);
    }
    throw SessionStoreError::continuedElsewhere(path);
}

qint64 SessionStoreWriter::nextSequence(const QUuid& sessionID, qint64 after)
{
    qint64 base = std::max<qint64>(after, 0);
    const auto known = m_sequences.constFind(sessionID);
    const auto replayed = m_replayedHighest.constFind(sessionID);
    if (known != m_sequences.constEnd())
        base = std::max(base, *known);
    if (replayed != m_replayedHighest.constEnd())
        base = std::max(base, *replayed);  // read by the resume lookup
    if (known == m_sequences.constEnd() && replayed == m_replayedHighest.constEnd())
        base = std::max(base, highestSequenceInJournal(m_folder.journalPath(sessionID), sessionID));
    // A line at or below what a snapshot on disk holds would be skipped by every replay.
    raiseFloorToSnapshotOnDisk(sessionID);
    {
        std::lock_guard guard(m_identityMutex);
        base = std::max(base, m_snapshotFloor.value(sessionID, 0));
    }
    // Decoded documents and journal lines never carry the last number (it has no successor): a line
    // numbered so would be dropped by the next replay as damaged, so none is written at it.
    if (base >= std::numeric_limits<qint64>::max() - 1)
        throw SessionStoreError::numbersExhausted(m_folder.journalPath(sessionID));
    const qint64 next = base + 1;
    // Taken before anything is written: a failed append leaves its number used.
    m_sequences.insert(sessionID, next);
    return next;
}

qint64 SessionStoreWriter::append(SessionEvent::Kind kind, const QStringList& sourcePaths,
                                  std::optional<PhotoDecision> decision, std::optional<QString> category,
                                  qint64 currentIndex, qint64 after, const QUuid& sessionID)
{
    return namingFolder(
        m_folder.baseDirectory(),
        [&] { return appendLocked(kind, sourcePaths, decision, std::move(category), currentIndex, after, sessionID); },
        [&] { return m_folder.placeRefusal(); });
}

SessionStoreWriter::PreparedAppend SessionStoreWriter::prepareAppend(const QUuid& sessionID, qint64 after)
{
    PreparedAppend prepared;
    prepared.folder = m_folder.prepareClaimedDirectory();
    // Lines of another process first: no snapshot of this store's view is to be written over them.
    prepared.asLeft = requireJournalAsSeen(sessionID);
    requireSnapshot(sessionID);
    requireJournal(sessionID);
    prepared.sequence = nextSequence(sessionID, after);
    return prepared;
}

qint64 SessionStoreWriter::appendLocked(SessionEvent::Kind kind, const QStringList& sourcePaths,
                                        std::optional<PhotoDecision> decision, std::optional<QString> category,
                                        qint64 currentIndex, qint64 after, const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    const auto [folder, asLeft, sequence] = prepareAppend(sessionID, after);
    SessionEvent event;
    event.sequence = sequence;
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.kind = kind;
    event.sourcePaths = sourcePaths;
    event.decision = decision;
    event.category = std::move(category);
    event.currentIndex = currentIndex;
    event.sessionID = sessionID;
    const QByteArray line = event.line();
    if (m_beforeWrite)
        m_beforeWrite(uuidText(sessionID) + journalSuffix);
    try {
        noteJournal(sessionID, appendDurably(folder->directory.fd(), m_folder.journalPath(sessionID), line),
                    event.sequence, line, asLeft);
    } catch (const PosixError& error) {
        // The folder was removed after it was looked at: the session's files went with it, and the
        // caller saves a fresh snapshot (into the folder at the path now) before this line again.
        if (error.code() == ENOENT && !folder->directory.isAtPath())
            throw SessionStoreError::snapshotMissing(m_folder.snapshotPath(sessionID));
        throw;
    }
    return event.sequence;
}

qint64 SessionStoreWriter::appendExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
{
    return namingFolder(
        m_folder.baseDirectory(), [&] { return appendExecutionLocked(record, after, sessionID); },
        [&] { return m_folder.placeRefusal(); });
}

qint64 SessionStoreWriter::appendExecutionLocked(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    const auto [folder, asLeft, sequence] = prepareAppend(sessionID, after);
    SessionEvent event;
    event.sequence = sequence;
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.kind = SessionEvent::Kind::execution;
    event.sourcePaths = QStringList{record.sourcePath};
    event.currentIndex = 0;
    event.executionRecord = record;
    event.sessionID = sessionID;
    const QByteArray journalLine = event.line();
    noteJournal(sessionID, appendDurably(folder->directory.fd(), m_folder.journalPath(sessionID), journalLine),
                event.sequence, journalLine, asLeft);

    const QString logPath = m_folder.logURL(sessionID);
    if (m_beforeWrite)
        m_beforeWrite(logPath.mid(logPath.lastIndexOf(QLatin1Char('/')) + 1));
    const QString movement = logText(record.sourcePath) + QStringLiteral(" -> ")
                             + (record.destinationPath ? logText(*record.destinationPath) : QStringLiteral("\u2013"));
    if (record.status == ExecutionActionStatus::skipped && record.destinationPath) {
        if (!m_loggedCompletions.contains(sessionID))
            m_loggedCompletions.insert(sessionID, readCompletions(sessionID, folder->directory.fd()));
        LoggedCompletions& completions = m_loggedCompletions[sessionID];
        // The file's completion was journaled, but the process stopped before its log line.
        if (completions.journaled.contains(record.sourcePath) && !completions.logged.contains(movement)) {
            appendDurably(folder->directory.fd(), logPath,
                          (Json::isoDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral(" [")
                           + toRaw(ExecutionActionStatus::completed) + QStringLiteral("] ") + movement
                           + QLatin1Char('\n'))
                              .toUtf8());
            completions.logged.insert(movement);
        }
    }

    QString line = Json::isoDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral(" [") + toRaw(record.status)
                   + QStringLiteral("] ") + movement;
    if (record.errorMessage)
        line += QStringLiteral(" \u00B7 ") + logText(*record.errorMessage);
    line += QLatin1Char('\n');
    appendDurably(folder->directory.fd(), logPath, line.toUtf8());
    if (record.status == ExecutionActionStatus::completed) {
        if (const auto cached = m_loggedCompletions.find(sessionID); cached != m_loggedCompletions.end()) {
            cached->journaled.insert(record.sourcePath);
            cached->logged.insert(movement);
        }
    }
    return event.sequence;
}

SessionStoreWriter::LoggedCompletions SessionStoreWriter::readCompletions(const QUuid& sessionID, int folder) const
{
    // Read through the folder the lines are written into, never by path: a drive pulled meanwhile
    // would leave its empty mount folder there, read as a journal and a log without a completion,
    // and kept so for the session once the drive is back. A file that cannot be read fails the
    // write (named as the drive gone where it went).
    const auto readRegular = [folder](const QString& path) -> std::optional<QByteArray> {
        const QByteArray name = QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        const int fd = DurableIO::tryOpenForReadingAt(folder, name.constData(), O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP)
                return std::nullopt;
            throw PosixError(errno, path);
        }
        const UniqueFd file(fd);
        struct stat status {};
        if (::fstat(file.get(), &status) < 0)
            throw PosixError(errno, path);
        if (!S_ISREG(status.st_mode))
            return std::nullopt;
        QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
        bytes.truncate(qsizetype(DurableIO::readFully(file.get(), bytes.data(), size_t(bytes.size()), path)));
        return bytes;
    };
    LoggedCompletions completions;
    if (const std::optional<QByteArray> journal = readRegular(m_folder.journalPath(sessionID))) {
        for (const auto& event : decodeJournal(*journal).events) {
            if (event && belongsTo(*event, sessionID) && event->executionRecord
                && event->executionRecord->status == ExecutionActionStatus::completed)
                completions.journaled.insert(event->executionRecord->sourcePath);
        }
    }
    if (const std::optional<QByteArray> log = readRegular(m_folder.logURL(sessionID))) {
        // "<time> [completed] <source> -> <destination>"
        const QString marker = QStringLiteral(" [") + toRaw(ExecutionActionStatus::completed) + QStringLiteral("] ");
        for (const QByteArray& raw : log->split('\n')) {
            const QString text = QString::fromUtf8(raw);
            const qsizetype at = text.indexOf(marker);
            if (at <= 0 || text.left(at).contains(QLatin1Char(' ')))
                continue;
            // A record may carry an (empty) message after " · ".
            const QString movement = text.mid(at + marker.size());
            completions.logged.insert(movement);
            if (const qsizetype dot = movement.lastIndexOf(QStringLiteral(" \u00B7 ")); dot > 0)
                completions.logged.insert(movement.left(dot));
        }
    }
    return completions;
}

void SessionStoreWriter::saveSnapshot(const SortSession& session)
{
    std::lock_guard lock(m_snapshotMutex);
    namingFolder(
        m_folder.baseDirectory(), [&] { writeSnapshotNamed(session); }, [&] { return m_folder.placeRefusal(); });
}

void SessionStoreWriter::writeSnapshotNamed(const SortSession& session)
{
    std::shared_ptr<SessionStoreFolder::Claim> folder = m_folder.prepareClaimedDirectory();
    {
        std::lock_guard guard(m_identityMutex);
        if (m_continuedElsewhere.contains(session.id))
            throw SessionStoreError::continuedElsewhere(m_folder.journalPath(session.id));
    }
    // Another process's snapshot holding lines this store never saw is not written over: with its
    // journal gone (or never read here) those lines live in that file alone.
    if (!snapshotAsLeft(session.id))
        refuseSnapshotOfAnother(session.id);
    const quint64 accepted = m_snapshotRevisions.value(session.id, 0);
    if (session.revision < accepted)
        return;  // a snapshot built later is already on disk
    m_snapshotRevisions.insert(session.id, session.revision);
    const QString path = m_folder.snapshotPath(session.id);
    // A snapshot this store did not write may hold events this one lacks; its number stays the
    // floor for the journal lines that follow, so a replay of this snapshot still applies them.
    raiseFloorToSnapshotOnDisk(session.id);
    const QByteArray bytes = session.encode();
    const QByteArray name = QFile::encodeName(uuidText(session.id) + snapshotSuffix);
    for (int attempt = 1;; ++attempt) {
        if (m_beforeWrite)
            m_beforeWrite(QFile::decodeName(name));
        try {
            DurableIO::atomicReplaceAt(folder->directory.fd(), name, path, bytes, 0600);
            break;
        } catch (const PosixError& error) {
            if (error.code() == EISDIR)
                throw SessionStoreError::folderInTheWay(path);
            // A removal of the folder outran the write (the folder went after it was looked at): the
            // snapshot is written again into the folder at the path now, made anew where nothing
            // is left there. A few times at most; a folder removed again and again is said.
            if (error.code() == ENOENT && attempt < 3 && !folder->directory.isAtPath()) {
                folder = m_folder.prepareClaimedDirectory();
                continue;
            }
            throw;
        }
    }
    struct stat written {};
    if (::fstatat(folder->directory.fd(), name.constData(), &written, AT_SYMLINK_NOFOLLOW) == 0)
        noteSnapshot(session.id, written, bytes);
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor[session.id] = std::max(m_snapshotFloor.value(session.id, 0), session.lastEventSequence);
    // Every line the journal holds is in this snapshot now: a restart needs none of them, so the
    // journal may go without a decision going with it.
    const auto journal = m_journals.find(session.id);
    if (journal != m_journals.end() && journal->watched && journal->highest <= session.lastEventSequence) {
        journal->watched = false;
        journal->held.reset();
        if (!journal->lines)
            m_journals.erase(journal);
    }
}

void SessionStoreWriter::raiseFloorToSnapshotOnDisk(const QUuid& sessionID)
{
    const QString path = m_folder.snapshotPath(sessionID);
    struct stat status {};
    if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0 || !S_ISREG(status.st_mode))
        return;
    const FloorSource source{FileIdentity{status.st_dev, status.st_ino}, qint64(status.st_size),
                             qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    {
        std::lock_guard guard(m_identityMutex);
        const auto known = m_snapshots.constFind(sessionID);
        if (known != m_snapshots.constEnd() && known->file == source.file)
            return;  // the file this store wrote or read: its number is known
        const auto read = m_floorSources.constFind(sessionID);
        if (read != m_floorSources.constEnd() && *read == source)
            return;  // read here before, unchanged since
    }
    std::optional<qint64> held;
    try {
        held = sequenceInSnapshot(DurableIO::readFile(path));
    } catch (const PosixError&) {
    }
    if (!held)
        return;  // unreadable or no session: no restart replays onto it
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor[sessionID] = std::max(m_snapshotFloor.value(sessionID, 0), *held);
    m_floorSources.insert(sessionID, source);
}

bool SessionStoreWriter::sessionFilesIntact(const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    // A session another process went on with is not this store's to save anew: asked here, the
    // refusal reaches no fresh snapshot. While the folder's drive is gone the drive is said
    // instead: the other's continuation can be read only once it is back.
    try {
        requireJournalAsSeen(sessionID);
    } catch (const SessionStoreError& error) {
        if (error.kind() == SessionStoreError::Kind::continuedElsewhere) {
            if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(-1))
                throw *refusal;
        }
        throw;
    }
    try {
        requireSnapshot(sessionID);
        requireJournal(sessionID);
    } catch (const SessionStoreError& error) {
        if (error.kind() != SessionStoreError::Kind::snapshotMissing)
            throw;
        // Not there because their drive is not: nothing is lost, and nothing can be saved anew
        // until it is back.
        if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(-1))
            throw *refusal;
        return false;
    } catch (const PosixError&) {
        if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(-1))
            throw *refusal;
        throw;
    }
    return true;
}

void SessionStoreWriter::goOnInContinuation(const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    std::lock_guard guard(m_identityMutex);
    m_continuedElsewhere.remove(sessionID);
    m_sharedUpTo.remove(sessionID);
}

qint64 SessionStoreWriter::highestJournalSequence(const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    // Read by path: a journal not found, or one that cannot be read, while the folder's drive is
    // gone is the drive's absence, not a journal without lines (the caller would take a document's
    // number as the last, and a restart would replay the journal's later lines over it); and what
    // was read as the drive went may be what lies beneath its empty mount folder.
    const auto refuseIfDriveWent = [&] {
        if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(-1))
            throw *refusal;
    };
    qint64 highest = 0;
    try {
        highest = highestSequenceInJournal(m_folder.journalPath(sessionID), sessionID);
    } catch (const PosixError&) {
        refuseIfDriveWent();
        throw;
    } catch (const SessionStoreError&) {
        refuseIfDriveWent();
        throw;
    }
    refuseIfDriveWent();
    return highest;
}

bool SessionStoreWriter::holdsOnlyOwnFiles(int directory) const
{
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
    ::rewinddir(listing);
    std::lock_guard guard(m_identityMutex);
    // A session's files as this store left them: its snapshot and journal by file and by mark (a
    // write by anyone else changes the mark), its execution log, and a snapshot being replaced.
    const auto own = [&](const QByteArray& name, const struct stat& status) {
        const QString text = QFile::decodeName(name);
        const QString body = text.startsWith(QLatin1Char('.')) ? text.mid(1) : text;
        const QUuid id = QUuid::fromString(body.left(body.indexOf(QLatin1Char('.'))));
        if (id.isNull() || !S_ISREG(status.st_mode))
            return false;
        const QString stem = uuidText(id);
        const FileIdentity file{status.st_dev, status.st_ino};
        const auto snapshot = m_snapshots.constFind(id);
        const auto journal = m_journals.constFind(id);
        const bool journalSeen = journal != m_journals.constEnd() && journal->lines;
        if (text == stem + snapshotSuffix)
            return snapshot != m_snapshots.constEnd() && snapshot->file == file && snapshot->mark == markOf(status);
        if (text == stem + journalSuffix)
            return journalSeen && journal->file == file && journal->left.mark == markOf(status);
        const bool known = snapshot != m_snapshots.constEnd() || journalSeen;
        if (text == stem + logSuffix)
            return known;
        return known && text.startsWith(QLatin1Char('.') + stem + snapshotSuffix + QStringLiteral(".tmp-"));
    };
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), name.constData(), &status, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (!own(name, status))
            return false;
    }
    return errno == 0;
}

void SessionStoreWriter::forgetJournalsSeen()
{
    std::lock_guard guard(m_identityMutex);
    m_continuedElsewhere.clear();
    m_sharedUpTo.clear();
    // A journal still watched stays so: the lookup may not read it again.
    for (auto journal = m_journals.begin(); journal != m_journals.end();) {
        if (!journal->watched) {
            journal = m_journals.erase(journal);
            continue;
        }
        journal->lines.reset();
        ++journal;
    }
}

void SessionStoreWriter::raiseFloor(const QUuid& sessionID, qint64 sequence)
{
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor[sessionID] = std::max(m_snapshotFloor.value(sessionID, 0), sequence);
}

void SessionStoreWriter::noteJournalMissing(const QUuid& sessionID)
{
    std::lock_guard guard(m_identityMutex);
    m_journals.insert(sessionID, KnownJournal::missing());
}

void SessionStoreWriter::noteJournalReplayed(const QUuid& sessionID, qint64 highest, const struct stat& status,
                                             const QByteArray& bytes, const DecodedJournal& decoded,
                                             qint64 snapshotSequence, std::shared_ptr<UniqueFd> held)
{
    m_replayedHighest.insert(sessionID, highest);
    std::lock_guard guard(m_identityMutex);
    noteJournalRead(sessionID, status, bytes, decoded, snapshotSequence, std::move(held));
}

bool SessionStoreWriter::continuedElsewhere(const QUuid& sessionID) const
{
    std::lock_guard guard(m_identityMutex);
    return m_continuedElsewhere.contains(sessionID);
}

QHash<qint64, size_t> SessionStoreWriter::ownLinesBeyondShared(const QUuid& sessionID) const
{
    std::lock_guard guard(m_identityMutex);
    QHash<qint64, size_t> own;
    const auto seen = m_journals.constFind(sessionID);
    if (seen == m_journals.constEnd() || !seen->lines)
        return own;
    const qint64 shared = m_sharedUpTo.value(sessionID, 0);
    const QHash<qint64, size_t>& lines = seen->lines->own ? *seen->lines->own : seen->lines->digests;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        if (it.key() > shared)
            own.insert(it.key(), it.value());
    }
    return own;
}

bool SessionStoreWriter::continuationAsRead(const QUuid& sessionID)
{
    if (!snapshotAsLeft(sessionID))
        return false;
    std::optional<KnownJournal> seen;
    {
        std::lock_guard guard(m_identityMutex);
        if (const auto it = m_journals.constFind(sessionID); it != m_journals.constEnd() && it->lines)
            seen = *it;
    }
    if (!seen)
        return false;
    const QString path = m_folder.journalPath(sessionID);
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && seen->file == FileIdentity{};  // read as none, none still
    const UniqueFd file(fd);
    struct stat status {};
    return ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)
           && FileIdentity{status.st_dev, status.st_ino} == seen->file && journalAsLeft(sessionID, file.get(), status, seen->left);
}

qint64 SessionStoreWriter::noteContinuationRead(const QUuid& sessionID, const struct stat& snapshotStatus,
                                                const QByteArray& snapshotBytes, qint64 snapshotSequence,
                                                qint64 replayedHighest, std::optional<JournalRead> journal)
{
    noteSnapshot(sessionID, snapshotStatus, snapshotBytes);
    // Known from here on as read: the next line follows the other process's, its snapshot is the
    // floor, and a line of anyone else's at a number beyond it is told again.
    m_replayedHighest.insert(sessionID, replayedHighest);
    m_sequences.insert(sessionID, std::max(replayedHighest, snapshotSequence));
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor.insert(sessionID, snapshotSequence);
    m_floorSources.remove(sessionID);
    // What this store wrote or read as its own stays told apart from the other's lines read now.
    std::optional<QHash<qint64, size_t>> own;
    if (const auto before = m_journals.find(sessionID); before != m_journals.end() && before->lines) {
        own = before->lines->own ? *before->lines->own : before->lines->digests;
        before->lines.reset();
    }
    if (journal) {
        noteJournalRead(sessionID, journal->status, journal->bytes, *journal->decoded, snapshotSequence,
                        std::move(journal->held));
    } else {
        m_journals.insert(sessionID, KnownJournal::missing());
    }
    m_journals[sessionID].lines->own = own.value_or(QHash<qint64, size_t>());
    // Still refused: whatever this process had on its way for the session (a snapshot of its older
    // view) is not written over what was just read, until the caller goes on in it. The number
    // both held stays known while it is refused: a later read of the other's files (more of them
    // came) tells this store's lines from theirs alike.
    return m_sharedUpTo.value(sessionID, 0);
}

}  // namespace tavelin
