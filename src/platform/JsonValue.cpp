/*
 * Turns stored JSON text into a tree of Value objects, hands out typed fields from that tree and
 * writes a tree back through JsonWriter. parse() runs one Parser over the text, a recursive
 * descent in which a single read position moves forward and each construct is copied into the
 * result as it is recognised. The field readers build on require() and optional(), then on the
 * accessors of Value, and convert to Qt types last. Syntax errors and missing or mistyped fields
 * leave through the same JsonDecodeError, so a caller gets a complete result or an exception.
 */
#include "platform/JsonValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavelin::Json {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw JsonDecodeError(message);
}

// Both texts go into one arg() call, because chained calls would search an already inserted key
// for place markers: a key containing "%2" would then swallow the second text.
[[noreturn]] void failKey(std::string_view key, const char* what)
{
    fail(QStringLiteral("Feld „%1“: %2").arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QString::fromUtf8(what)));
}

// Expects a code point up to 0x10FFFF that is no surrogate; parseString() ensures this before
// calling. Each following byte carries six bits: U+00E4 gives 0xC0|0x03 and 0x80|0x24, the bytes
// C3 A4.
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

// Holds a view of the text, which must outlive the parser, and m_pos, the next unread byte, which
// stays at or below the text size. Each parse method is entered with m_pos on the first character
// of its construct and leaves it just behind the last one; blanks around it are the caller's task.
// One instance reads one document, as the position is not reset.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Value document()
    {
        skipBlanks();
        Value value = parseValue(0);
        // Blanks may follow the value, but nothing else: "{} x" fails at the x. A number such as
        // "01" also ends here, since parseNumber() stops after the zero.
        skipBlanks();
        if (m_pos != m_text.size())
            error("unerwartete Zeichen nach dem Wert");
        return value;
    }

private:
    // Counts the containers around a value, the outermost value having 0: inside 64 arrays a value
    // is still read, inside 65 it is refused. The limit bounds the recursion, so deeply nested
    // input ends in an error and not in an exhausted stack.
    static constexpr int maxDepth = 64;

    // The position reported is the byte offset from 0 where reading stopped, which can lie behind
    // the cause, as with a duplicate key that is noticed after its value.
    [[noreturn]] void error(const char* what) const
    {
        fail(QStringLiteral("Ungültiges JSON an Stelle %1: %2").arg(m_pos).arg(QString::fromUtf8(what)));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The end of the text reads as NUL. No grammar rule accepts that character, so callers run
    // into their normal error branch without a separate end check; a real NUL byte between tokens
    // is refused the same way.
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
        // substr() shortens at the end of the text, so a cut word like "tru" compares unequal.
        // What follows the word is left to the caller: "truex" fails there at the x.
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
        // Empty text arrives here too, through the NUL from peek(), and is reported as no value.
        default:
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
        if (peek() == '}') {
            ++m_pos;
            return Value(std::move(object));
        }
        for (;;) {
            // After a comma the loop demands another key, which is what refuses a trailing comma
            // as in {"a":1,}.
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
            // After a comma a value is required: in [1,] parseValue() meets the closing bracket
            // and fails. Only the check above the loop admits an empty array.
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
        if (m_pos + 4 > m_text.size())
            error("unvollständige \\u-Folge");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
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
        // The remaining length goes along so that a sequence cut off by the end of the text gives
        // 0 and is not read past the end.
        const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(m_text.data()) + m_pos,
                                              m_text.size() - m_pos);
        if (length == 0)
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
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be taken for control characters by the test below.
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                error("Steuerzeichen im Text");
            if (c >= 0x80) {
                copyUtf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                // A run of plain ASCII is copied in one piece.
                size_t run = m_pos + 1;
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
            // Stepping past the escape letter here puts m_pos on the first hex digit when
            // parseHex4() is called.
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
                // A low surrogate may only come second in a pair. Letting a lone half through
                // would make appendUtf8() produce invalid UTF-8.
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

    // Checks the JSON grammar first and converts afterwards, because from_chars alone would also
    // take forms JSON forbids, such as "01" or "inf". The kind follows from the spelling: 5
    // becomes an integer, while 5.0 and 5e0 become doubles.
    Value parseNumber()
    {
        const size_t start = m_pos;
        bool integral = true;
        if (peek() == '-')
            ++m_pos;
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
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        // Signed is tried before unsigned, matching the rule of the Value constructor that only
        // numbers above the int64 maximum are held unsigned. "-0" becomes the integer 0.
        if (integral) {
            std::int64_t signedValue = 0;
            auto [end, ec] = std::from_chars(first, last, signedValue);
            if (ec == std::errc() && end == last)
                return Value(signedValue);
            // A negative number too small for int64 cannot fit unsigned either and goes straight
            // on to the double.
            if (*first != '-') {
                std::uint64_t unsignedValue = 0;
                auto [uend, uec] = std::from_chars(first, last, unsignedValue);
                if (uec == std::errc() && uend == last)
                    return Value(unsignedValue);
            }
        }
        // Integers beyond both 64-bit kinds also end up here: 18446744073709551616 is kept as the
        // double 2^64. A number no finite double can hold, such as 1e400, is an error.
        double d = 0;
        auto [end, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || end != last || !std::isfinite(d))
            error("Zahl außerhalb des Wertebereichs");
        return Value(d);
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

QString textOf(std::string_view text)
{
    size_t marks = 0;
    // Each match proves that three more bytes exist, so the start position cannot pass the end of
    // the text. For two marks followed by "A" the count is 2, and fromUtf8() receives only "A",
    // with no mark left to drop.
    while (text.substr(marks * 3, 3) == "\xEF\xBB\xBF")
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    return QString(qsizetype(marks), QChar(0xFEFF)) +
           QString::fromUtf8(text.data() + marks * 3, qsizetype(text.size() - marks * 3));
}

// Equality compares the stored kind as well as the number, so a 5 held as unsigned would differ
// from a parsed 5. int64() also relies on this: what remains unsigned does not fit into int64.
Value::Value(std::uint64_t u)
{
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        m_data = std::int64_t(u);
    else
        m_data = u;
}

std::optional<std::int64_t> Value::int64() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_data))
        return *i;
    return std::nullopt;
}

