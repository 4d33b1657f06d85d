#include "platform/SingleInstanceGuard.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// One start of the probe tool on a runtime folder.
class Start {
public:
    explicit Start(const QString& runtime) : Start(QStringList{runtime}) {}
    // Arguments as the probe takes them; the environment adds to this process's own.
    explicit Start(const QStringList& arguments, const QList<QPair<QString, QString>>& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(testToolPath(QStringLiteral("single_instance_probe")));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            EXPECT_TRUE(m_process.waitForFinished(60000)) << "never came: the end of the killed instance";
        }
    }
    // The next line the program prints, waiting up to 20 s; empty when none came.
    QByteArray nextLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(20000))
                return {};
        }
        return m_process.readLine().trimmed();
    }
    // Waits for the program to end; its exit code, -1 when it did not end on its own.
    int finish()
    {
        if (running() && !m_process.waitForFinished(20000))
            return -1;
        if (m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    QByteArray rest() { return m_process.readAll().trimmed(); }
    void killHard()
    {
        m_process.kill();  // SIGKILL
        // Reaped: no zombie keeps anything.
        EXPECT_TRUE(m_process.waitForFinished(60000)) << "never came: the end of the killed instance";
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
};

}  // namespace

TEST(SingleInstanceGuard, SecondStartActivatesTheFirstAndEnds)
{
    ScratchDir runtime;
    Start first(runtime.path());
    ASSERT_EQ(first.nextLine(), "first");

    for (int round = 1; round <= 2; ++round) {
        Start second(runtime.path());
        EXPECT_EQ(second.finish(), 0) << round;
        EXPECT_EQ(second.rest(), "activated-running") << round;
        EXPECT_EQ(first.nextLine(), "activated") << "one activation per start, round " << round;
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime.file("tavelin")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(runtime.file("tavelin/instance.lock")));
    EXPECT_TRUE(QFileInfo::exists(runtime.file("tavelin/instance.socket")));
}

TEST(SingleInstanceGuard, KilledHolderIsTakenOver)
{
    ScratchDir runtime;
    {
        Start killed(runtime.path());
        ASSERT_EQ(killed.nextLine(), "first");
        killed.killHard();
    }
    ASSERT_TRUE(QFileInfo::exists(runtime.file("tavelin/instance.socket"))) << "the dead holder's socket is left";

    // This process takes over, clears the stale socket and serves the next start.
    SingleInstanceGuard guard(runtime.path());
    QSignalSpy activations(&guard, &SingleInstanceGuard::activationRequested);
    ASSERT_EQ(guard.acquire(), SingleInstanceGuard::Outcome::first);
    Start next(runtime.path());
    // This process answers from its event loop, so it keeps serving until the start has ended.
    ASSERT_EVENTUALLY_WITHIN(!next.running(), 20000);
    EXPECT_EQ(activations.count(), 1);
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(next.rest(), "activated-running");
}

TEST(SingleInstanceGuard, HolderThatDoesNotAnswerLeadsToTheMessage)
{
    ScratchDir runtime;
    Start frozen(runtime.path());
    ASSERT_EQ(frozen.nextLine(), "first");
    ASSERT_EQ(::kill(frozen.pid(), SIGSTOP), 0);  // holds the lock and the socket, answers nothing

    Start second(runtime.path());
    EXPECT_EQ(second.finish(), 3);
    EXPECT_EQ(second.rest(), SingleInstanceGuard::alreadyRunningText().toUtf8());
}

TEST(SingleInstanceGuard, RuntimeFolderRule)
{
    ScratchDir temp;
    const QString own = temp.path() + QStringLiteral("/tavelin-") + QString::number(::geteuid());
    const auto mode = [](const QString& path) {
        struct stat status {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    };

    const QString runtime = temp.mkdir("run");
    EXPECT_EQ(SingleInstanceGuard::runtimeDirectory(QFile::encodeName(runtime), temp.path()), runtime);
    temp.mkdir("run/tavelin");
    EXPECT_EQ(SingleInstanceGuard::runtimeDirectory(QFile::encodeName(runtime), temp.path()), runtime);
    EXPECT_EQ(mode(own), -1) << "nothing made while XDG_RUNTIME_DIR is usable";

    for (const QByteArray& unusable : {QByteArray(), QByteArray("relative/dir")}) {
        EXPECT_EQ(SingleInstanceGuard::runtimeDirectory(unusable, temp.path()), own);
        EXPECT_EQ(mode(own), 0700);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    EXPECT_EQ(SingleInstanceGuard::runtimeDirectory({}, temp.path()), own);
    EXPECT_EQ(mode(own), 0700) << "an open folder of ours is closed again";

    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QFile::link(temp.mkdir("elsewhere"), own));
    EXPECT_THROW(SingleInstanceGuard::runtimeDirectory({}, temp.path()), PosixError) << "a planted link";
    ASSERT_TRUE(QFile::remove(own));
    temp.write(QFileInfo(own).fileName(), "x");
    EXPECT_THROW(SingleInstanceGuard::runtimeDirectory({}, temp.path()), PosixError) << "a file in its place";

    // A guard whose folder cannot be used lets the application run unguarded.
    SingleInstanceGuard blocked(temp.write("plain-file", "x"));
    EXPECT_EQ(blocked.acquire(), SingleInstanceGuard::Outcome::unavailable);
}

// A runtime folder that cannot be used must not leave the application unguarded: every start
// then meets at the private folder in the temporary folder.
TEST(SingleInstanceGuard, UnusableRuntimeFolderStillGuards)
{
    struct Row {
        const char* name;
        std::function<QString(const ScratchDir&)> runtime;  // empty: the row cannot be set up here
    };
    const Row rows[] = {
        {"missing", [](const ScratchDir& scratch) { return scratch.file("gone"); }},
        {"its tavelin entry a link",
         [](const ScratchDir& scratch) {
             const QString run = scratch.mkdir("run");
             return QFile::link(scratch.mkdir("elsewhere"), run + "/tavelin") ? run : QString();
         }},
        {"its tavelin folder another user's",
         [](const ScratchDir& scratch) {
             const QString run = scratch.mkdir("run");
             const QString theirs = scratch.mkdir("run/tavelin");
             return ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0 ? run : QString();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir scratch;
        const QString runtime = row.runtime(scratch);
        if (runtime.isEmpty()) {
            std::printf("row \"%s\" skipped: it cannot be set up for this user\n", row.name);
            continue;
        }
        const QString temporary = scratch.mkdir("tmp");
        const QList<QPair<QString, QString>> environment{{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temporary}};
        Start first({}, environment);
        ASSERT_EQ(first.nextLine(), "first");
        Start second({}, environment);
        EXPECT_EQ(second.finish(), 0);
        EXPECT_EQ(second.rest(), "activated-running");
        EXPECT_EQ(first.nextLine(), "activated");
        EXPECT_TRUE(QFileInfo::exists(temporary + "/tavelin-" + QString::number(::geteuid()) + "/tavelin/instance.lock"));
        EXPECT_FALSE(QFileInfo::exists(scratch.file("elsewhere/instance.lock"))) << "nothing made through the link";
    }
}

// Starts that connect and never speak are dropped, and a guard whose accept ran out of descriptors
// listens again: the next ordinary start still reaches the first.
TEST(SingleInstanceGuard, SilentClientsUnderALowDescriptorLimitDoNotSilenceTheGuard)
{
    ScratchDir runtime;
    Start first({"--max-files", "64", runtime.path()});
    ASSERT_EQ(first.nextLine(), "first");

    const QByteArray path = QFile::encodeName(runtime.file("tavelin/instance.socket"));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    struct Client {
        UniqueFd fd;
        bool connected = false;
        bool dropped = false;
    };
    std::vector<Client> clients(300);
    std::string refused;
    for (Client& client : clients)
        client.fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Each connects as soon as the queue has room (a full queue answers EAGAIN) and then waits,
    // silent, until the first process hangs up on it.
    const auto allDropped = [&] {
        std::vector<pollfd> waiting;
        for (Client& client : clients) {
            if (!client.connected) {
                const int result =
                    ::connect(client.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
                client.connected = result == 0 || errno == EISCONN;
                if (!client.connected && errno != EAGAIN) {
                    refused = std::strerror(errno);  // nobody listens any more
                    return true;
                }
            }
            if (client.connected && !client.dropped)
                waiting.push_back({client.fd.get(), POLLIN, 0});
        }
        if (waiting.empty())
            return std::all_of(clients.begin(), clients.end(), [](const Client& c) { return c.dropped; });
        ::poll(waiting.data(), waiting.size(), 200);
        for (Client& client : clients) {
            char byte;
            if (client.connected && !client.dropped && ::recv(client.fd.get(), &byte, 1, MSG_DONTWAIT) == 0)
                client.dropped = true;
        }
        return false;
    };
    ASSERT_EVENTUALLY_WITHIN(allDropped(), 180000);
    ASSERT_EQ(refused, "") << "the first start stopped listening";
    ASSERT_TRUE(first.running());

    Start second(runtime.path());
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(second.rest(), "activated-running");
    EXPECT_EQ(first.nextLine(), "activated");
}
