// The resume lookup: the newest unfinished session the folder holds, read whole with its journal
// replayed, and the sessions it could not read; and the replay of journal lines onto a session.
#include "session/SessionStoreLookup.h"

#include "session/SessionStoreFiles.h"

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavelin {

using namespace sessionfiles;

namespace {

// First index of each path in a photo list; exact text first, and only when no file has that
// exact path, a canonically equivalent (NFC) spelling. Linux file names are bytes, so the NFC
// and the NFD spelling can be two different files in one folder.
class PathIndex {
public:
    explicit PathIndex(const QList<PhotoItem>& photos) : m_photos(photos)
    {
        m_exact.reserve(photos.size());
        for (qsizetype i = 0; i < photos.size(); ++i)
            if (!m_exact.contains(photos[i].sourceURL))
                m_exact.insert(photos[i].sourceURL, i);
    }
    qsizetype exact(const QString& path) const { return m_exact.value(path, -1); }
    qsizetype equivalent(const QString& path)
    {
        if (!m_nfcBuilt) {
            for (qsizetype i = 0; i < m_photos.size(); ++i) {
                const QString key = m_photos[i].sourceURL.normalized(QString::NormalizationForm_C);
                if (!m_nfc.contains(key))
                    m_nfc.insert(key, i);
            }
            m_nfcBuilt = true;
        }
        return m_nfc.value(path.normalized(QString::NormalizationForm_C), -1);
    }

private:
    const QList<PhotoItem>& m_photos;
    QHash<QString, qsizetype> m_exact;
    QHash<QString, qsizetype> m_nfc;
    bool m_nfcBuilt = false;
};

}  // namespace

SessionStoreLookup::SessionStoreLookup(SessionStoreFolder& folder, SessionStoreWriter& writer,
                                       SessionStore::FileReader readFile, SessionStore::StatusReader readStatus)
    : m_folder(folder),
      m_writer(writer),
      m_readFile(std::move(readFile)),
      m_readStatus(std::move(readStatus))
{
}

JournalReplay SessionStoreLookup::replayEvents(SortSession& session, const QByteArray& journal)
{
    return replayDecoded(session, decodeJournal(journal));
}

JournalReplay SessionStoreLookup::replayDecoded(SortSession& session, const DecodedJournal& decoded)
{
    JournalReplay result;
    PathIndex photos(session.photos);
    PathIndex passThrough(session.passThroughPhotos);
    const auto target = [&](const QString& path) -> PhotoItem* {
        qsizetype i = photos.exact(path);
        if (i >= 0)
            return &session.photos[i];
        if ((i = passThrough.exact(path)) >= 0)
            return &session.passThroughPhotos[i];
        if ((i = photos.equivalent(path)) >= 0)
            return &session.photos[i];
        if ((i = passThrough.equivalent(path)) >= 0)
            return &session.passThroughPhotos[i];
        return nullptr;
    };

    result.unterminatedTail = decoded.unterminatedTail;
    for (const std::optional<SessionEvent>& event : decoded.events) {
        if (!event) {
            ++result.badLines;
            continue;
        }
        if (!belongsTo(*event, session.id)) {
            ++result.foreignLines;
            continue;
        }
        result.highestSequence = std::max(result.highestSequence, event->sequence);
        if (event->sequence <= session.lastEventSequence)
            continue;
        for (const QString& path : event->sourcePaths) {
            PhotoItem* photo = target(path);
            if (!photo)
                continue;
            if (event->kind == SessionEvent::Kind::decision)
                photo->decision = event->decision;
            else if (event->kind == SessionEvent::Kind::category && event->category)
                photo->category = *event->category;
        }
        if (event->kind != SessionEvent::Kind::execution)
            session.currentIndex = event->currentIndex;
        if (event->executionRecord)
            session.executionRecords.insert(event->executionRecord->sourcePath, *event->executionRecord);
        session.lastEventSequence = event->sequence;
        session.updatedAt = event->timestamp;
        ++result.appliedEvents;
    }
    return result;
}

SessionStoreLookup::NewestLine SessionStoreLookup::newestLineOf(const QString& journal, const QUuid& sessionID) const
{
    NewestLine found;
    found.statusError = m_readStatus(journal, found.status);
    if (found.statusError != 0 || !S_ISREG(found.status.st_mode))
        return found;
    try {
        for (const auto& event : decodeJournal(m_readFile(journal)).events) {
            if (event && belongsTo(*event, sessionID) && (!found.newest.isValid() || found.newest < event->timestamp))
                found.newest = event->timestamp;
        }
    } catch (const PosixError&) {
        found.newest = QDateTime();
        return found;
    }
    found.read = true;
    return found;
}

SessionStoreLookup::SnapshotLookup SessionStoreLookup::lookUpSnapshot(const QString& path, const QUuid& stemID) const
{
    SnapshotLookup found;
    const int statusError = m_readStatus(path, found.status);
    if (statusError == ENOENT || statusError == ENOTDIR)
        return found;
    // A session whose snapshot cannot be read is unknown: its photo folder with it, so it is named
    // by its file, and dated by its journal's newest line where that reads (the session's last
    // decision), else by the time its file was last written, said as such (that may be when it was
    // damaged), or not at all when even that cannot be read.
    const auto unreadable = [&](int errorNumber) {
        UnreadableSession named{UnreadableSession::File::snapshot, path, errorNumber, QString(),
                                stemID.isNull() ? QDateTime()
                                                : newestLineOf(m_folder.journalPath(stemID), stemID).newest};
        if (!named.savedAt.isValid() && statusError == 0) {
            named.savedAt = modificationTime(found.status);
            named.datedByFile = true;
        }
        found.outcome = SnapshotLookup::Outcome::unreadable;
        found.unreadable = std::move(named);
        return found;
    };
    if (statusError != 0)
        return unreadable(statusError);
    if (!S_ISREG(found.status.st_mode))
        return unreadable(0);
    try {
        found.bytes = m_readFile(path);
    } catch (const PosixError& error) {
        return unreadable(error.code());
    }
    found.outcome = SnapshotLookup::Outcome::passedOver;
    try {
        const Json::Value document = Json::parse(
            Json::afterByteOrderMark(std::string_view(found.bytes.constData(), size_t(found.bytes.size()))));
        const Json::Object& object = Json::asObject(document, "Das Sitzungsdokument");
        // A finished current-version session is never offered: skip it before decoding its
        // photos. (Older versions can turn "completed" into "paused" while migrating.)
        const Json::Value* version = Json::optional(object, "version");
        const Json::Value* status = Json::optional(object, "status");
        if (version && version->integral() == SortSession::currentVersion && status && status->string()
            && *status->string() == "completed")
            return found;
        found.session = SortSession::read(object);
    } catch (...) {
        return found;  // malformed or of a newer version: no session document of this build, not offered
    }
    // A session of an empty folder has nothing to resume and must not hide a real one.
    if (found.session.status == SortSessionStatus::completed
        || (found.session.photos.isEmpty() && found.session.passThroughPhotos.isEmpty()))
        return found;
    found.outcome = SnapshotLookup::Outcome::session;
    return found;
}

std::optional<UnreadableSession> SessionStoreLookup::lookUpJournal(SortSession& session,
                                                                   const std::function<void()>& refuseIfDriveWent)
{
    // Its decisions are unknown while its journal cannot be read: it is named, never offered as if
    // it had none (the next decision would be written as if they never were). Nor is a journal
    // missing or unreadable because the drive went taken for one that is: the drive is named.
    const QString journal = m_folder.journalPath(session.id);
    const auto unreadable = [&](int errorNumber) {
        refuseIfDriveWent();
        return UnreadableSession{UnreadableSession::File::journal, journal, errorNumber, session.sourceFolder,
                                 session.updatedAt};
    };
    struct stat status {};
    if (const int journalError = m_readStatus(journal, status); journalError != 0) {
        if (journalError != ENOENT)
            return unreadable(journalError);
        refuseIfDriveWent();
        // No journal is a state seen too: one that appears later holding lines is another
        // process's, which went on with the session after this lookup read it.
        m_writer.noteJournalMissing(session.id);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode))
        return unreadable(0);
    const qint64 snapshotSequence = session.lastEventSequence;
    std::shared_ptr<UniqueFd> held = holdJournal(journal, status.st_dev, status.st_ino);
    QByteArray bytes;
    try {
        bytes = m_readFile(journal);
    } catch (const PosixError& error) {
        return unreadable(error.code());
    }
    const DecodedJournal decoded = decodeJournal(bytes);
    const JournalReplay replay = replayDecoded(session, decoded);
    m_writer.noteJournalReplayed(session.id, replay.highestSequence, status, bytes, decoded, snapshotSequence,
                                 std::move(held));
    if (replay.badLines > 0)
        qInfo("Sitzungsjournal %s: %lld beschädigte Zeilen übersprungen", qPrintable(journal),
              static_cast<long long>(replay.badLines));
    if (replay.foreignLines > 0)
        qInfo("Sitzungsjournal %s: %lld Zeilen einer anderen Sitzung übersprungen", qPrintable(journal),
              static_cast<long long>(replay.foreignLines));
    return std::nullopt;
}

