/*
 * Reads JSON text into Value trees and writes them back, keeping 64-bit integers exact instead of
 * passing them through a double. Parser is a strict recursive descent over a byte view: each parse
 * function starts at the first byte of its construct and leaves the position just behind it, and
 * the first violation throws JsonDecodeError. The writers append to a string the caller owns, so
 * nested values build one text without intermediate copies. toQt and fromQt convert to and from
 * Qt's document types, where very large unsigned numbers lose precision. The require and optional
 * readers take fields out of an Object and name the key in their errors.
 */
#include "execution/trash/TrashJson.h"

#include "platform/Json.h"
#include "platform/UuidText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tavelin::TrashJson {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw JsonDecodeError(message);
}

[[noreturn]] void failKey(const char* key, const char* what)
{
    fail(QStringLiteral("Feld „%1“: %2").arg(QString::fromUtf8(key), QString::fromUtf8(what)));
}

bool plainInString(unsigned char byte)
{
    // The slash counts as special, so "a/b" is written as "a\/b". Bytes from 0x80 up pass as they
    // are, which leaves UTF-8 sequences whole.
    return byte >= 0x20 && byte != '"' && byte != '\\' && byte != '/';
}

// Text from UTF-8, every character kept: QString::fromUtf8 takes a leading U+FEFF for a byte order
// mark and drops it, so leading ones are put back by hand.
QString textFromUtf8(const std::string& text)
{
    // The position handed to compare cannot pass the end, since a match means three more bytes
    // were there; at the end an empty piece is compared and the loop stops. Two leading marks give
    // marks = 2, and the conversion starts at byte 6.
    size_t marks = 0;
    while (text.compare(marks * 3, 3, "\xEF\xBB\xBF") == 0)
        ++marks;
    if (marks == 0)
        return QString::fromStdString(text);
    return QString(qsizetype(marks), QChar(0xFEFF)) + QString::fromUtf8(text.data() + marks * 3, qsizetype(text.size() - marks * 3));
}

void writeEscape(char c, std::string& out)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '/': out += "\\/"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\u00";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
    }
}

// writeEscape into a buffer with room; returns the end.
char* escapeInto(char* p, char c)
{
    static const char hex[] = "0123456789abcdef";
    *p++ = '\\';
    // At most six bytes are written, backslash included; the buffer size in the QStringView writer
    // counts on that.
    switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '/': *p++ = '/'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default: {
        const auto byte = static_cast<unsigned char>(c);
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = hex[byte >> 4];
        *p++ = hex[byte & 0xF];
    }
    }
    return p;
}

