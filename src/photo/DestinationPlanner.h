#pragma once

#include "photo/PhotoModel.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace tavelin {

// Names and lays out the result folder. Pure functions; only uniqueRunFolder looks at the file
// system, and only to ask whether a name is taken. Nothing here creates a folder.
namespace DestinationPlanner {

// Asks whether something (file, folder, or even a dangling link) already has this path.
using ExistsProbe = std::function<bool(const QString& path)>;
// The default probe: lstat, so a dangling symbolic link counts as taken.
bool pathIsTaken(const QString& path);

// A user-typed text made safe as one folder name: "/", ":", NUL and what FAT/exFAT drives refuse
// become "-", the ends are trimmed, inner line breaks and control characters become "-", at most
// 100 user-perceived characters and 240 UTF-8 bytes are kept, and a name of dots only is empty.
QString sanitize(const QString& text);

// The longest beginning of text that keeps whole user-perceived characters, at most maxCharacters
// of them (when not negative) and at most maxUtf8Bytes UTF-8 bytes. The cut sanitize makes.
QString shortened(const QString& text, qsizetype maxUtf8Bytes, qsizetype maxCharacters = -1);

// "Tavelin – <event>" or "Tavelin – yyyy-MM-dd HH-mm" in local time.
QString suggestedRunName(const QString& eventName, const QDateTime& now);

// base/<name>, with " 2", " 3", … appended while the path is taken. Not created.
QString uniqueRunFolder(const QString& base, const QString& preferredName, const ExistsProbe& exists = pathIsTaken);

// FORMAT[/event][/yyyy/yyyy-MM][/decision][/category], joined with "/".
QString relativeDirectory(const PhotoItem& photo, const SortOptions& options);

}  // namespace DestinationPlanner
}  // namespace tavelin
