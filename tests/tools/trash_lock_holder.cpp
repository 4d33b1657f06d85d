// Test helper: takes the trash lock in the given folder, prints "held" and waits to be killed.
// Prints "busy" and exits 3 when the lock is held elsewhere.
//
//   trash_lock_holder <folder>

#include "execution/trash/TrashModel.h"
#include "execution/trash/TrashOperationLock.h"

#include <cstdio>
#include <unistd.h>

using namespace tavelin;

int main(int argc, char** argv)
{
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
