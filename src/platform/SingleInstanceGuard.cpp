#include "platform/SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavelin {

namespace {

const QByteArray activationLine = "activate\n";
const QByteArray answerLine = "ok\n";
constexpr int connectWindowMs = 2000;  // the holder may still be starting up
constexpr int answerWindowMs = 3000;
constexpr qint64 longestLine = 64;
// After a failed accept (no descriptor left, or the socket broken) the guard tries again this soon.
constexpr int listenAgainMs = 100;

// Makes (or accepts) a folder that only this user can enter. A folder planted by someone else in a
// shared temporary folder, or a symbolic link, is refused rather than used.
void ensurePrivateFolder(const QString& path)
{
    const QByteArray native = DurableIO::encodePath(path);
    if (::mkdir(native.constData(), 0700) < 0 && errno != EEXIST)
        throw PosixError(errno, path);
    struct stat status {};
    if (::lstat(native.constData(), &status) < 0)
        throw PosixError(errno, path);
    if (!S_ISDIR(status.st_mode))
        throw PosixError(ENOTDIR, path);
    if (status.st_uid != ::geteuid())
        throw PosixError(EPERM, path);
    if ((status.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) < 0)
        throw PosixError(errno, path);
}

// $XDG_RUNTIME_DIR serves only when it is a folder whose "tavelin" entry is missing or a folder of
// this user. A session after `su` or a broken login may name a folder that does not exist, or one
// where someone else's entry (or a link) stands: the guard must then still guard, so it moves to
// the private folder rather than give up.
bool usableRuntimeFolder(const QByteArray& path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) < 0 || !S_ISDIR(status.st_mode))
        return false;
    const QByteArray own = path + "/tavelin";
    if (::lstat(own.constData(), &status) < 0)
        return errno == ENOENT;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

bool tryLock(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString runtimeDirectory, QObject* parent)
    : QObject(parent), m_runtimeDirectory(std::move(runtimeDirectory))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    delete m_notifier;  // before the descriptor it watches is closed
}

QString SingleInstanceGuard::runtimeDirectory(const QByteArray& xdgRuntimeDir, const QString& temporaryFolder)
{
    if (xdgRuntimeDir.startsWith('/') && usableRuntimeFolder(xdgRuntimeDir))
        return QFile::decodeName(xdgRuntimeDir);
    const QString folder = QDir::cleanPath(temporaryFolder) + QStringLiteral("/tavelin-") + QString::number(::geteuid());
    ensurePrivateFolder(folder);
    return folder;
}

QString SingleInstanceGuard::runtimeDirectory()
{
    return runtimeDirectory(qgetenv("XDG_RUNTIME_DIR"), QDir::tempPath());
}

QString SingleInstanceGuard::lockPath() const
{
    return m_runtimeDirectory + QStringLiteral("/tavelin/instance.lock");
}

QString SingleInstanceGuard::socketPath() const
{
    return m_runtimeDirectory + QStringLiteral("/tavelin/instance.socket");
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire()
{
    try {
        if (m_runtimeDirectory.isEmpty())
            m_runtimeDirectory = runtimeDirectory();
        ensurePrivateFolder(m_runtimeDirectory + QStringLiteral("/tavelin"));
        // Close-on-exec: a program this one starts must not keep the lock after it ends.
        UniqueFd fd = DurableIO::open(lockPath(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (tryLock(fd.get())) {
            m_lock = std::move(fd);
            listen();
            return Outcome::first;
        }
        if (errno != EWOULDBLOCK)
            return Outcome::unavailable;
        m_lock = std::move(fd);  // kept only to retry the lock while the holder is asked
    } catch (const PosixError&) {
        return Outcome::unavailable;
    }
    const Outcome outcome = askHolder();
    if (outcome != Outcome::first)
        m_lock.reset();
    return outcome;
}

void SingleInstanceGuard::listen()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_listener.reset();
    const QByteArray path = DurableIO::encodePath(socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        qWarning("Tavelin: Aktivierungs-Socket %s nicht verfügbar: Pfad zu lang", qPrintable(socketPath()));
        return;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Only the lock holder may clear a socket left by a holder that died. The folder is private, and
    // the socket itself is closed to others as well.
    ::unlink(path.constData());
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::chmod(path.constData(), 0600) < 0 || ::listen(listener.get(), 64) < 0) {
        qWarning("Tavelin: Aktivierungs-Socket %s nicht verfügbar: %s", qPrintable(socketPath()), std::strerror(errno));
        QTimer::singleShot(listenAgainMs, this, &SingleInstanceGuard::listen);
        return;
    }
    m_listener = std::move(listener);
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstanceGuard::acceptPending);
    // Enabled already; called here, while descriptors are free, so that the sanitizer build checks
    // the notifier's type now and not first in the out-of-descriptors path below, where that check
    // itself needs a descriptor and would fail. (For the same reason each socket's flag is set as
    // soon as it is accepted.)
    m_notifier->setEnabled(true);
}

void SingleInstanceGuard::acceptPending()
{
    for (;;) {
        const int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            serveConnection(client);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue;  // that one connection is gone; the next may be fine
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // The waiting connection stays queued and would wake the notifier at once for ever:
            // rest until silent clients have been dropped and descriptors are free again.
            m_notifier->setEnabled(false);
            QTimer::singleShot(listenAgainMs, this, [this] {
                if (!m_notifier)
                    return;
                m_notifier->setEnabled(true);
                acceptPending();
            });
            return;
        default:
            // The listening socket itself failed: make a new one.
            m_notifier->setEnabled(false);
            QTimer::singleShot(listenAgainMs, this, &SingleInstanceGuard::listen);
            return;
        }
    }
}

void SingleInstanceGuard::serveConnection(int descriptor)
{
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    socket->setProperty("tavelinServed", false);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A start that connects and never says anything must not hold a descriptor for ever: enough
    // of them would leave none for the next start.
    auto* silence = new QTimer(socket);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, socket, [socket] {
        if (socket->property("tavelinServed").toBool())
            return;
        socket->abort();
        socket->deleteLater();
    });
    silence->start(silentClientWindowMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->property("tavelinServed").toBool())
            return;
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > longestLine) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        socket->setProperty("tavelinServed", true);
        if (socket->readLine(longestLine + 1) != activationLine) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Answered before anything else runs: whatever the activation does next (raising a
        // window, a modal dialog) must not keep the waiting start from its answer.
        socket->write(answerLine);
        socket->flush();
        socket->disconnectFromServer();
        emit activationRequested();
    });
}

SingleInstanceGuard::Outcome SingleInstanceGuard::askHolder()
{
    QLocalSocket socket;
    const QDeadlineTimer connectDeadline(connectWindowMs);
    for (;;) {
        // The holder may have ended meanwhile; then this start takes its place.
        if (tryLock(m_lock.get())) {
            listen();
            return Outcome::first;
        }
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, connectDeadline.remainingTime()))))
            break;
        if (connectDeadline.hasExpired())
            return Outcome::runningNotAnswering;
        QThread::msleep(50);
    }
    socket.write(activationLine);
    socket.flush();
    const QDeadlineTimer answerDeadline(answerWindowMs);
    while (!socket.canReadLine() && !answerDeadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, answerDeadline.remainingTime()))))
            break;
    }
    return socket.canReadLine() && socket.readLine(longestLine + 1) == answerLine ? Outcome::activatedRunning
                                                                                  : Outcome::runningNotAnswering;
}

}  // namespace tavelin
