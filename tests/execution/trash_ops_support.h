#pragma once

// Fixtures shared by the trash transaction tests: a private desktop trash, and a second mount.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tavelin::test {

// Points HOME and XDG_DATA_HOME at a temporary folder (on the same mount as every ScratchDir), so
// no test ever touches the real trash. Restores both on destruction.
class PrivateTrashEnvironment {
public:
    PrivateTrashEnvironment();
    ~PrivateTrashEnvironment();
    QString dataHome() const { return m_home.file(QStringLiteral("data")); }
    QString trash() const { return dataHome() + QStringLiteral("/Trash"); }

private:
    ScratchDir m_home;
    std::optional<QByteArray> m_oldHome;
    std::optional<QByteArray> m_oldDataHome;
};

// A tmpfs mounted for one test; mounting needs root (CI runs as root). When the mount is
// impossible, mount() returns nullptr and the test skips with reason().
class TmpfsMount {
public:
    static std::unique_ptr<TmpfsMount> mount(const QString& options, QString* reason);
    ~TmpfsMount();
    QString path() const { return m_path; }
    QString write(const QString& relative, const QByteArray& content = {}) const;
    bool remountReadOnly();

private:
    explicit TmpfsMount(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

QByteArray randomBytes(qsizetype size, quint32 seed);
bool pathExists(const QString& path);
quint64 inodeOf(const QString& path);
unsigned modeOf(const QString& path);  // permission bits including the sticky bit

}  // namespace tavelin::test

#define TAVELIN_REQUIRE_TMPFS(var, options)                                                        \
    QString var##Reason;                                                                           \
    auto var = ::tavelin::test::TmpfsMount::mount(options, &var##Reason);                          \
    if (!var)                                                                                      \
        GTEST_SKIP() << "a second mount is needed and cannot be made here: " << var##Reason.toStdString()
