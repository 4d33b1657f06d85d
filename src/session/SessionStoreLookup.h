#pragma once

// The session store's look-up: the newest unfinished session the folder holds, read whole with its
// journal replayed, and the sessions it could not read; a session another process went on with,
// read anew; and the replay of journal lines onto a session. What it reads it tells the writer, so
// the next line is numbered and watched after it. Internal to src/session; SessionStore owns one
// and orders the locks (see SessionStore.h).

#include "session/SessionStore.h"
#include "session/SessionStoreFolder.h"
#include "session/SessionStoreWriter.h"
#include "session/SortSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

#include <sys/stat.h>

namespace tavelin {

namespace sessionfiles {
struct DecodedJournal;
}

class SessionStoreLookup {
public:
    SessionStoreLookup(SessionStoreFolder& folder, SessionStoreWriter& writer, SessionStore::FileReader readFile,
                       SessionStore::StatusReader readStatus);

    // See the operations of the same names on SessionStore. Each takes the writer's operation locks.
    ResumeLookup lookUpResumable();
    // `onlyChanged`: none where the other's files are as last read (see SessionStore::followContinuation).
    std::optional<SessionContinuation> readContinuation(const QUuid& sessionID, bool onlyChanged = false);

    static JournalReplay replayEvents(SortSession& session, const QByteArray& journal);

private:
    // What one listed snapshot turned out to be.
    struct SnapshotLookup {
        enum class Outcome {
            gone,        // gone since the listing
            passedOver,  // no session document of this build, completed, or of an empty folder
            unreadable,  // there, but its status or bytes cannot be read, or no regular file
            session
        };
        Outcome outcome = Outcome::gone;
        SortSession session;
        QByteArray bytes;
        struct stat status {};
        std::optional<UnreadableSession> unreadable;
    };
    // The newest line of a session in a journal: the time of the last decision saved, so of the
    // session. `read` only when the journal was a regular file and read whole.
    struct NewestLine {
        int statusError = 0;
        struct stat status {};
        bool read = false;
        QDateTime newest;  // invalid when no line of the session tells one
    };

    // The parts of lookUpResumable: one listed snapshot, read; the journal of a session read from
    // its snapshot, replayed onto it; and the newest line of a session in a journal.
    static JournalReplay replayDecoded(SortSession& session, const sessionfiles::DecodedJournal& decoded);
    SnapshotLookup lookUpSnapshot(const QString& path, const QUuid& stemID) const;
    // `refuseIfDriveWent` throws driveGone where the folder's drive went; called before a journal
    // that cannot be read or is missing is taken as such.
    std::optional<UnreadableSession> lookUpJournal(SortSession& session,
                                                   const std::function<void()>& refuseIfDriveWent);
    NewestLine newestLineOf(const QString& journal, const QUuid& sessionID) const;

    SessionStoreFolder& m_folder;
    SessionStoreWriter& m_writer;
    const SessionStore::FileReader m_readFile;
    const SessionStore::StatusReader m_readStatus;
};

}  // namespace tavelin