// Joins the two integer kinds: 0 up to the int64 maximum sits in the signed one, larger values in
// the unsigned one.
std::optional<std::uint64_t> Value::uint64() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_data)) {
        if (*i < 0)
            return std::nullopt;
        return std::uint64_t(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&m_data))
        return *u;
    return std::nullopt;
}

// Integers above 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992. Identifiers
// should be read through int64() or uint64().
std::optional<double> Value::number() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_data))
        return double(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&m_data))
        return double(*u);
    if (const auto* d = std::get_if<double>(&m_data))
        return *d;
    return std::nullopt;
}

// Unlike int64() this takes 5.0 and 1e3 as 5 and 1000. Unsigned values give nullopt, as they lie
// above the int64 range.
std::optional<std::int64_t> Value::integral() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_data))
        return *i;
    // The range has to be tested before the cast, since converting a double that does not fit is
    // undefined. NaN fails the comparison with its own trunc(), and infinities fail the range.
    if (const auto* d = std::get_if<double>(&m_data)) {
        // 2^63 itself is out of range; -2^63 is in.
        if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return std::int64_t(*d);
    }
    return std::nullopt;
}

// The result owns copies of its strings, so the text need only live during the call. A leading
// byte order mark is refused here; callers that tolerate one pass the text through
// afterByteOrderMark() first.
Value parse(std::string_view text)
{
    return Parser(text).document();
}

// Dereferencing the accessors relies on type() having chosen the case. type() is the index of the
// variant, so the enumerators and the variant's alternatives must be kept in the same order.
void write(JsonWriter& json, const Value& value)
{
    switch (value.type()) {
    case Value::Type::null: json.null(); break;
    case Value::Type::boolean: json.boolean(*value.boolean()); break;
    case Value::Type::integer: json.integer(*value.int64()); break;
    case Value::Type::unsignedInteger: json.integer(*value.uint64()); break;
    case Value::Type::floating: json.number(*value.number()); break;
    case Value::Type::string: json.string(std::string_view(*value.string())); break;
    case Value::Type::array:
        json.beginArray();
        for (const Value& element : *value.array())
            write(json, element);
        json.endArray();
        break;
    case Value::Type::object:
        json.beginObject();
        for (const auto& [key, element] : *value.object()) {
            json.key(std::string_view(key));
            write(json, element);
        }
        json.endObject();
        break;
    }
}

