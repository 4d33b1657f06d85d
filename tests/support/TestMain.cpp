// The main of every GoogleTest binary: a headless Qt application, and a trap that turns every Qt
// warning or critical message into a test failure, so a silent fault cannot pass.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMutex>
#include <QStringList>

#include <cstdlib>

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

int main(int argc, char** argv)
{
    // gtest_discover_tests runs the binary at build time, outside ctest's environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(collectMessage);
    QGuiApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new WarningTrap);
    return RUN_ALL_TESTS();
}
