#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// A stored document that does not have the expected shape: a missing required key, a value of
// the wrong type, or an enumeration text that is not one of its raw values. Decoding fails whole.
class JsonDecodeError : public std::exception {
public:
    explicit JsonDecodeError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

namespace Json {

enum class Layout { Compact, Indented };

// The QJsonObject helpers below serve the test tools' job files and SortOptions; no stored format
// goes through them (JsonValue reads and JsonWriter writes every stored file).
//
// JSON text as the stored formats want it: keys in ascending order (QJsonObject keeps them so),
// UTF-8 unescaped, and every "/" written as "\/". JSON syntax has no "/" outside strings, so
// replacing every one in the text only touches string contents.
QByteArray write(const QJsonObject& object, Layout layout = Layout::Compact);
QByteArray write(const QJsonArray& array, Layout layout = Layout::Compact);

// Parses a whole document that must be an object; throws JsonDecodeError otherwise.
QJsonObject parseObject(const QByteArray& text);

// Strict field readers. "require" throws when the key is missing or of the wrong type; "optional"
// gives nullopt for a missing key or null and throws for a wrong type.
QString requireString(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
qint64 requireInt64(const QJsonObject& object, const QString& key);
std::optional<qint64> optionalInt64(const QJsonObject& object, const QString& key);
double requireDouble(const QJsonObject& object, const QString& key);
bool requireBool(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
QJsonObject requireObject(const QJsonObject& object, const QString& key);
QJsonArray requireArray(const QJsonObject& object, const QString& key);
// An integral JSON number as a 64-bit integer; nullopt for 1.5, "12", true and the like.
std::optional<qint64> toInt64(const QJsonValue& value);

// ISO 8601 with whole seconds in UTC ("2024-06-15T07:05:00Z"), as the session files store dates.
QString isoDateText(const QDateTime& date);
void appendIsoDate(std::string& out, const QDateTime& date);
// Accepts a full date and time with "Z" or a numeric offset (fractions allowed); rejects a date alone.
std::optional<QDateTime> parseIsoDate(const QString& text);
std::optional<QDateTime> parseIsoDate(std::string_view utf8Text);
QDateTime requireIsoDate(const QJsonObject& object, const QString& key);

// A local path as absolute file URL text (file:///a/Day%201/%C3%84%231.JPG): the path's UTF-8 with
// every byte outside letters, digits and -._~!$&'()*+,;=:@/[] written as %XX (the bytes QUrl wrote
// before this codec existed, so older files read back unchanged). Empty components
// are left out (on Linux "/a//b" names "/a/b"), so every URL written here reads back.
QString fileUrlText(const QString& absolutePath);
// The same text appended to out; with jsonEscapedSlashes every "/" is written "\/", which makes it
// the body of a JSON string in the stored formats (the URL needs no other escape).
void appendFileUrl(QByteArray& out, QStringView absolutePath, bool jsonEscapedSlashes = false);
void appendFileUrl(std::string& out, QStringView absolutePath, bool jsonEscapedSlashes = false);
// Back from file URL text, decoded here byte by byte: only "file://" with an empty host and an
// absolute path is accepted, its escapes must give UTF-8 of Unicode characters (noncharacters
// included, as file names may hold them) and no NUL, and no component may be empty (a final "/"
// aside). Stored documents can come from outside: an empty, relative or ambiguous path must never
// reach a file operation. Every reader of stored URLs uses this one decoding.
std::optional<QString> parseFileUrl(std::string_view utf8Text);
// Length of the UTF-8 sequence of one Unicode scalar value at bytes[0] (1 to 4), 0 when the bytes
// there are no such sequence: overlong forms, surrogates, values above U+10FFFF and cut sequences
// are refused. Noncharacters are valid (file names may hold them).
int utf8SequenceLength(const unsigned char* bytes, size_t available);
bool isValidUtf8(std::string_view bytes);

// The value of one hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);
std::optional<QString> parseFileUrl(const QString& text);
QString requireFileUrl(const QJsonObject& object, const QString& key);

}  // namespace Json
}  // namespace tavelin
