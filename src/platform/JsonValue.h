#pragma once

// The one reader of the stored formats (session documents, session journals, trash journals): a
// strict RFC 8259 parser into a small value type that keeps number kinds exact. Device and inode
// numbers are unsigned 64-bit (a double would round values above 2^53), integers stay integers,
// and doubles keep the text they were written with readable back to the same value.
//  - valid UTF-8 only, no duplicate keys, no trailing content, nesting at most 64 levels deep;
//  - strings come out as their UTF-8 bytes; textOf() turns them into QString keeping every
//    character, a leading U+FEFF included.
// The canonical writer that produces these texts is JsonWriter.

#include "platform/Json.h"
#include "platform/JsonWriter.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavelin::Json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;  // std::string orders by unsigned bytes

class Value {
public:
    enum class Type { null, boolean, integer, unsignedInteger, floating, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(std::int64_t i) : m_data(i) {}
    // Unsigned values that fit into int64 are kept as signed integers, so that one number has one
    // representation whichever way it was made.
    Value(std::uint64_t u);
    Value(double d) : m_data(d) {}
    Value(std::string s) : m_data(std::move(s)) {}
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
    // An integer, or a double without fraction inside the 64-bit range: how the session files'
    // counts and sizes have always been read.
    std::optional<std::int64_t> integral() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> m_data;
};

// A parsed value written back canonically (object members in their byte order).
void write(JsonWriter& json, const Value& value);

// Parses a whole text; throws JsonDecodeError.
Value parse(std::string_view text);
// The text after a leading UTF-8 byte order mark, if it has one: the session files have always
// been read with one tolerated before the document.
std::string_view afterByteOrderMark(std::string_view text);

// Text from UTF-8, every character kept: QString::fromUtf8 takes a leading U+FEFF for a byte order
// mark and drops it, so leading ones are put back by hand.
QString textOf(std::string_view utf8);

// Strict field readers over an object; all throw JsonDecodeError naming the key. "optional"
// treats a missing key and null alike as absent.
const Object& asObject(const Value& value, const char* what);
const Value& require(const Object& object, std::string_view key);
const Value* optional(const Object& object, std::string_view key);
QString requireString(const Object& object, std::string_view key);
std::optional<QString> optionalString(const Object& object, std::string_view key);
std::int64_t requireInt64(const Object& object, std::string_view key);
std::uint64_t requireUInt64(const Object& object, std::string_view key);
// As Value::integral.
std::int64_t requireIntegral(const Object& object, std::string_view key);
std::optional<std::int64_t> optionalIntegral(const Object& object, std::string_view key);
double requireNumber(const Object& object, std::string_view key);
bool requireBool(const Object& object, std::string_view key);
std::optional<bool> optionalBool(const Object& object, std::string_view key);
const Object& requireObject(const Object& object, std::string_view key);
const Array& requireArray(const Object& object, std::string_view key);
// ISO 8601 text (see parseIsoDate) and absolute file URL text (see parseFileUrl).
QDateTime requireIsoDate(const Object& object, std::string_view key);
QString requireFileUrl(const Object& object, std::string_view key);

}  // namespace tavelin::Json
