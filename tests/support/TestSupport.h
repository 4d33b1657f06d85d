#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tavelin::test {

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

}  // namespace tavelin::test