ResumeLookup SessionStoreLookup::lookUpResumable()
{
    auto lock = m_writer.lockSnapshotsAndJournal();
    // The folder as opened on its drive: listed through that, not looked up at its path again (a
    // drive pulled in between would be read as an empty folder beneath it, or as none).
    // The numbers handed out before a claim was lost may have been taken by the other process too:
    // the next ones follow what the files hold.
    QString drive;  // its drive's name, for a store that knows none yet
    const HeldFolder listed = m_folder.openForLookup([&] { m_writer.forgetNumbers(); }, drive);
    // What this store saw of the journals before is superseded by what it reads now; a journal
    // it does not read here (no session to offer) is numbered after what it holds.
    m_writer.forgetJournalsSeen();

    // Every read of the folder from here on that fails, or finds a file listed gone, while the
    // folder's drive is gone (pulled during the lookup) is the drive's absence: it is named, and
    // none of its sessions is passed over, named unreadable or offered without its journal.
    const auto refuseIfDriveWent = [&] {
        if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(listed.fd(), drive))
            throw *refusal;
    };
    const int listing = ::fcntl(listed.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!directory) {
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        refuseIfDriveWent();
        throw SessionStoreError::folderUnreadable(m_folder.baseDirectory(), error);
    }
    QList<QByteArray> names;
    QList<QByteArray> journals;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        if (name.endsWith(".session.json"))
            names.append(name);
        else if (name.endsWith(".events.jsonl"))
            journals.append(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(directory);
    if (listError != 0) {
        refuseIfDriveWent();
        throw SessionStoreError::folderUnreadable(m_folder.baseDirectory(), listError);
    }
    // Name order makes the choice between sessions saved in the same second repeatable.
    std::sort(names.begin(), names.end());

    ResumeLookup found;
    QList<UnreadableSession> unreadable;  // every unfinished (or unknown) session that cannot be read whole
    for (const QByteArray& name : names) {
        const QString path = m_folder.baseDirectory() + QLatin1Char('/') + QFile::decodeName(name);
        const QUuid stemID = QUuid::fromString(QLatin1String(name.chopped(int(qstrlen(".session.json")))));
        SnapshotLookup snapshot = lookUpSnapshot(path, stemID);
        if (snapshot.outcome == SnapshotLookup::Outcome::gone
            || snapshot.outcome == SnapshotLookup::Outcome::unreadable)
            refuseIfDriveWent();
        if (snapshot.outcome == SnapshotLookup::Outcome::unreadable)
            unreadable.append(std::move(*snapshot.unreadable));
        if (snapshot.outcome != SnapshotLookup::Outcome::session)
            continue;
        SortSession& session = snapshot.session;
        m_writer.noteSnapshot(session.id, snapshot.status, snapshot.bytes);
        m_writer.raiseFloor(session.id, session.lastEventSequence);
        if (std::optional<UnreadableSession> journal = lookUpJournal(session, refuseIfDriveWent)) {
            unreadable.append(std::move(*journal));
            continue;
        }
        if (!found.session || found.session->updatedAt < session.updatedAt)
            found.session = std::move(session);
    }
    // A journal whose snapshot is gone: a session's first snapshot is written before its first
    // line, so decisions are there that no lookup can offer. Dated by its newest line.
    for (const QByteArray& name : journals) {
        const QByteArray stem = name.chopped(int(qstrlen(".events.jsonl")));
        const QUuid id = QUuid::fromString(QLatin1String(stem));
        if (id.isNull() || std::binary_search(names.begin(), names.end(), stem + ".session.json"))
            continue;
        const NewestLine line = newestLineOf(m_folder.baseDirectory() + QLatin1Char('/') + QFile::decodeName(name), id);
        if (!line.read)
            refuseIfDriveWent();
        if (line.statusError == ENOENT || line.statusError == ENOTDIR)
            continue;
        if (line.read && !line.newest.isValid())
            continue;  // no decision of its session in it
        const bool datedByFile = !line.read && line.statusError == 0;
        unreadable.append(UnreadableSession{UnreadableSession::File::snapshot, m_folder.snapshotPath(id), ENOENT,
                                            QString(), datedByFile ? modificationTime(line.status) : line.newest,
                                            datedByFile});
    }
    // Damage to an older session hides nothing: it is named only where its session would have been
    // offered, or is newer than the one offered. Equal times are named too: which of the two the
    // listing order would have offered is not worth a guess.
    for (UnreadableSession& session : unreadable) {
        if (!found.session || !session.savedAt.isValid() || session.savedAt >= found.session->updatedAt)
            found.unreadable.append(std::move(session));
    }
    std::stable_sort(found.unreadable.begin(), found.unreadable.end(),
                     [](const UnreadableSession& a, const UnreadableSession& b) { return a.savedAt > b.savedAt; });
    // Read by path: pulled after the last failed read, what was read may be what lies beneath the
    // drive's empty mount folder. What this lookup noted of the journals is forgotten then (the
    // next numbers follow what the journals hold), as it would be by the next lookup.
    try {
        refuseIfDriveWent();
    } catch (const SessionStoreError&) {
        m_writer.forgetJournalsSeen();
        throw;
    }
    found.driveRecordNotice = m_folder.driveRecordNotice();
    return found;
}

