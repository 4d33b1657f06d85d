#pragma once

// Small file operations shared by staging and commit. None of them ever removes a folder or
// anything below one: every path here may come from a journal or a session document.

#include <QString>

#include <cstdint>
#include <exception>

namespace tavelin {

namespace TrashFileOps {

QString fileName(const QString& path);
// lstat succeeds (a symbolic link counts as existing; nothing is followed).
bool exists(const QString& path);
// Drops the file's cached pages so that the next read comes from the disk (best effort).
void dropCachedPages(const QString& path);
// Removes the regular file at path only while it is the file with that device and inode number:
// the folder is opened without following links, the entry examined with fstatat and removed with
// unlinkat. Anything else fails (EISDIR for a folder, ESTALE for another file) and stays.
void removeVerifiedFile(const QString& path, std::uint64_t device, std::uint64_t inode);
// The German text for any error the transaction can meet.
QString describe(const std::exception& error);
// "." and ".." components removed, no symbolic link resolved; empty for a relative path.
QString lexicallyNormal(const QString& absolutePath);

}  // namespace TrashFileOps
}  // namespace tavelin
