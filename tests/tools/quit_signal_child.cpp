// Test helper: an application with the quit-signal bridge. Prints "ready" once the bridge is in
// place; when it quits, aboutToQuit writes "aboutToQuit <signal>" into the marker file.
//
//   quit_signal_child <marker file>

#include "platform/QuitSignalBridge.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace tavelin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString marker = QString::fromLocal8Bit(argv[1]);
    QuitSignalBridge bridge;
    int received = 0;
    QObject::connect(&bridge, &QuitSignalBridge::quitRequested, [&](int signalNumber) { received = signalNumber; });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write("aboutToQuit " + QByteArray::number(received) + "\n");
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