// Removes one mark at most; a second one stays and makes parse() fail. The result views the same
// memory as the argument.
std::string_view afterByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Meant for a value without a key of its own, such as the root, hence the name passed in for the
// message. The reference points into the value and lives no longer than it.
const Object& asObject(const Value& value, const char* what)
{
    const Object* object = value.object();
    if (!object)
        fail(QStringLiteral("%1 ist kein Objekt").arg(QString::fromUtf8(what)));
    return *object;
}

// A key holding null counts as present, so requireString() and its siblings report a null as the
// wrong type and not as missing. The lookup takes the string_view directly, thanks to the
// transparent std::less<>.
const Value& require(const Object& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        failKey(key, "fehlt");
    return it->second;
}

const Value* optional(const Object& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

QString requireString(const Object& object, std::string_view key)
{
    const std::string* text = require(object, key).string();
    if (!text)
        failKey(key, "ist kein Text");
    return textOf(*text);
}

// Only absence gives nullopt. A present value of another type still throws, so a damaged field is
// not mistaken for an omitted one; the other optional readers do the same.
std::optional<QString> optionalString(const Object& object, std::string_view key)
{
    const Value* value = optional(object, key);
    if (!value)
        return std::nullopt;
    if (!value->string())
        failKey(key, "ist kein Text");
    return textOf(*value->string());
}

// Goes by the stored kind: 5.0 is refused here but accepted by requireIntegral().
std::int64_t requireInt64(const Object& object, std::string_view key)
{
    const auto integer = require(object, key).int64();
    if (!integer)
        failKey(key, "ist keine ganze Zahl mit Vorzeichen (64 Bit)");
    return *integer;
}

std::uint64_t requireUInt64(const Object& object, std::string_view key)
{
    const auto integer = require(object, key).uint64();
    if (!integer)
        failKey(key, "ist keine vorzeichenlose ganze Zahl (64 Bit)");
    return *integer;
}

std::int64_t requireIntegral(const Object& object, std::string_view key)
{
    const auto integer = require(object, key).integral();
    if (!integer)
        failKey(key, "ist keine ganze Zahl");
    return *integer;
}

std::optional<std::int64_t> optionalIntegral(const Object& object, std::string_view key)
{
    const Value* value = optional(object, key);
    if (!value)
        return std::nullopt;
    const auto integer = value->integral();
    if (!integer)
        failKey(key, "ist keine ganze Zahl");
    return integer;
}

double requireNumber(const Object& object, std::string_view key)
{
    const auto number = require(object, key).number();
    if (!number)
        failKey(key, "ist keine Zahl");
    return *number;
}

bool requireBool(const Object& object, std::string_view key)
{
    const bool* b = require(object, key).boolean();
    if (!b)
        failKey(key, "ist kein Wahrheitswert");
    return *b;
}

std::optional<bool> optionalBool(const Object& object, std::string_view key)
{
    const Value* value = optional(object, key);
    if (!value)
        return std::nullopt;
    if (!value->boolean())
        failKey(key, "ist kein Wahrheitswert");
    return *value->boolean();
}

// Returns a reference into the tree, not a copy, so the tree must stay alive and unchanged while
// it is used. The same holds for requireArray().
const Object& requireObject(const Object& object, std::string_view key)
{
    const Object* inner = require(object, key).object();
    if (!inner)
        failKey(key, "ist kein Objekt");
    return *inner;
}

const Array& requireArray(const Object& object, std::string_view key)
{
    const Array* inner = require(object, key).array();
    if (!inner)
        failKey(key, "ist keine Liste");
    return *inner;
}

QDateTime requireIsoDate(const Object& object, std::string_view key)
{
    const std::string* text = require(object, key).string();
    if (!text)
        failKey(key, "ist kein Text");
    const auto date = parseIsoDate(std::string_view(*text));
    if (!date)
        failKey(key, "ist kein ISO-8601-Datum");
    return *date;
}

// Returns the decoded local path, not the URL text. The raw UTF-8 bytes go to parseFileUrl()
// without a detour through QString, and whatever it refuses becomes an error naming the key.
QString requireFileUrl(const Object& object, std::string_view key)
{
    const std::string* text = require(object, key).string();
    if (!text)
        failKey(key, "ist kein Text");
    const auto path = parseFileUrl(std::string_view(*text));
    if (!path)
        failKey(key, "ist keine absolute Datei-URL");
    return *path;
}

}  // namespace tavelin::Json
