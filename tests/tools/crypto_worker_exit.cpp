// Hashes on a pool thread the way the program does (journal | identity | copy: the trash journal's
// line hash, a trashed file's identity, a verified copy), waits for the pool as a process does
// before it ends, and then ends while that worker thread is still on its way out.
//
//   crypto_worker_exit <journal|identity|copy>
//
// A pool's wait returns once its threads report themselves finished, before each thread has run
// its exit hooks (OpenSSL frees a thread's state in one of them). Here the worker is held in the
// last of its thread_local destructors until OpenSSL has cleaned up at exit, so what it still held
// then is lost every time instead of now and then; LeakSanitizer's check, the last thing at exit,
// reports it and fails the exit code. Exit code 0 when nothing was lost, 2 on bad usage, 5 when
// the worker never ended.

#include "execution/ResumableSortExecutor.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/FileIntegrity.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <semaphore>
#include <thread>

using namespace tavelin;

namespace {

std::binary_semaphore workerMayEnd{0};

// Lives in the worker's thread_local storage, made before the worker touches OpenSSL, so its
// destructor is the last of them; OpenSSL's own exit hook for the thread would come after it.
struct ExitGate {
    ~ExitGate() { workerMayEnd.acquire(); }
};

int threadsOfThisProcess()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Runs at exit after OpenSSL's cleanup (it was registered before OpenSSL's handler existed) and
// before LeakSanitizer's check: lets the worker end and waits until it is gone.
void letTheWorkerEnd()
{
    workerMayEnd.release();
    const QDeadlineTimer deadline(60000);
    while (threadsOfThisProcess() > 1) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the worker thread never ended\n");
            std::_Exit(5);
        }
        std::this_thread::yield();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::atexit(letTheWorkerEnd);
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what != QLatin1String("journal") && what != QLatin1String("identity") && what != QLatin1String("copy")) {
        std::fprintf(stderr, "usage: crypto_worker_exit <journal|identity|copy>\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString photo = scratch.filePath(QStringLiteral("IMG_1.JPG"));
    QFile file(photo);
    if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) || file.write(QByteArray(300000, 'p')) != 300000)
        return 4;
    file.close();

    QString digest;
    {
        QThreadPool pool;
        pool.start([&] {
            thread_local ExitGate gate;
            (void)gate;
            if (what == QLatin1String("journal"))
                digest = DurableTrashJournal::recordHash(QString(64, QLatin1Char('0')), "{\"sequence\":1}");
            else if (what == QLatin1String("identity"))
                digest = FileIntegrity::sha256HexOfFile(photo);
            else
                digest = QString::fromLatin1(ResumableSortExecutor::sha256(photo).toHex());
        });
        pool.waitForDone();
    }
    if (digest.size() != 64) {
        std::fprintf(stderr, "no digest: %s\n", qPrintable(digest));
        return 3;
    }
    return 0;
}
