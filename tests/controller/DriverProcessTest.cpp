// The wait for a helper process's line: a process that hangs is reported before ctest's limit
// would end the test without a word.
#include "DriverProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QProcess>

using namespace tavelin::test;
using testing::HasSubstr;

namespace {

struct BoundReset {
    ~BoundReset() { msBeforeHangReportForTesting().reset(); }
};

}  // namespace

// A process that wrote a line and then writes nothing more, as a hung driver does: the wait for a
// line that never comes ends at the bound (here at once) naming the line, the process's last lines
// and its error output, and the process is ended.
TEST(DriverProcess, AHungProcessIsReportedWithTheLineWaitedForAndItsLastLinesAndIsEnded)
{
    BoundReset reset;
    QProcess process;
    process.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(process.waitForStarted(60000)) << "never came: the start of cat";
    process.write("READY 1\n");
    ASSERT_EQ(waitForLine(process, "READY"), QByteArray("READY 1"));

    msBeforeHangReportForTesting() = 0;
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        EXPECT_TRUE(waitForLine(process, "DONE").isEmpty());
    }
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_THAT(message, HasSubstr("never came: a line \"DONE\" from the driver (it still runs"));
    EXPECT_THAT(message, HasSubstr("its last lines: READY 1"));
    EXPECT_EQ(process.state(), QProcess::NotRunning) << "the hung process is ended";
}
