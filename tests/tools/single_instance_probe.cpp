// Test helper: one start of the application as far as the single-instance guard goes.
//
//   single_instance_probe [--max-files <n>] [<runtime folder>]
//
// Without a runtime folder the guard finds its own, as the application does ($XDG_RUNTIME_DIR,
// else the private folder in $TMPDIR). --max-files lowers this process's open-file limit first.
//
// First start: prints "first", then "activated" for every activation it receives, until killed.
// A later start exits 0 after printing "activated-running", or prints the user's message and
// exits 3 when the running one does not answer (4: the guard could not be used).

#include "platform/SingleInstanceGuard.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

using namespace tavelin;

int main(int argc, char** argv)
{
    int next = 1;
    if (next + 1 < argc && std::strcmp(argv[next], "--max-files") == 0) {
        const rlim_t files = rlim_t(std::atoi(argv[next + 1]));
        const rlimit limit{files, files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) < 0)
            return 2;
        next += 2;
    }
    if (argc > next + 1)
        return 2;
    QCoreApplication app(argc, argv);
    SingleInstanceGuard guard(next < argc ? QString::fromLocal8Bit(argv[next]) : QString());
    QObject::connect(&guard, &SingleInstanceGuard::activationRequested, [] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    switch (guard.acquire()) {
    case SingleInstanceGuard::Outcome::first:
        std::printf("first\n");
        std::fflush(stdout);
        return app.exec();
    case SingleInstanceGuard::Outcome::activatedRunning:
        std::printf("activated-running\n");
        return 0;
    case SingleInstanceGuard::Outcome::runningNotAnswering:
        std::printf("%s\n", SingleInstanceGuard::alreadyRunningText().toUtf8().constData());
        return 3;
    case SingleInstanceGuard::Outcome::unavailable:
        std::printf("unavailable\n");
        return 4;
    }
    return 2;
}
