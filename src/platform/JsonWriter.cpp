/*
 * Builds canonical JSON text directly at the end of a string owned by the caller. Each value first
 * passes through beforeValue(), which decides on the comma from a stack holding one flag per open
 * level, or writes none when a key has just gone out. Opening a container pushes a level and
 * closing one pops it, so the calls must pair up, and a key needs an open level. UTF-8 and UTF-16
 * texts take separate escaping paths that have to yield the same bytes. Debug builds also keep the
 * last key of each level to check the order.
 */
#include "platform/JsonWriter.h"

#include "platform/Json.h"
#include "platform/UuidText.h"

#include <QtGlobal>

#include <charconv>
#include <cmath>

namespace tavelin {

namespace {

constexpr char lowerHex[] = "0123456789abcdef";

bool plainInString(unsigned char byte)
{
    // Bytes from 0x80 up count as plain, so multi-byte UTF-8 sequences are copied through
    // untouched.
    return byte >= 0x20 && byte != '"' && byte != '\\' && byte != '/';
}

// The escape of one ASCII character that is not plain; returns the end.
char* escapeInto(char* p, unsigned char c)
{
    *p++ = '\\';
    switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '/': *p++ = '/'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = lowerHex[c >> 4];
        *p++ = lowerHex[c & 0xF];
    }
    return p;
}

// The UTF-8 bytes of one code point; returns the end.
char* utf8Into(char* p, std::uint32_t codePoint)
{
    // Surrogates are not filtered here; the caller must pair them first. U+20AC takes the
    // three-byte branch and becomes E2 82 AC.
    if (codePoint < 0x80) {
        *p++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *p++ = char(0xC0 | (codePoint >> 6));
        *p++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *p++ = char(0xE0 | (codePoint >> 12));
        *p++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *p++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *p++ = char(0xF0 | (codePoint >> 18));
        *p++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *p++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *p++ = char(0x80 | (codePoint & 0x3F));
    }
    return p;
}

void appendUtf8String(std::string& out, std::string_view text, bool escapeMark)
{
    out.push_back('"');
    const char* data = text.data();
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Runs of bytes written as they are go out in one piece.
        size_t run = i;
        // 0xEF is a plain byte, so the mark has to be looked for inside the run. All three bytes
        // are compared because other characters, such as U+FF01, also start with 0xEF; near the
        // end of the text substr() is merely shorter and does not match.
        while (run < size && plainInString(static_cast<unsigned char>(data[run]))) {
            if (escapeMark && static_cast<unsigned char>(data[run]) == 0xEF && text.substr(run, 3) == "\xEF\xBB\xBF")
                break;
            ++run;
        }
        out.append(data + i, run - i);
        if (run == size)
            break;
        // Since 0xEF is plain, a run can only stop on it at a complete mark, so the three bytes
        // can be skipped without another look.
        if (static_cast<unsigned char>(data[run]) == 0xEF) {
            out.append("\\ufeff", 6);
            i = run + 3;
            continue;
        }
        char escaped[6];
        out.append(escaped, size_t(escapeInto(escaped, static_cast<unsigned char>(data[run])) - escaped));
        i = run + 1;
    }
    out.push_back('"');
}

}  // namespace

JsonWriter::JsonWriter(std::string& out, ByteOrderMark mark)
    : m_out(out), m_escapeMark(mark == ByteOrderMark::escaped)
{
}

void JsonWriter::beforeValue()
{
    // key() has already written the comma and set the level's flag, so the member's value needs
    // neither.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // With no level open this is a top-level value, which gets no separator.
    if (!m_hasValue.empty()) {
        if (m_hasValue.back())
            m_out.push_back(',');
        m_hasValue.back() = true;
    }
}

void JsonWriter::beginObject()
{
    // Has to come before the push: the comma and the flag belong to the enclosing level, not to
    // the one being opened.
    beforeValue();
    m_out.push_back('{');
    m_hasValue.push_back(false);
#ifndef QT_NO_DEBUG
    m_lastKey.emplace_back();
#endif
}

void JsonWriter::endObject()
{
    // Closing right after a key would leave a member without a value.
    Q_ASSERT(!m_hasValue.empty() && !m_afterKey);
    m_out.push_back('}');
    m_hasValue.pop_back();
#ifndef QT_NO_DEBUG
    m_lastKey.pop_back();
#endif
}

void JsonWriter::beginArray()
{
    beforeValue();
    m_out.push_back('[');
    m_hasValue.push_back(false);
#ifndef QT_NO_DEBUG
    m_lastKey.emplace_back();
#endif
}

void JsonWriter::endArray()
{
    Q_ASSERT(!m_hasValue.empty() && !m_afterKey);
    m_out.push_back(']');
    m_hasValue.pop_back();
#ifndef QT_NO_DEBUG
    m_lastKey.pop_back();
#endif
}

