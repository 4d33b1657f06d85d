#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// UUIDs are written in upper case without braces (as the stored formats show) and
// read in either case.
QString uuidText(const QUuid& uuid);
// The same 36 characters appended to out.
void appendUuidText(std::string& out, const QUuid& uuid);
QString newUuidText();
std::optional<QUuid> parseUuid(const QString& text);
std::optional<QUuid> parseUuid(std::string_view text);

}  // namespace tavelin
