// OpenSSL's per-thread state and the end of a process: a worker that hashed holds nothing of
// OpenSSL once its work is done, so a process that ends while the worker thread is still on its
// way out loses nothing (tests/tools/crypto_worker_exit holds the worker back until OpenSSL has
// cleaned up at exit, so a loss is caught every time).
#include "platform/Sha256.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace tavelin;
using namespace tavelin::test;

TEST(Sha256, DigestsKnownTextAndStartsOverAfterReset)
{
    Sha256 hasher;
    hasher.update("ab", 2);
    hasher.update("c", 1);
    EXPECT_EQ(hasher.finish().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hasher.reset();
    EXPECT_EQ(hasher.finish().toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, AWorkerStillExitingWhenTheProcessEndsLeavesNothingBehind)
{
    // The three places the program hashes on its workers.
    for (const char* use : {"journal", "identity", "copy"}) {
        SCOPED_TRACE(use);
        QProcess child;
        child.start(testToolPath("crypto_worker_exit"), {QString::fromLatin1(use)});
        ASSERT_TRUE(child.waitForFinished(120000)) << "the child never ended";
        const QByteArray errors = child.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
        EXPECT_FALSE(errors.contains("LeakSanitizer")) << errors.toStdString();
    }
}