#ifndef QT_NO_DEBUG
void JsonWriter::checkKeyOrder(std::string_view utf8, QStringView text)
{
    Q_ASSERT(!m_lastKey.empty());
    std::string& last = m_lastKey.back();
    // A key never repeats and never comes before the one written last: readers of the stored
    // formats hash and compare these texts.
    if (m_hasValue.back()) {
        // A null text marks a call from the UTF-8 overload. The two orders differ beyond U+FFFF:
        // U+1F600 sorts before U+FF01 as UTF-16 (D83D < FF01) but after it as UTF-8 (F0 > EF), so
        // one object should keep to one kind of key wherever such characters can occur.
        const bool ascending = text.isNull() ? std::string_view(last) < utf8
                                             : QString::fromUtf8(last.data(), qsizetype(last.size())) < text;
        Q_ASSERT_X(ascending, "JsonWriter::key", "keys out of order");
    }
    last = text.isNull() ? std::string(utf8) : text.toUtf8().toStdString();
}
#endif

void JsonWriter::key(std::string_view utf8)
{
#ifndef QT_NO_DEBUG
    checkKeyOrder(utf8, QStringView());
#endif
    Q_ASSERT(!m_afterKey);
    if (m_hasValue.back())
        m_out.push_back(',');
    // Set here because beforeValue() returns early for the value that follows a key.
    m_hasValue.back() = true;
    appendUtf8String(m_out, utf8, m_escapeMark);
    m_out.push_back(':');
    m_afterKey = true;
}

void JsonWriter::key(QStringView text)
{
#ifndef QT_NO_DEBUG
    // An empty key may arrive as a null view, which checkKeyOrder() would take for the UTF-8
    // overload; the empty literal is not null.
    checkKeyOrder({}, text.isNull() ? QStringView(u"") : text);
#endif
    Q_ASSERT(!m_afterKey);
    if (m_hasValue.back())
        m_out.push_back(',');
    m_hasValue.back() = true;
    m_afterKey = true;  // the text below takes no separator of its own
    string(text);
    m_out.push_back(':');
    // string() cleared the flag through beforeValue(), so it is raised again for the member's
    // value.
    m_afterKey = true;
}

void JsonWriter::string(std::string_view utf8)
{
    beforeValue();
    appendUtf8String(m_out, utf8, m_escapeMark);
}

void JsonWriter::string(QStringView text)
{
    beforeValue();
    // UTF-16 straight to escaped UTF-8, into room for the longest outcome (six bytes per unit). A
    // lone surrogate is left to Qt's own conversion, so the bytes are always those of toUtf8().
    const qsizetype size = text.size();
    const size_t mark = m_out.size();
    const char16_t* data = text.utf16();
    // The extra two bytes are the quotes. The text a/ reserves 14 bytes and uses 5, and the last
    // resize cuts off the rest. The pointer is taken only after this call, which may move the
    // buffer.
    m_out.resize(mark + 6 * size_t(size) + 2);
    char* p = m_out.data() + mark;
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = data[i];
        if (unit < 0x80) {
            const auto byte = static_cast<unsigned char>(unit);
            if (plainInString(byte))
                *p++ = char(byte);
            else
                p = escapeInto(p, byte);
        } else if (unit == 0xFEFF && m_escapeMark) {
            for (const char c : {'\\', 'u', 'f', 'e', 'f', 'f'})
                *p++ = c;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            p = utf8Into(p, unit);
        } else if (unit <= 0xDBFF && i + 1 < size && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Two units become four
            // bytes, well within the reserved room.
            p = utf8Into(p, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(data[i + 1]) - 0xDC00));
            ++i;
        } else {
            // Drops the partial text with its opening quote, as appendUtf8String() writes both
            // quotes itself. A comma from beforeValue() lies before the mark and stays.
            m_out.resize(mark);
            const QByteArray utf8 = text.toUtf8();
            appendUtf8String(m_out, std::string_view(utf8.constData(), size_t(utf8.size())), m_escapeMark);
            return;
        }
    }
    *p++ = '"';
    m_out.resize(size_t(p - m_out.data()));
}

void JsonWriter::boolean(bool value)
{
    beforeValue();
    if (value)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void JsonWriter::integer(std::int64_t value)
{
    beforeValue();
    // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    char buffer[24];
    m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void JsonWriter::integer(std::uint64_t value)
{
    beforeValue();
    char buffer[24];
    m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string JsonWriter::numberText(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Fixed notation gets long: the largest double has 309 digits, the smallest subnormal 324
    // decimals. Both fit with a sign.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // Negative zero prints as -0; it is folded into 0 so that the two equal values share one text.
    // A value like -0.5 is longer and keeps its sign.
    if (result.ptr - buffer == 2 && buffer[0] == '-' && buffer[1] == '0')
        return "0";
    return std::string(buffer, result.ptr);
}

void JsonWriter::number(double value)
{
    beforeValue();
    m_out += numberText(value);
}

void JsonWriter::null()
{
    beforeValue();
    m_out.append("null", 4);
}

void JsonWriter::uuid(const QUuid& uuid)
{
    beforeValue();
    m_out.push_back('"');
    appendUuidText(m_out, uuid);
    m_out.push_back('"');
}

void JsonWriter::isoDate(const QDateTime& date)
{
    beforeValue();
    m_out.push_back('"');
    Json::appendIsoDate(m_out, date);
    m_out.push_back('"');
}

void JsonWriter::fileUrl(QStringView absolutePath)
{
    beforeValue();
    m_out.push_back('"');
    // The URL does not pass through appendUtf8String(), so the escaping of slashes is requested
    // here.
    Json::appendFileUrl(m_out, absolutePath, /*jsonEscapedSlashes=*/true);
    m_out.push_back('"');
}

}  // namespace tavelin
