#include "platform/SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {

const QByteArray activationLine = "activate\n";
const QByteArray answerLine = "ok\n";
constexpr int connectWindowMs = 2000;  // the holder may still be starting up
constexpr int answerWindowMs = 3000;
constexpr qint64 longestLine = 64;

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

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::runtimeDirectory(const QByteArray& xdgRuntimeDir, const QString& temporaryFolder)
{
    if (xdgRuntimeDir.startsWith('/'))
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
    // Only the lock holder may clear a socket left by a holder that died.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::serveConnection);
    if (!m_server->listen(socketPath()))
        qWarning("Tavelin: Aktivierungs-Socket %s nicht verfügbar: %s", qPrintable(socketPath()),
                 qPrintable(m_server->errorString()));
}

void SingleInstanceGuard::serveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
