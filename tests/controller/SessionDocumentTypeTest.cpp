#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace tavelin::test;

// The packaged type makes "*.tavelin" a session document that file managers know as JSON too.
TEST(SessionDocumentType, InstalledDatabaseNamesTavelinFiles)
{
    const QString updater = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (updater.isEmpty())
        GTEST_SKIP() << "update-mime-database is not installed";
    // From the source tree's path, not __FILE__: a compiler cache may build with relative paths.
    const QString source = QStringLiteral(TAVELIN_TEST_SOURCE_DIR "/data/tavelin-session.xml");
    ASSERT_TRUE(QFileInfo::exists(source)) << source.toStdString();

    ScratchDir data;
    data.mkdir("mime/packages");
    ASSERT_TRUE(QFile::copy(source, data.file("mime/packages/tavelin-session.xml")));
    QProcess update;
    update.start(updater, {data.file("mime")});
    ASSERT_TRUE(update.waitForFinished(60000));
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();

    struct Case {
        const char* name;
        QByteArray expected;
    };
    const Case cases[] = {
        {"Hochzeit 10-2024.tavelin", "application/x-tavelin-session 1"},
        {"8C2F.session.json", "application/json 1"},  // the store's files stay plain JSON
    };
    for (const Case& c : cases) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        probe.setProcessEnvironment(environment);
        probe.start(testToolPath(QStringLiteral("mime_type_of")), {QString::fromUtf8(c.name)});
        ASSERT_TRUE(probe.waitForFinished(60000)) << c.name;
        EXPECT_EQ(probe.readAllStandardOutput().trimmed(), c.expected) << c.name;
    }
}
