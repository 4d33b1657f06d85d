#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace tavelin {

// UUIDs are written in upper case without braces (as the stored formats show) and
// read in either case.
QString uuidText(const QUuid& uuid);
QString newUuidText();
std::optional<QUuid> parseUuid(const QString& text);

}  // namespace tavelin
