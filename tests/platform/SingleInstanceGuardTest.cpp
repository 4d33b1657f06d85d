#include "platform/SingleInstanceGuard.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// One start of the probe tool on a runtime folder.
class Start {
public:
    explicit Start(const QString& runtime)
    {
        m_process.setProgram(testToolPath(QStringLiteral("single_instance_probe")));
        m_process.setArguments({runtime});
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

    EXPECT_EQ(SingleInstanceGuard::runtimeDirectory("/run/user/1000", temp.path()), "/run/user/1000");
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
