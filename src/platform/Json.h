#pragma once

#include <QByteArray>
#include <QDateTime>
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

// ISO 8601 with whole seconds in UTC ("2024-06-15T07:05:00Z"), as the session files store dates.
QString isoDateText(const QDateTime& date);
void appendIsoDate(std::string& out, const QDateTime& date);
// Accepts a full date and time with "Z" or a numeric offset (fractions allowed); rejects a date alone.
std::optional<QDateTime> parseIsoDate(const QString& text);
std::optional<QDateTime> parseIsoDate(std::string_view utf8Text);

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

}  // namespace Json
}  // namespace tavelin
