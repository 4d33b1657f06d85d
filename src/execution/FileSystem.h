#pragma once

#include <QString>

namespace tavelin::FileSystem {

// mkdir -p with mode 0777 & ~umask. An existing folder (or a link to one) is fine; anything else in
// the way, or a failed mkdir, throws PosixError naming the path that failed.
void makeDirectories(const QString& path);

// lstat: is there anything (even a dangling link) at path? An error counts as "nothing".
bool exists(const QString& path);

// The size of the file at path (links followed, as a file manager reports it), -1 when it cannot be
// read or the path is not a regular file.
qint64 fileSize(const QString& path);

// Lexical clean-up of an absolute path: "." and ".." components and repeated slashes removed, no
// links resolved. ".." above the root stays at the root.
QString standardized(const QString& path);

// True when candidate (standardized) lies strictly inside folder (standardized): it has every
// component of folder and at least one more. "/a/Run 2/x" is not inside "/a/Run".
bool isStrictlyInside(const QString& candidate, const QString& folder);

}  // namespace tavelin::FileSystem
