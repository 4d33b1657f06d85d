/*
 * Carries a signal from the handler into the Qt event loop through a pipe. The handler has no
 * object to work on, so both pipe ends and the earlier actions live at file level. Construction
 * opens the pipe and the notifier before it installs the handlers, and destruction restores the
 * handlers first.
 */
#include "platform/QuitSignalBridge.h"

#include "platform/DurableIO.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavelin {

namespace {

constexpr std::array quitSignals{SIGTERM, SIGINT, SIGHUP};

// Atomic because the handler can run on any thread; -1 tells it that there is no pipe to write to.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, quitSignals.size()> previousActions{};

extern "C" void forwardSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a quit request; losing this byte changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignalBridge::QuitSignalBridge(QObject* parent) : QObject(parent)
{
    Q_ASSERT(writeEnd.load() < 0);
    int fds[2];
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the read
    // loop must end once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0)
        throw PosixError(errno, QStringLiteral("pipe"));
    readEnd = fds[0];
    writeEnd.store(fds[1]);

    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalBridge::readSignals);

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &action, &previousActions[i]);
}

QuitSignalBridge::~QuitSignalBridge()
{
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &previousActions[i], nullptr);
    delete m_notifier;
    // The -1 is stored before the close, so a handler that starts later skips the write.
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(readEnd);
    readEnd = -1;
}

void QuitSignalBridge::readSignals()
{
    unsigned char bytes[16];
    ssize_t count;
    int last = 0;
    // Drains everything pending, and the last byte wins: SIGINT followed by SIGTERM yields one
    // quit reporting SIGTERM.
    while ((count = ::read(readEnd, bytes, sizeof bytes)) > 0)
        last = bytes[count - 1];
    if (last == 0)
        return;
    emit quitRequested(last);
    QCoreApplication::quit();
}

}  // namespace tavelin
