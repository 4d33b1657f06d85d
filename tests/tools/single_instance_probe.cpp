// Test helper: one start of the application as far as the single-instance guard goes.
//
//   single_instance_probe <runtime folder>
//
// First start: prints "first", then "activated" for every activation it receives, until killed.
// A later start exits 0 after printing "activated-running", or prints the user's message and
// exits 3 when the running one does not answer (4: the guard could not be used).

#include "platform/SingleInstanceGuard.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tavelin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstanceGuard guard(QString::fromLocal8Bit(argv[1]));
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