std::optional<SessionContinuation> SessionStoreLookup::readContinuation(const QUuid& sessionID, bool onlyChanged)
{
    auto lock = m_writer.lockSnapshotsAndJournal();
    if (!m_writer.continuedElsewhere(sessionID))
        return std::nullopt;
    if (onlyChanged && m_writer.continuationAsRead(sessionID))
        return std::nullopt;
    // The other's files are read by path, as the lookup reads the folder: a read that fails, or a
    // file not found, while the folder's drive is gone is the drive's absence, never a session
    // that cannot be read or one without a journal (read so, the other's lines would be missing
    // from what this window goes on in). The session stays refused until it is read.
    const auto refuseIfDriveWent = [&] {
        if (std::optional<SessionStoreError> refusal = m_folder.absenceOfDrive(-1))
            throw *refusal;
    };
    SnapshotLookup snapshot = lookUpSnapshot(m_folder.snapshotPath(sessionID), sessionID);
    if (snapshot.outcome == SnapshotLookup::Outcome::gone || snapshot.outcome == SnapshotLookup::Outcome::unreadable)
        refuseIfDriveWent();
    if (snapshot.outcome != SnapshotLookup::Outcome::session || snapshot.session.id != sessionID)
        return std::nullopt;
    SortSession& session = snapshot.session;
    const qint64 snapshotSequence = session.lastEventSequence;
    const QString journal = m_folder.journalPath(sessionID);
    struct stat status {};
    const int statusError = m_readStatus(journal, status);
    if (statusError != 0)
        refuseIfDriveWent();
    if (statusError != 0 && statusError != ENOENT)
        return std::nullopt;
    if (statusError == 0 && !S_ISREG(status.st_mode))
        return std::nullopt;
    std::shared_ptr<UniqueFd> held;
    QByteArray bytes;
    if (statusError == 0) {
        held = holdJournal(journal, status.st_dev, status.st_ino);
        try {
            bytes = m_readFile(journal);
        } catch (const PosixError&) {
            refuseIfDriveWent();
            return std::nullopt;
        }
    }
    // Pulled after the last read, what was read may be what lies beneath the drive's empty mount
    // folder: nothing of it is taken for the other's continuation.
    refuseIfDriveWent();
    const DecodedJournal decoded = decodeJournal(bytes);
    // The journal at the path may still be this store's own (a sync tool brings the other's snapshot
    // first and its journal later), or hold this store's lines beside the other's: a line this store
    // wrote or read beyond what both hold is this window's decision, never the other's, and is
    // not replayed onto the other's snapshot. The next number still follows every line there.
    const QHash<qint64, size_t> own = m_writer.ownLinesBeyondShared(sessionID);
    DecodedJournal theirs = decoded;
    qint64 highest = 0;
    for (const std::optional<SessionEvent>& event : decoded.events) {
        if (event && belongsTo(*event, sessionID))
            highest = std::max(highest, event->sequence);
    }
    forEachCountedLine(decoded, sessionID, [&](size_t i, const SessionEvent& event) {
        const auto known = own.constFind(event.sequence);
        if (known != own.constEnd() && *known == decoded.lineDigests[i])
            theirs.events[i].reset();
    });
    replayDecoded(session, theirs);
    std::optional<SessionStoreWriter::JournalRead> read;
    if (statusError == 0)
        read = SessionStoreWriter::JournalRead{status, bytes, &decoded, std::move(held)};
    const bool snapshotTheirs = !m_writer.knowsSnapshot(sessionID, snapshot.bytes);
    const qint64 sharedUpTo = m_writer.noteContinuationRead(sessionID, snapshot.status, snapshot.bytes,
                                                            snapshotSequence, highest, std::move(read));
    return SessionContinuation{std::move(session), sharedUpTo, snapshotTheirs};
}

}  // namespace tavelin