// The UTF-8 bytes of one code point; returns the end.
char* utf8Into(char* p, std::uint32_t codePoint)
{
    // Needs room for up to four bytes. U+20AC falls in the three-byte range and becomes E2 82 AC.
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

// The same encoding as utf8Into, appended to a growing string because the parser does not know the
// final length. The caller must have ruled out surrogates; parseString does so before it calls.
void appendUtf8(std::uint32_t codePoint, std::string& out)
{
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(char(0xC0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(char(0xE0 | (codePoint >> 12)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (codePoint >> 18)));
        out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

// Holds a view of the text and one position, so the text must outlive the parser. Strings are
// copied out as they are read, so the resulting Value does not refer to the text.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Value document()
    {
        // Blanks are allowed around the value but nothing else is: "1 2" fails at the 2 instead of
        // quietly giving 1.
        skipBlanks();
        Value value = parseValue(0);
        skipBlanks();
        if (m_pos != m_text.size())
            error("unerwartete Zeichen nach dem Wert");
        return value;
    }

private:
    // Bounds the recursion, so deeply nested text ends in an error and not in an exhausted stack.
    // The outermost value has depth 0, so 65 nested empty arrays still parse and a 66th is
    // refused.
    static constexpr int maxDepth = 64;

    // The position reported counts bytes, not characters, and is where reading stood when the
    // fault was noticed.
    [[noreturn]] void error(const char* what) const
    {
        fail(QStringLiteral("Ungültiges JSON an Stelle %1: %2").arg(m_pos).arg(QString::fromUtf8(what)));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The end reads as a NUL byte, which no caller accepts, so callers can compare without testing
    // for the end first. A real NUL in the text is refused in the same way.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    void skipBlanks()
    {
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    void expectWord(std::string_view word)
    {
        // substr shortens itself at the end of the text, so a cut-off "tru" compares unequal
        // instead of reading past it. In "truex" the word is accepted and the x is then refused by
        // whoever called parseValue.
        if (m_text.substr(m_pos, word.size()) != word)
            error("unbekanntes Wort");
        m_pos += word.size();
    }

    Value parseValue(int depth)
    {
        if (depth > maxDepth)
            error("zu tief verschachtelt");
        switch (peek()) {
        case '{': return parseObject(depth);
        case '[': return parseArray(depth);
        case '"': return Value(parseString());
        case 't': expectWord("true"); return Value(true);
        case 'f': expectWord("false"); return Value(false);
        case 'n': expectWord("null"); return Value(nullptr);
        default:
            // A plus sign, a leading dot, NaN and Infinity all fail here, since none of them
            // starts with a minus or a digit.
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parseNumber();
            error("kein JSON-Wert");
        }
    }

    Value parseObject(int depth)
    {
        ++m_pos;  // '{'
        Object object;
        skipBlanks();
        // The empty object is settled before the loop, because inside the loop a key is required.
        // That also makes the closing brace in {"a":1,} an error.
        if (peek() == '}') {
            ++m_pos;
            return Value(std::move(object));
        }
        for (;;) {
            skipBlanks();
            if (peek() != '"')
                error("Schlüssel erwartet");
            std::string key = parseString();
            skipBlanks();
            if (peek() != ':')
                error("':' erwartet");
            ++m_pos;
            skipBlanks();
            Value value = parseValue(depth + 1);
            if (!object.emplace(std::move(key), std::move(value)).second)
                error("doppelter Schlüssel");
            skipBlanks();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return Value(std::move(object));
            }
            error("',' oder '}' erwartet");
        }
    }

    Value parseArray(int depth)
    {
        ++m_pos;  // '['
        Array array;
        skipBlanks();
        if (peek() == ']') {
            ++m_pos;
            return Value(std::move(array));
        }
        for (;;) {
            skipBlanks();
            // After a comma a value must follow, so [1,] fails in parseValue at the closing
            // bracket.
            array.push_back(parseValue(depth + 1));
            skipBlanks();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return Value(std::move(array));
            }
            error("',' oder ']' erwartet");
        }
    }

    std::uint32_t parseHex4()
    {
        // Checked once for all four digits, so the loop can index without testing for the end.
        if (m_pos + 4 > m_text.size())
            error("unvollständige \\u-Folge");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            // Each digit moves the earlier ones up by four bits: "20AC" passes through 0x2, 0x20
            // and 0x20A to 0x20AC.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= std::uint32_t(c - 'A' + 10);
            else
                error("ungültige \\u-Folge");
        }
        return value;
    }

    // Copies one UTF-8 sequence, rejecting overlong forms, surrogates and values above U+10FFFF.
    void copyUtf8Sequence(std::string& out)
    {
        const auto lead = static_cast<unsigned char>(m_text[m_pos]);
        int length;
        std::uint32_t minimum;
        std::uint32_t codePoint;
        // C0 and C1 could only start overlong forms, F5 and above only values beyond U+10FFFF, and
        // 80 to BF are continuation bytes, so none of these is accepted as a first byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            minimum = 0x80;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            minimum = 0x800;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            minimum = 0x10000;
            codePoint = lead & 0x07;
        } else {
            error("ungültiges UTF-8");
        }
        // Must come before the loop, which reads the continuation bytes without testing for the
        // end.
        if (m_pos + size_t(length) > m_text.size())
            error("ungültiges UTF-8");
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(m_text[m_pos + size_t(i)]);
            if ((next & 0xC0) != 0x80)
                error("ungültiges UTF-8");
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Catches what the first byte alone does not show: E0 80 80 decodes to 0, below the
        // minimum 0x800; ED A0 80 is the surrogate U+D800; F4 90 80 80 is U+110000.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            error("ungültiges UTF-8");
        out.append(m_text.substr(m_pos, size_t(length)));
        m_pos += size_t(length);
    }

    std::string parseString()
    {
        ++m_pos;  // opening quote
        std::string out;
        for (;;) {
            if (atEnd())
                error("Text nicht abgeschlossen");
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return out;
            }
            // Control characters are accepted only as escapes; a raw line break inside a string is
            // an error.
            if (c < 0x20)
                error("Steuerzeichen im Text");
            if (c >= 0x80) {
                copyUtf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                // A run of plain ASCII is copied in one piece.
                size_t run = m_pos + 1;
                // The run starts one byte further on, because the tests above have already shown
                // the current byte to be plain. It ends at whatever the outer loop must treat
                // itself.
                while (run < m_text.size()) {
                    const auto next = static_cast<unsigned char>(m_text[run]);
                    if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80)
                        break;
                    ++run;
                }
                out.append(m_text.substr(m_pos, run - m_pos));
                m_pos = run;
                continue;
            }
            ++m_pos;
            if (atEnd())
                error("Text nicht abgeschlossen");
            const char escape = m_text[m_pos++];
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t codePoint = parseHex4();
                // A low half may only come second, so one met here has no partner.
                if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                    error("einzelnes Ersatzzeichen");
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    if (m_text.substr(m_pos, 2) != "\\u")
                        error("einzelnes Ersatzzeichen");
                    m_pos += 2;
                    const std::uint32_t low = parseHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        error("einzelnes Ersatzzeichen");
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(codePoint, out);
                break;
            }
            default:
                error("ungültige Escape-Folge");
            }
        }
    }

    // Checks the JSON grammar by hand first and converts afterwards. The form decides the type: 1
    // becomes an integer, while 1.0 and 1e3 become doubles although they are whole.
    Value parseNumber()
    {
        const size_t start = m_pos;
        bool integral = true;
        if (peek() == '-')
            ++m_pos;
        // After a leading zero no further digit is consumed, so "012" leaves "12" behind, which
        // the caller refuses.
        if (peek() == '0') {
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        } else {
            error("ungültige Zahl");
        }
        if (peek() == '.') {
            integral = false;
            ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                error("ungültige Zahl");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                error("ungültige Zahl");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        // from_chars does not depend on the locale, so the decimal point is a dot whatever the
        // system's language.
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        if (integral) {
            // Signed is tried first, unsigned second, double last. 9223372036854775807 stays
            // signed, 9223372036854775808 becomes unsigned, and 18446744073709551616 fits neither
            // and goes on as a double.
            std::int64_t signedValue = 0;
            auto [end, ec] = std::from_chars(first, last, signedValue);
            if (ec == std::errc() && end == last)
                return Value(signedValue);
            if (*first != '-') {
                std::uint64_t unsignedValue = 0;
                auto [uend, uec] = std::from_chars(first, last, unsignedValue);
                if (uec == std::errc() && uend == last)
                    return Value(unsignedValue);
            }
        }
        double d = 0;
        auto [end, ec] = std::from_chars(first, last, d);
        // A number too large for a double, such as 1e999, is an error and does not turn into
        // infinity.
        if (ec != std::errc() || end != last || !std::isfinite(d))
            error("Zahl außerhalb des Wertebereichs");
        return Value(d);
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

// Expects UTF-8 and does not check it: bytes from 0x80 up are copied unchanged.
void writeString(std::string_view text, std::string& out)
{
    out.push_back('"');
    const char* data = text.data();
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Runs of bytes written as they are go out in one piece.
        size_t run = i;
        while (run < size && plainInString(static_cast<unsigned char>(data[run])))
            ++run;
        out.append(data + i, run - i);
        if (run == size)
            break;
        writeEscape(data[run], out);
        // Skips the byte just escaped; the next run may be empty when two special bytes stand side
        // by side.
        i = run + 1;
    }
    out.push_back('"');
}

void writeString(QStringView text, std::string& out)
{
    // UTF-16 straight to escaped UTF-8, into room for the longest outcome (six bytes per unit).
    // A lone surrogate is left to Qt's own conversion, so the bytes are always those of
    // QString::toStdString().
    const size_t mark = out.size();
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    // Room for the longest case is made once, so p stays valid through the loop and needs no
    // bounds checks. One control character takes six bytes, a surrogate pair four bytes for its
    // two units, and the added 2 is for the quotes.
    out.resize(mark + 6 * size_t(size) + 2);
    char* p = out.data() + mark;
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = data[i];
        if (unit < 0x80) {
            const auto byte = static_cast<unsigned char>(unit);
            if (plainInString(byte))
                *p++ = char(byte);
            else
                p = escapeInto(p, char(byte));
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            p = utf8Into(p, unit);
        } else if (unit <= 0xDBFF && i + 1 < size && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            // Combines the pair with the same arithmetic as parseString; the increment below then
            // skips the low half, which would otherwise be taken for a lone surrogate.
            p = utf8Into(p, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(data[i + 1]) - 0xDC00));
            ++i;
        } else {
            // Throws away what this call has written so far and starts over from Qt's conversion.
            // Text that stood in out before the call ends at mark and is kept.
            out.resize(mark);
            const QByteArray utf8 = text.toUtf8();
            writeString(std::string_view(utf8.constData(), size_t(utf8.size())), out);
            return;
        }
    }
    *p++ = '"';
    // Cuts off the unused room behind the closing quote.
    out.resize(size_t(p - out.data()));
}

