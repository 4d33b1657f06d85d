#pragma once

// Small file operations shared by staging and commit. None of them removes or writes anything:
// every path here may come from a journal or a session document.

#include <QString>

#include <exception>

namespace tavelin {

namespace TrashFileOps {

QString fileName(const QString& path);
// lstat succeeds (a symbolic link counts as existing; nothing is followed).
bool exists(const QString& path);
// The German text for any error the transaction can meet.
QString describe(const std::exception& error);
// An absolute path standardized (FileSystem::standardized: "." and ".." components removed, no
// symbolic link resolved); empty for a relative path, which the transaction never acts on.
QString lexicallyNormal(const QString& absolutePath);

}  // namespace TrashFileOps
}  // namespace tavelin
