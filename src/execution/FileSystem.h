#pragma once

#include <QString>
#include <QStringList>

#include "platform/DurableIO.h"

#include <optional>

namespace tavelin::FileSystem {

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

// A symbolic link met on the way from a folder down to one of the paths below it.
struct LinkOnTheWay {
    qsizetype index = 0;  // which of the relative paths
    QString link;         // the link's own path
};

// The first of relativePaths (each "a/b/name", relative to folder) whose way down from folder passes
// a symbolic link, the last name included; the folder itself may be reached through links. A way
// that ends early (an entry missing, not a folder, not readable) holds no link as far as it goes.
// Walks with openat and O_NOFOLLOW, so ways deeper than PATH_MAX are checked too. Throws PosixError
// when the folder itself cannot be opened.
std::optional<LinkOnTheWay> firstLinkBelow(const QString& folder, const QStringList& relativePaths);

}  // namespace tavelin::FileSystem
