/*
 * Checks that termination signals end a program through Qt's orderly quit, and that a
 * QuitSignalBridge gives back the earlier signal handler when destroyed. The quit is observed in a
 * child process through its exit status and a marker file; the handler is checked in the test
 * process itself.
 */
#include "platform/QuitSignalBridge.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>

using namespace tavelin;
using namespace tavelin::test;

namespace {

volatile sig_atomic_t earlierHandlerCalls = 0;
extern "C" void earlierHandler(int) { earlierHandlerCalls = earlierHandlerCalls + 1; }

}  // namespace

TEST(QuitSignalBridge, TerminationSignalsQuitThroughAboutToQuit)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDir dir;
        const QString marker = dir.file("marker");
        QProcess child;
        child.start(testToolPath(QStringLiteral("quit_signal_child")), {marker});
        // Signalling before the child reports "ready" could hit it while the default action still
        // applies.
        ASSERT_TRUE(child.waitForReadyRead(20000)) << signalNumber;
        ASSERT_EQ(child.readLine().trimmed(), "ready") << signalNumber;

        ASSERT_EQ(::kill(pid_t(child.processId()), signalNumber), 0);
        const bool ended = child.waitForFinished(20000);
        // The child is ended before the assertion below, which leaves the test on failure.
        if (!ended) {
            child.kill();
            EXPECT_TRUE(child.waitForFinished(60000)) << "never came: the end of the killed child";
        }
        ASSERT_TRUE(ended) << signalNumber;
        // Death by the signal itself would show as CrashExit.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << signalNumber;
        EXPECT_EQ(child.exitCode(), 0) << signalNumber;
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << signalNumber;
        EXPECT_EQ(file.readAll(), "aboutToQuit " + QByteArray::number(signalNumber) + "\n");
    }
}

TEST(QuitSignalBridge, EarlierHandlersComeBackWhenTheBridgeGoes)
{
    earlierHandlerCalls = 0;
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGHUP, &earlier, &saved), 0);
    {
        QuitSignalBridge bridge;
        struct sigaction during {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, earlierHandler);
    }
    // raise() returns only after the handler has run, so the count can be read at once.
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(earlierHandlerCalls, 1) << "the handler from before the bridge is back";
    ::sigaction(SIGHUP, &saved, nullptr);
}
