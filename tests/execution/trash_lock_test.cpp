#include "execution/ResumableSortError.h"
#include "execution/trash/TrashModel.h"
#include "execution/trash/TrashOperationLock.h"

#include "support/TestSupport.h"
#include "support/ScratchTmpfs.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray ownPidLine()
{
    return QByteArray::number(qint64(::getpid())) + '\n';
}

void expectAlreadyRunning(const QString& folder, const char* name)
{
    try {
        TrashOperationLock lock(folder);
        ADD_FAILURE() << name << ": lock taken";
    } catch (const TrashTransactionError& error) {
        EXPECT_EQ(error.kind(), TrashTransactionError::Kind::transactionAlreadyRunning) << name;
        EXPECT_EQ(error.description(), QStringLiteral("Eine andere destruktive Tavelin-Sitzung läuft bereits.")) << name;
    }
}

}  // namespace

TEST(TrashOperationLock, LifeCycleInOneProcess)
{
    test::ScratchDir dir;
    const QString folder = dir.path() + QStringLiteral("/Tavelin/Sessions");
    const QString path = folder + QStringLiteral("/active-trash.lock");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        TrashOperationLock lock(folder);
        EXPECT_EQ(lock.url(), path);
        EXPECT_FALSE(lock.released());
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(contentOf(path), ownPidLine());
        EXPECT_EQ(TrashOperationLock::readPID(path), qint32(::getpid()));

        // A second attempt, here or anywhere, finds the holder alive.
        expectAlreadyRunning(folder, "second lock in the same process");
        EXPECT_EQ(contentOf(path), ownPidLine());

        lock.release();
        EXPECT_TRUE(lock.released());
        EXPECT_FALSE(QFile::exists(path));
        TrashOperationLock next(folder);
        lock.release();  // a second release must not remove the new holder's file
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));  // released when the object goes
}

TEST(TrashOperationLock, TakesOverOnlyALockWhoseHolderIsGone)
{
    test::ScratchDir dir;
    const QString path = dir.file(QStringLiteral("active-trash.lock"));

    // A dead holder's pid: taken over and rewritten with ours.
    dir.write(QStringLiteral("active-trash.lock"), "2147483647\n");
    {
        TrashOperationLock lock(dir.path());
        EXPECT_EQ(contentOf(path), ownPidLine());
    }

    // Files whose flock is free are leftovers whatever they name: no process that can be read (a
    // lock whose owner a pull lost, or tore), this very one, or a live one that is no Tavelin (a
    // number from before a reboot, or from another computer).
    const QByteArray leftovers[] = {"", "\n", "abc\n", "12 34\n", "99999999999\n", ownPidLine(), "1\n"};
    for (const QByteArray& content : leftovers) {
        dir.write(QStringLiteral("active-trash.lock"), content);
        {
            TrashOperationLock lock(dir.path());
            EXPECT_EQ(contentOf(path), ownPidLine()) << content.constData();
        }
        EXPECT_FALSE(QFile::exists(path));
    }

    // A symbolic link planted in its place is neither followed nor removed.
    const QString target = dir.write(QStringLiteral("victim.txt"), "2147483647\n");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    expectAlreadyRunning(dir.path(), "symbolic link");
    EXPECT_EQ(contentOf(target), QByteArray("2147483647\n"));
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(TrashOperationLock, ExcludesAnotherProcessUntilItDies)
{
    test::ScratchDir dir;
    QProcess holder;
    holder.start(test::testToolPath(QStringLiteral("trash_lock_holder")), {dir.path()});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));
    const QString path = dir.file(QStringLiteral("active-trash.lock"));
    EXPECT_EQ(TrashOperationLock::readPID(path), qint32(holder.processId()));

    expectAlreadyRunning(dir.path(), "held by a living process");

    // Killed without releasing: the file stays behind, stale, and is taken over.
    ::kill(pid_t(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(60000)) << "never came: the end of the killed lock holder";
    EXPECT_TRUE(QFile::exists(path));
    TrashOperationLock lock(dir.path());
    EXPECT_EQ(contentOf(path), ownPidLine());
}

TEST(TrashOperationLock, ContentThatCannotBeWrittenLeavesNoLockBehind)
{
    test::ScratchTmpfs volume(QStringLiteral("size=16k"));
    TAVELIN_REQUIRE_MOUNT(volume);
    {
        QFile filler(volume.file(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    try {
        TrashOperationLock lock(volume.path());
        ADD_FAILURE() << "lock taken without its content";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    EXPECT_FALSE(QFile::exists(volume.file(QStringLiteral("active-trash.lock"))));
}

// The session folder is the session store's to make. The lock never makes it, so a session folder
// whose drive is gone never gets a lock (and a journal after it) on the disk beneath its empty
// mount folder: the lock is refused, naming the folder, and nothing is made.
TEST(TrashOperationLock, NeverMakesTheSessionFolderItLocks)
{
    enum class Where { notThere, onADriveGone, theBareMountFolderItself };
    struct Case {
        const char* name;
        Where where;
    };
    const Case cases[] = {
        {"a folder that is not there", Where::notThere},
        {"a folder on a drive gone", Where::onADriveGone},
        {"the bare mount folder of a drive gone", Where::theBareMountFolderItself},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir, etc;
        test::LoopDrive drive;
        QString folder = dir.path() + QStringLiteral("/Tavelin/Sitzungen");
        QString watched = dir.path();
        QString refusal = QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: Der Sitzungsordner „")
                          + folder + QStringLiteral("“ ist nicht da.");
        // The drive's mount folder is listed where drives are mounted, as a stick's is.
        const QString stick = dir.mkdir(QStringLiteral("Stick"));
        Volumes::setFileSystemTablePathForTesting(
            etc.write(QStringLiteral("fstab"), "UUID=1234 " + QFile::encodeName(stick) + " ext4 noauto,user 0 2\n"));
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        if (c.where != Where::notThere) {
            TAVELIN_REQUIRE_DRIVE(drive);
            ASSERT_TRUE(drive.plugIn(stick));
            folder = c.where == Where::onADriveGone ? stick + QStringLiteral("/Sitzungen") : stick;
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(drive.pull());
            watched = stick;
            refusal = ResumableSortError::driveFolderEmpty(folder).description();
        }
        QStringList before;
        for (QDirIterator it(watched, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            before.append(it.next());
        try {
            TrashOperationLock lock(folder);
            ADD_FAILURE() << "locked in " << folder.toStdString();
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.description(), refusal);
        } catch (const ResumableSortError& error) {
            EXPECT_EQ(error.description(), refusal);
        }
        QStringList after;
        for (QDirIterator it(watched, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            after.append(it.next());
        EXPECT_EQ(after, before) << "nothing made";
    }
}
