// Child process for the session store's crash and disk-full tests.
//
//   session_journal_child append <dir> <uuid>
//       appends decision events for ever, printing "ACK <sequence>" after each append returned;
//       the parent kills it with SIGKILL at a random moment. When another process holds the
//       folder it prints "REFUSED <message>" and exits 3.
//   session_journal_child filesize <dir> <uuid>
//       limits the size of files this process may write to just above the journal's size
//       (SIGXFSZ ignored, so writes fail with EFBIG after a partial write), tries one long append
//       and prints "FAILED <size after>" or "APPENDED".
//   session_journal_child fulldisk <scratch>
//       in a private mount namespace, mounts a 64 KiB tmpfs on <scratch>, fills it, tries one
//       append and prints "FAILED <size before> <size after> <message>"; "SKIP <reason>" when the
//       mount is impossible.
//   session_journal_child snapshot <dir> <uuid> <photos>
//       rewrites a snapshot of that many photos for ever, printing "SAVED <n>" after each.
//   session_journal_child decide <dir> <uuid> <count>
//       resumes the session, keeps its first <count> photos one decision at a time, printing
//       "ACK <sequence>" after each, then saves its last snapshot as a normal quit does, prints
//       "QUIT" and exits 0. "REFUSED <message>" and exit 3 when the store refuses.

#include "platform/DurableIO.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavelin;

namespace {

QString errorText(const std::exception& error)
{
    if (const auto* posix = dynamic_cast<const PosixError*>(&error))
        return posix->description();
    if (const auto* uncertain = dynamic_cast<const JournalStateUncertainError*>(&error))
        return uncertain->description();
    return QString::fromUtf8(error.what());
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

int appendForever(const QString& dir, const QUuid& id)
{
    SessionStore store(dir);
    for (qint64 i = 0;; ++i) {
        qint64 sequence = 0;
        try {
            sequence = store.append(SessionEvent::Kind::decision, {QStringLiteral("/p/%1.jpg").arg(i % 50)},
                                    PhotoDecision(i % 3), QStringLiteral("Kategorie ä %1").arg(i), i, 0, id);
        } catch (const SessionStoreError& error) {
            if (error.kind() != SessionStoreError::Kind::storeInUse)
                throw;
            std::printf("REFUSED %s\n", qPrintable(error.description()));
            return 3;
        }
        std::printf("ACK %lld\n", static_cast<long long>(sequence));
        std::fflush(stdout);
    }
}

int appendOverSizeLimit(const QString& dir, const QUuid& id)
{
    SessionStore store(dir);
    const QString journal = store.journalPath(id);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(sizeOf(journal) + 40), rlim_t(sizeOf(journal) + 40)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) < 0) {
        std::printf("SKIP setrlimit: %s\n", std::strerror(errno));
        return 77;
    }
    try {
        store.append(SessionEvent::Kind::category, {QStringLiteral("/p/a.jpg")}, std::nullopt, QString(400, QChar(u'x')),
                     0, 0, id);
        std::printf("APPENDED\n");
    } catch (const std::exception& error) {
        std::printf("FAILED %lld %s\n", static_cast<long long>(sizeOf(journal)), qPrintable(errorText(error)));
    }
    return 0;
}