void writeNumber(double value, std::string& out)
{
    // JSON has no notation for NaN or infinity, so both become null, which a later requireNumber
    // refuses.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Fixed notation writes no exponent, so extreme values get long: the largest double has 309
    // digits and the smallest 324 decimals, both within the buffer.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // Negative zero would come out as "-0" and is written as plain 0. Whole doubles have no
    // decimal point either: 1.0 is written as "1" and parsed again as an integer, which number()
    // still reads as 1.
    if (result.ptr - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out.push_back('0');
        return;
    }
    out.append(buffer, result.ptr);
}

void writeInteger(std::int64_t value, std::string& out)
{
    // The longest outcome, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room here.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void writeInteger(std::uint64_t value, std::string& out)
{
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

Value::Value(std::uint64_t u)
{
    // Values that fit are stored as signed, as parseNumber does too, so 5 has the same type
    // whether it came from text or from an unsigned variable. int64() relies on this when it looks
    // only at the signed form.
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        m_data = std::int64_t(u);
    else
        m_data = u;
}

std::optional<std::int64_t> Value::int64() const
{
    // Doubles are not converted, even whole ones: a value parsed from 1.0 gives nothing here.
    if (const auto* i = std::get_if<std::int64_t>(&m_data))
        return *i;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::uint64() const
{
    // Small values are stored as signed, so both forms must be looked at; a negative one has no
    // unsigned counterpart.
    if (const auto* i = std::get_if<std::int64_t>(&m_data)) {
        if (*i < 0)
            return std::nullopt;
        return std::uint64_t(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&m_data))
        return *u;
    return std::nullopt;
}

std::optional<double> Value::number() const
{
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. Callers who
    // need the exact value use int64() or uint64().
    if (const auto* i = std::get_if<std::int64_t>(&m_data))
        return double(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&m_data))
        return double(*u);
    if (const auto* d = std::get_if<double>(&m_data))
        return *d;
    return std::nullopt;
}

std::string numberText(double value)
{
    std::string text;
    writeNumber(value, text);
    return text;
}

void write(const Value& value, std::string& out)
{
    // The type decides which accessor is dereferenced, so none of them can come back empty here.
    // Nothing is inserted between elements, so the text has no blanks or line breaks of its own.
    switch (value.type()) {
    case Value::Type::null: out += "null"; break;
    case Value::Type::boolean: out += *value.boolean() ? "true" : "false"; break;
    case Value::Type::integer: writeInteger(*value.int64(), out); break;
    case Value::Type::unsignedInteger: writeInteger(*value.uint64(), out); break;
    case Value::Type::floating: writeNumber(*value.number(), out); break;
    case Value::Type::string: writeString(*value.string(), out); break;
    case Value::Type::array: {
        out.push_back('[');
        bool first = true;
        for (const Value& element : *value.array()) {
            if (!first)
                out.push_back(',');
            first = false;
            write(element, out);
        }
        out.push_back(']');
        break;
    }
    case Value::Type::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : *value.object()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(key, out);
            out.push_back(':');
            write(element, out);
        }
        out.push_back('}');
        break;
    }
    }
}

