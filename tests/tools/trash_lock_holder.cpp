// Test helper: takes the trash lock in the given folder, prints "held" and waits to be killed.
// Prints "busy" and exits 3 when the lock is held elsewhere.
//
//   trash_lock_holder <folder>
//
// With --flock it holds only the flock of an existing file, whatever that file holds, as a lock's
// holder does: another process's hold on a lock file, its content left as the test wrote it.
//
//   trash_lock_holder --flock <file>

#include "execution/trash/TrashModel.h"
#include "execution/trash/TrashOperationLock.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tavelin;

namespace {

int holdFlockOf(const char* file)
{
    const int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        std::perror(file);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--flock") == 0)
        return holdFlockOf(argv[2]);
    if (argc != 2)
        return 2;
    try {
        TrashOperationLock lock(QString::fromLocal8Bit(argv[1]));
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    } catch (const TrashTransactionError&) {
        std::printf("busy\n");
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
