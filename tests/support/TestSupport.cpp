/*
 * Fixture helpers for tests: files and folders under a temporary directory, waiting through the
 * event loop, the path of a helper tool, and appends that reach the disk. A scratch folder or
 * fixture file that cannot be made throws, so a test does not run on half a fixture.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>
#include <unistd.h>
#include <stdexcept>

namespace tavelin::test {

bool waitFor(const std::function<bool()>& predicate, int milliseconds)
{
    return QTest::qWaitFor(predicate, milliseconds);
}

ScratchDir::ScratchDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/tavelin-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString ScratchDir::write(const QString& relative, const QByteArray& content) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    return path;
}

QString ScratchDir::mkdir(const QString& relative) const
{
    const QString path = file(relative);
    QDir().mkpath(path);
    return path;
}

QString testToolPath(const QString& name)
{
    // Without the variable the tool is looked for in the current directory: "name" becomes
    // "./name".
    const char* dir = std::getenv("TAVELIN_TEST_TOOLS_DIR");
    return QString::fromLocal8Bit(dir ? dir : ".") + QLatin1Char('/') + name;
}

bool appendSynced(const QString& path, const QByteArray& bytes)
{
    // flush() has to come before fsync(): QFile buffers in the process, and fsync() covers only
    // what the kernel has been given.
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush()
           && ::fsync(file.handle()) == 0;
}

}  // namespace tavelin::test
