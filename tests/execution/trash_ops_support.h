#pragma once

// Fixtures shared by the trash transaction tests: a private desktop trash, and a second mount.

#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"
#include "execution/trash/TrashServices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavelin::test {

// Accepts every volume without touching it, so tests of later steps need no probe.
class AcceptingChecker final : public TrashCapabilityChecking {
public:
    void check(const QString&) const override {}
};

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

// A small ext4 volume in a sparse image file, loop-mounted for one test (needs root and a loop
// device). Unlike tmpfs, filling it with fallocate costs no memory.
class LoopExt4Mount {
public:
    static std::unique_ptr<LoopExt4Mount> mount(int sizeMiB, QString* reason, const QString& label = {});
    ~LoopExt4Mount();
    QString path() const { return m_path; }
    // Takes all free space but the given bytes with one preallocated file.
    void fillLeaving(qint64 bytes) const;

private:
    LoopExt4Mount(QString image, QString path) : m_image(std::move(image)), m_path(std::move(path)) {}
    QString m_image;
    QString m_path;
};

QByteArray randomBytes(qsizetype size, quint32 seed);
bool pathExists(const QString& path);
// Every entry below `root`, folders and hidden ones included, as sorted paths relative to it.
QStringList entriesBelow(const QString& root);
quint64 inodeOf(const QString& path);
unsigned modeOf(const QString& path);  // permission bits including the sticky bit
// Writes the info file of a trashed item anew, recording the given original path (or none).
void rewriteTrashInfo(const QString& trashedItem, const std::optional<QString>& originalPath);

}  // namespace tavelin::test

#define TAVELIN_REQUIRE_TMPFS(var, options)                                                        \
    auto var = std::make_unique<::tavelin::test::ScratchTmpfs>(options);                           \
    if (!var->mounted())                                                                           \
        GTEST_SKIP() << "a second mount is needed and cannot be made here (needs root or CAP_SYS_ADMIN)"