// The two-argument form does the work and appends; this one starts from an empty string.
std::string write(const Value& value)
{
    std::string out;
    write(value, out);
    return out;
}

Value parse(std::string_view text)
{
    return Parser(text).document();
}

QJsonValue toQt(const Value& value)
{
    switch (value.type()) {
    case Value::Type::null: return QJsonValue(QJsonValue::Null);
    case Value::Type::boolean: return QJsonValue(*value.boolean());
    case Value::Type::integer: return QJsonValue(qint64(*value.int64()));
    // These large integers are passed on as doubles and may be rounded: 18446744073709551615 turns
    // into 2^64. fromQt undoes what it can, but the lost low digits do not come back.
    case Value::Type::unsignedInteger:
    case Value::Type::floating: return QJsonValue(*value.number());
    case Value::Type::string: return QJsonValue(textFromUtf8(*value.string()));
    case Value::Type::array: {
        QJsonArray array;
        for (const Value& element : *value.array())
            array.append(toQt(element));
        return array;
    }
    case Value::Type::object: {
        QJsonObject object;
        for (const auto& [key, element] : *value.object())
            object.insert(textFromUtf8(key), toQt(element));
        return object;
    }
    }
    return QJsonValue();
}

Value fromQt(const QJsonValue& value)
{
    switch (value.type()) {
    // Undefined, which Qt returns for a missing member, becomes null like an explicit null.
    case QJsonValue::Null:
    case QJsonValue::Undefined: return Value(nullptr);
    case QJsonValue::Bool: return Value(value.toBool());
    case QJsonValue::Double: {
        // Tried first, so that whole numbers within the signed range come back as integers and not
        // as doubles.
        if (const auto integer = Json::toInt64(value))
            return Value(std::int64_t(*integer));
        // The bounds are 2^63 and 2^64, both included. Casting 2^64 itself to a 64-bit integer
        // would be undefined, so that one value is mapped to the largest unsigned number;
        // fractions and anything outside the bounds stay doubles.
        const double d = value.toDouble();
        // A Qt document holds unsigned numbers above 2^63 only as doubles (see toQt); the largest
        // ones round up to 2^64 there.
        if (d >= 9223372036854775808.0 && d <= 18446744073709551616.0 && std::trunc(d) == d)
            return Value(d == 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(d));
        return Value(d);
    }
    case QJsonValue::String: return Value(value.toString());
    case QJsonValue::Array: {
        Array array;
        for (const QJsonValue& element : value.toArray())
            array.push_back(fromQt(element));
        return Value(std::move(array));
    }
    case QJsonValue::Object: {
        Object object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object.emplace(it.key().toStdString(), fromQt(it.value()));
        return Value(std::move(object));
    }
    }
    return Value(nullptr);
}

