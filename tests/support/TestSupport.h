#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tavelin::test {

// Processes events until predicate holds or the time is up. Its answer must be judged by a GoogleTest
// assertion (ASSERT_EVENTUALLY): Qt's QTRY_ macros report into QtTest's own log, which a GoogleTest run
// never reads, so a failed QTRY_ check would pass silently.
[[nodiscard]] bool waitFor(const std::function<bool()>& predicate, int milliseconds = 10000);

// A fresh temporary folder on the machine's disk, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file (creating its folders) and returns its absolute path.
    QString write(const QString& relative, const QByteArray& content = {}) const;
    QString mkdir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// Path of a helper program built from tests/tools/<name>.cpp.
QString testToolPath(const QString& name);

// Appends `bytes` to the file at `path` and syncs it, as another process writing there would leave
// it on the disk. False when any step failed.
bool appendSynced(const QString& path, const QByteArray& bytes);

}  // namespace tavelin::test

#define ASSERT_EVENTUALLY_WITHIN(condition, milliseconds)                                             \
    ASSERT_TRUE(::tavelin::test::waitFor([&] { return bool(condition); }, (milliseconds)))          \
        << "never true: " #condition
#define ASSERT_EVENTUALLY(condition) ASSERT_EVENTUALLY_WITHIN(condition, 10000)