int appendOnFullDisk(const QString& scratch)
{
    if (::unshare(CLONE_NEWNS) < 0) {
        std::printf("SKIP unshare: %s\n", std::strerror(errno));
        return 77;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        ::mount("tmpfs", QFile::encodeName(scratch).constData(), "tmpfs", 0, "size=64k") < 0) {
        std::printf("SKIP mount: %s\n", std::strerror(errno));
        return 77;
    }
    const QUuid id = QUuid::createUuid();
    SessionStore store(scratch + QStringLiteral("/Sessions"));
    const QString journal = store.journalPath(id);
    for (int i = 0; i < 5; ++i)
        store.append(SessionEvent::Kind::decision, {QStringLiteral("/p/a.jpg")}, PhotoDecision::keep, std::nullopt, i, 0, id);
    {
        // Fill the rest of the file system.
        UniqueFd filler = DurableIO::open(scratch + QStringLiteral("/filler"), O_WRONLY | O_CREAT, 0600);
        const QByteArray block(4096, 'f');
        while (::write(filler.get(), block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(filler.get(), block.constData(), 1) > 0) {
        }
    }
    const qint64 before = sizeOf(journal);
    try {
        store.append(SessionEvent::Kind::category, {QStringLiteral("/p/a.jpg")}, std::nullopt,
                     QString(8000, QChar(u'y')), 6, 0, id);
        std::printf("APPENDED\n");
    } catch (const std::exception& error) {
        std::printf("FAILED %lld %lld %s\n", static_cast<long long>(before), static_cast<long long>(sizeOf(journal)),
                    qPrintable(errorText(error)));
    }
    return 0;
}

int snapshotForever(const QString& dir, const QUuid& id, int photos)
{
    SessionStore store(dir);
    SortSession session;
    session.id = id;
    session.createdAt = QDateTime::currentDateTimeUtc();
    session.updatedAt = session.createdAt;
    session.sourceFolder = QStringLiteral("/p");
    for (int i = 0; i < photos; ++i) {
        PhotoItem item;
        item.sourceURL = QStringLiteral("/p/Tag %1/IMG_%2.JPG").arg(i / 100).arg(i);
        item.relativePath = item.sourceURL.mid(3);
        item.captureDate = session.createdAt;
        item.modificationDate = session.createdAt;
        item.formatGroup = PhotoFormatGroup::jpeg;
        item.fileSize = 4000000 + i;
        session.photos.append(item);
    }
    for (qint64 n = 1;; ++n) {
        session.currentIndex = n;
        session.revision = 0;
        store.saveSnapshot(session);
        std::printf("SAVED %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

int decideAndQuit(const QString& dir, const QUuid& id, int count)
{
    SessionStore store(dir);
    try {
        std::optional<SortSession> session = store.lookUpResumable().session;
        if (!session || session->id != id) {
            std::printf("REFUSED no such session\n");
            return 3;
        }
        for (int i = 0; i < count && i < session->photos.size(); ++i) {
            const qint64 sequence =
                store.append(SessionEvent::Kind::decision, {session->photos[i].sourceURL}, PhotoDecision::keep,
                             std::nullopt, i + 1, session->lastEventSequence, id);
            session->photos[i].decision = PhotoDecision::keep;
            session->currentIndex = i + 1;
            session->lastEventSequence = sequence;
            std::printf("ACK %lld\n", static_cast<long long>(sequence));
            std::fflush(stdout);
        }
        session->revision = 0;
        store.saveSnapshot(*session);
    } catch (const SessionStoreError& error) {
        std::printf("REFUSED %s\n", qPrintable(error.description()));
        return 3;
    }
    std::printf("QUIT\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("append") && argc == 4)
        return appendForever(QString::fromLocal8Bit(argv[2]), QUuid::fromString(QString::fromLatin1(argv[3])));
    if (mode == QLatin1String("filesize") && argc == 4)
        return appendOverSizeLimit(QString::fromLocal8Bit(argv[2]), QUuid::fromString(QString::fromLatin1(argv[3])));
    if (mode == QLatin1String("fulldisk") && argc == 3)
        return appendOnFullDisk(QString::fromLocal8Bit(argv[2]));
    if (mode == QLatin1String("snapshot") && argc == 5)
        return snapshotForever(QString::fromLocal8Bit(argv[2]), QUuid::fromString(QString::fromLatin1(argv[3])),
                               std::atoi(argv[4]));
    if (mode == QLatin1String("decide") && argc == 5)
        return decideAndQuit(QString::fromLocal8Bit(argv[2]), QUuid::fromString(QString::fromLatin1(argv[3])),
                             std::atoi(argv[4]));
    std::fprintf(stderr, "usage: session_journal_child append|filesize|fulldisk|snapshot|decide ...\n");
    return 2;
}
