// Test helper: appends entries to a trash journal from a separate process, so tests can run it
// against a concurrent reader or kill it with SIGKILL in the middle of an append.
//
//   trash_journal_writer <base folder> <session uuid> <count> <message length>
//   (count 0: until killed; a long message makes each line span several pages, so that a kill
//   can land inside a write)
//
// Prints "ready" once the journal is open. Exit code 0 on success, 1 on any error.

#include "execution/trash/DurableTrashJournal.h"

#include <cstdio>
#include <cstdlib>

using namespace tavelin;

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    try {
        const QUuid session = QUuid::fromString(QString::fromUtf8(argv[2]));
        const long count = std::strtol(argv[3], nullptr, 10);
        const long messageLength = std::strtol(argv[4], nullptr, 10);
        DurableTrashJournal journal(QString::fromLocal8Bit(argv[1]), session,
                                    [](const QString&) { return DurableTrashJournal::VolumeFlags{true, false}; });
        std::printf("ready\n");
        std::fflush(stdout);

        TrashEntry entry;
        entry.groupID = QUuid::createUuid();
        entry.sourceURL = QStringLiteral("/photos/Sommer 2024/IMG_0001.CR3");
        entry.stagingURL = QStringLiteral("/result/Sicherheitsablage/S/G/E/IMG_0001.CR3");
        entry.sourceIdentity.path = entry.sourceURL;
        entry.sourceIdentity.size = 31457280;
        entry.sourceIdentity.sha256 = QString(64, QLatin1Char('a'));
        entry.message = QString(qsizetype(messageLength), QLatin1Char('x'));
        for (long i = 0; count == 0 || i < count; ++i) {
            entry.id = QUuid::createUuid();
            entry.sourceIdentity.inode = std::uint64_t(i);
            journal.append(TrashTransactionState::planned, entry, session);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
