// The main of every GoogleTest binary: a headless Qt application, and a trap that turns every Qt
// warning or critical message into a test failure, so a silent fault cannot pass.
#include "photo/PhotoLibraries.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMutex>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <ctime>

namespace {

QMutex messagesMutex;
QStringList collectedMessages;

void collectMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QMutexLocker lock(&messagesMutex);
    collectedMessages.append(message);
}

class WarningTrap : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        QMutexLocker lock(&messagesMutex);
        collectedMessages.clear();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        QStringList messages;
        {
            QMutexLocker lock(&messagesMutex);
            messages.swap(collectedMessages);
        }
        for (const QString& message : messages)
            ADD_FAILURE() << "Qt warning: " << message.toStdString();
    }
};

}  // namespace

// An area whose code needs more than QGuiApplication (the UI's widgets: file dialogs) defines this
// in its own test sources and returns the application it needs.
extern "C" QCoreApplication* tavelinTestApplication(int& argc, char** argv) __attribute__((weak));

// Sanitizer settings live here so every way of starting a test binary gets them.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char* __lsan_default_suppressions()
{
    // Third-party leaks only, each with its reason:
    return
        // fontconfig keeps its caches for the life of the process by design.
        "leak:libfontconfig\n"
        // exiv2's XMP toolkit initialises global tables once and never frees them.
        "leak:libexiv2\n"
        // libdbus frees a connection's buffers on its own thread after the session bus goes away; when
        // the process exits first (a test on a private bus) they are now and then reported.
        "leak:libdbus-1\n";
}

int main(int argc, char** argv)
{
    // gtest_discover_tests runs the binary at build time, outside ctest's environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Ordering and date texts depend on locale and zone: every run fixes both. ctest starts each
    // binary once per locale (--tavelin-lang=...).
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tavelin-lang=", 15) == 0) {
            setenv("LANG", argv[i] + 15, 1);
            setenv("LC_ALL", argv[i] + 15, 1);
        }
    }
    // As the application does at start-up, before any thread reads a photo.
    tavelin::PhotoLibraries::initialize();
    if (!std::getenv("TAVELIN_TEST_TOOLS_DIR"))
        setenv("TAVELIN_TEST_TOOLS_DIR", TAVELIN_TEST_TOOLS_DIR, 1);
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(collectMessage);
    std::unique_ptr<QCoreApplication> app(tavelinTestApplication ? tavelinTestApplication(argc, argv)
                                                                 : new QGuiApplication(argc, argv));
    testing::UnitTest::GetInstance()->listeners().Append(new WarningTrap);
    return RUN_ALL_TESTS();
}
