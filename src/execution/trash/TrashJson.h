#pragma once

// The JSON of the trash transaction. The journal hashes the exact bytes of every record, and a
// reader re-encodes what it decoded to check that hash, so the encoding must be canonical and the
// number kinds exact: device and inode numbers are unsigned 64-bit (QJsonValue would turn values
// above 2^63 into rounded doubles) and the millisecond timestamps are doubles that must read back
// to the same text. Hence this small value type with a strict parser and a canonical writer:
//  - compact, object keys in ascending byte order at every level;
//  - UTF-8 written as is; '"', '\\' and '/' escaped, control characters as \b \f \n \r \t or
//    \u00xx (lower-case hex);
//  - integers exactly as parsed, doubles in the shortest fixed notation that reads back to the
//    same value (an integral double is written without ".0").

#include "platform/Json.h"

#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavelin::TrashJson {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;  // std::string orders by unsigned bytes

class Value {
public:
    enum class Type { null, boolean, integer, unsignedInteger, floating, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(int i) : m_data(std::int64_t(i)) {}
    Value(std::int64_t i) : m_data(i) {}
    // Unsigned values that fit into int64 are kept as signed integers, so that one number has one
    // representation whichever way it was made.
    Value(std::uint64_t u);
    Value(double d) : m_data(d) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(const QString& s) : m_data(s.toStdString()) {}
    Value(Array a) : m_data(std::move(a)) {}
    Value(Object o) : m_data(std::move(o)) {}

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::null; }

    const bool* boolean() const { return std::get_if<bool>(&m_data); }
    const std::string* string() const { return std::get_if<std::string>(&m_data); }
    const Array* array() const { return std::get_if<Array>(&m_data); }
    const Object* object() const { return std::get_if<Object>(&m_data); }
    // An integral number (no fraction, no exponent in its text) as the asked kind; nullopt when
    // the value is no integer or does not fit.
    std::optional<std::int64_t> int64() const;
    std::optional<std::uint64_t> uint64() const;
    // Any number as a double.
    std::optional<double> number() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> m_data;
};

// Canonical text (see above).
std::string write(const Value& value);
void write(const Value& value, std::string& out);
// Shortest fixed notation of a finite double that reads back to the same value.
std::string numberText(double value);

// Pieces of canonical text appended to out, each exactly as write() gives the value, for writers
// that encode typed values directly without building a Value first (the journal encodes and
// re-encodes every line it writes and checks).
void writeString(std::string_view utf8, std::string& out);
// The text's UTF-8 as QString::toStdString() gives it.
void writeString(QStringView text, std::string& out);
void writeNumber(double value, std::string& out);
void writeInteger(std::int64_t value, std::string& out);
void writeInteger(std::uint64_t value, std::string& out);
// A UUID as upper-case text (uuidText), and its reading in either case (parseUuid).
void writeUuid(const QUuid& uuid, std::string& out);
std::optional<QUuid> parseUuid(std::string_view text);
// A path as a quoted, "/"-escaped absolute file URL and back: Json::fileUrlText and
// Json::parseFileUrl, written straight into the line.
void writeFileUrl(const QString& path, std::string& out);
std::optional<QString> parseFileUrl(std::string_view text);

// Strict RFC 8259 parsing of a whole text: valid UTF-8 only, no duplicate keys, no trailing
// content, nesting at most 64 levels deep. Integers become integer values when they fit 64 bits.
// Throws JsonDecodeError.
Value parse(std::string_view text);

// Bridges to Qt's JSON for documents that are written with QJsonDocument (the session document).
// Qt keeps integers only up to 2^63 - 1; an unsigned value above that becomes a double there and
// comes back rounded, which no longer matches a fresh capture of the file (the safe direction).
QJsonValue toQt(const Value& value);
Value fromQt(const QJsonValue& value);

// Strict field readers over an object; all throw JsonDecodeError. "optional" treats a missing key
// and null alike as absent.
const Object& asObject(const Value& value, const char* what);
const Value& require(const Object& object, const char* key);
const Value* optional(const Object& object, const char* key);
QString requireString(const Object& object, const char* key);
std::optional<QString> optionalString(const Object& object, const char* key);
std::int64_t requireInt64(const Object& object, const char* key);
std::uint64_t requireUInt64(const Object& object, const char* key);
double requireNumber(const Object& object, const char* key);
bool requireBool(const Object& object, const char* key);
const Object& requireObject(const Object& object, const char* key);
const Array& requireArray(const Object& object, const char* key);

}  // namespace tavelin::TrashJson