// The reference points into value, which must live as long as the reference is used; what names
// the expected type in the error.
const Object& asObject(const Value& value, const char* what)
{
    const Object* object = value.object();
    if (!object)
        fail(QStringLiteral("%1 ist kein Objekt").arg(QString::fromUtf8(what)));
    return *object;
}

const Value& require(const Object& object, const char* key)
{
    // Only a missing key fails here. A null that is present is returned and then refused by the
    // typed readers below, with their message about the wrong type.
    const auto it = object.find(key);
    if (it == object.end())
        failKey(key, "fehlt");
    return it->second;
}

const Value* optional(const Object& object, const char* key)
{
    const auto it = object.find(key);
    // A missing key and an explicit null mean the same to callers of this function.
    if (it == object.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

QString requireString(const Object& object, const char* key)
{
    const std::string* text = require(object, key).string();
    if (!text)
        failKey(key, "ist kein Text");
    return textFromUtf8(*text);
}

std::optional<QString> optionalString(const Object& object, const char* key)
{
    const Value* value = optional(object, key);
    if (!value)
        return std::nullopt;
    // Optional refers to presence, not to type: a number under this key is still an error.
    if (!value->string())
        failKey(key, "ist kein Text");
    return textFromUtf8(*value->string());
}

std::int64_t requireInt64(const Object& object, const char* key)
{
    // Accepts only numbers stored as integers that fit: 1.5, 1.0 and 9223372036854775808 are all
    // refused.
    const auto integer = require(object, key).int64();
    if (!integer)
        failKey(key, "ist keine ganze Zahl mit Vorzeichen (64 Bit)");
    return *integer;
}

std::uint64_t requireUInt64(const Object& object, const char* key)
{
    const auto integer = require(object, key).uint64();
    if (!integer)
        failKey(key, "ist keine vorzeichenlose ganze Zahl (64 Bit)");
    return *integer;
}

double requireNumber(const Object& object, const char* key)
{
    // Integers are accepted too, which is needed because writeNumber writes 2.0 as "2".
    const auto number = require(object, key).number();
    if (!number)
        failKey(key, "ist keine Zahl");
    return *number;
}

bool requireBool(const Object& object, const char* key)
{
    const bool* b = require(object, key).boolean();
    if (!b)
        failKey(key, "ist kein Wahrheitswert");
    return *b;
}

const Object& requireObject(const Object& object, const char* key)
{
    // The result refers into the given object and is valid only as long as that object is.
    const Object* inner = require(object, key).object();
    if (!inner)
        failKey(key, "ist kein Objekt");
    return *inner;
}

const Array& requireArray(const Object& object, const char* key)
{
    const Array* inner = require(object, key).array();
    if (!inner)
        failKey(key, "ist keine Liste");
    return *inner;
}

// ---------------------------------------------------------------------------------------------
// UUIDs and file URLs

void writeUuid(const QUuid& uuid, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[36];
    char* p = text;
    // Writes the given number of hex digits, highest first: put(0xAB, 2) shifts by 4 for the A and
    // by 0 for the B. Leading zeros are kept, so the groups of 8, 4, 4, 4 and 12 digits and four
    // dashes fill the 36 characters exactly.
    const auto put = [&p](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *p++ = hex[(value >> shift) & 0xF];
    };
    put(uuid.data1, 8);
    *p++ = '-';
    put(uuid.data2, 4);
    *p++ = '-';
    put(uuid.data3, 4);
    *p++ = '-';
    put(uuid.data4[0], 2);
    put(uuid.data4[1], 2);
    *p++ = '-';
    for (int i = 2; i < 8; ++i)
        put(uuid.data4[i], 2);
    out.push_back('"');
    out.append(text, sizeof text);
    out.push_back('"');
}

std::optional<QUuid> parseUuid(std::string_view text)
{
    // The usual 36 characters are read here; anything else gets the general reader's verdict.
    static constexpr size_t positions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    // With the dashes at 8, 13, 18 and 23, the table gives the place of the first digit of each
    // byte: byte 3 is read at 6 and 7, byte 4 at 9 and 10, past the dash.
    if (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-') {
        char bytes[16];
        bool valid = true;
        for (int n = 0; n < 16 && valid; ++n) {
            const int high = Json::hexDigitValue(text[positions[n]]);
            const int low = Json::hexDigitValue(text[positions[n] + 1]);
            // A character that is no hex digit ends the loop; the byte computed from it is not
            // used, since valid is then false.
            valid = high >= 0 && low >= 0;
            bytes[n] = char(high * 16 + low);
        }
        if (valid)
            return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    }
    // The qualification is needed: unqualified, the name would find this namespace's own
    // parseUuid, which does not take a QString.
    return tavelin::parseUuid(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void writeFileUrl(const QString& path, std::string& out)
{
    // The slashes are asked for in escaped form, matching writeString. The result must not go
    // through writeString as well, which would escape the backslashes a second time.
    out.push_back('"');
    Json::appendFileUrl(out, path, /*jsonEscapedSlashes=*/true);
    out.push_back('"');
}

std::optional<QString> parseFileUrl(std::string_view text)
{
    return Json::parseFileUrl(text);
}

}  // namespace tavelin::TrashJson
