#include "platform/Json.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <limits>

namespace tavelin::Json {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = qint64(yoe) + era * 400 + (m <= 2);
}

void appendDigits(std::string& out, qint64 value, int width)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, size_t(width));
}

// Every spelling but the canonical one, through Qt's calendar.
std::optional<QDateTime> parseIsoDateGenerally(const QString& text);

}  // namespace

void appendIsoDate(std::string& out, const QDateTime& date)
{
    // Formatting through QDateTime costs more than the rest of a photo's record; the calendar
    // arithmetic is done here for the years 1 to 9999, and Qt writes the rest (and invalid dates,
    // as an empty text).
    if (date.isValid()) {
        const qint64 msecs = date.toMSecsSinceEpoch();
        const qint64 seconds = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
        const qint64 days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
        const qint64 secondOfDay = seconds - days * 86400;
        qint64 year;
        unsigned month, day;
        civilFromDays(days, year, month, day);
        if (year >= 1 && year <= 9999) {
            appendDigits(out, year, 4);
            out.push_back('-');
            appendDigits(out, month, 2);
            out.push_back('-');
            appendDigits(out, day, 2);
            out.push_back('T');
            appendDigits(out, secondOfDay / 3600, 2);
            out.push_back(':');
            appendDigits(out, secondOfDay / 60 % 60, 2);
            out.push_back(':');
            appendDigits(out, secondOfDay % 60, 2);
            out.push_back('Z');
            return;
        }
    }
    out += date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

QString isoDateText(const QDateTime& date)
{
    std::string text;
    appendIsoDate(text, date);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::optional<QDateTime> parseIsoDate(std::string_view t)
{
    // The canonical form "YYYY-MM-DDThh:mm:ssZ" is read here; every other spelling goes the
    // general way.
    const auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    const auto number = [&](size_t i, int n) {
        int v = 0;
        for (int k = 0; k < n; ++k)
            v = v * 10 + (t[i + size_t(k)] - '0');
        return v;
    };
    const auto general = [&] { return parseIsoDateGenerally(QString::fromUtf8(t.data(), qsizetype(t.size()))); };
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return general();
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!digit(i))
            return general();
    }
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!QDate::isValid(year, month, day) || year < 1 || hour > 23 || minute > 59 || second > 59)
        return general();
    const qint64 seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

std::optional<QDateTime> parseIsoDate(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseIsoDate(std::string_view(utf8.constData(), size_t(utf8.size())));
}

namespace {

std::optional<QDateTime> parseIsoDateGenerally(const QString& text)
{
    // Qt's ISO parser also takes a date alone or a time without zone; stored dates always carry both.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(\\.\\d{1,9})?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int msec = 0;
    if (match.hasCaptured(7) && !match.captured(7).isEmpty())
        msec = int(std::lround(match.captured(7).mid(1).leftJustified(9, QLatin1Char('0')).toLongLong() / 1.0e6));
    if (msec >= 1000)
        msec = 999;
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

}  // namespace

namespace {

// The characters a file URL's path holds as they are, both ways; everything else is a %XX escape
// of a UTF-8 byte. The same set QUrl leaves alone, so URLs written before read back unchanged.
constexpr std::array<bool, 128> plainInPath = [] {
    std::array<bool, 128> table {};
    for (int c = 'a'; c <= 'z'; ++c)
        table[size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = true;
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/[]"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

template <typename Out>
void appendUrlTo(Out& out, QStringView absolutePath, bool jsonEscapedSlashes)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = absolutePath.toUtf8();
    out.append("file:", 5);
    if (jsonEscapedSlashes)
        out.append("\\/\\/", 4);
    else
        out.append("//", 2);
    char previous = 0;
    for (const char byte : utf8) {
        const auto b = static_cast<unsigned char>(byte);
        if (b == '/') {
            // An empty component names nothing on Linux ("/a//b" is "/a/b"), and the readers
            // refuse it: it is never written.
            if (previous == '/')
                continue;
            if (jsonEscapedSlashes)
                out.append("\\/", 2);
            else
                out.append("/", 1);
        } else if (b < 0x80 && plainInPath[b]) {
            out.append(&byte, 1);
        } else {
            const char escaped[] = {'%', hex[b >> 4], hex[b & 0xF]};
            out.append(escaped, 3);
        }
        previous = byte;
    }
}

}  // namespace

void appendFileUrl(QByteArray& out, QStringView absolutePath, bool jsonEscapedSlashes)
{
    appendUrlTo(out, absolutePath, jsonEscapedSlashes);
}

void appendFileUrl(std::string& out, QStringView absolutePath, bool jsonEscapedSlashes)
{
    appendUrlTo(out, absolutePath, jsonEscapedSlashes);
}

QString fileUrlText(const QString& absolutePath)
{
    QByteArray text;
    text.reserve(absolutePath.size() + 16);
    appendFileUrl(text, absolutePath);
    return QString::fromLatin1(text);
}

std::optional<QString> parseFileUrl(std::string_view text)
{
    // "file://", an empty authority, then the path: the form every writer of ours produces.
    constexpr std::string_view scheme = "file://";
    if (text.size() <= scheme.size())
        return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != scheme[i])
            return std::nullopt;
    }
    if (text[scheme.size()] != '/')
        return std::nullopt;  // a host, or no path
    std::string path;
    path.reserve(text.size() - scheme.size());
    for (size_t i = scheme.size(); i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return std::nullopt;  // no NUL can be part of a path
            path.push_back(char(high * 16 + low));
            i += 2;
        } else if (c >= 0x80 || plainInPath[c]) {
            // Characters beyond ASCII are taken as they are too (an IRI spelling); the UTF-8 check
            // below covers them like escaped ones.
            path.push_back(char(c));
        } else {
            return std::nullopt;  // a query, a fragment, a blank or a raw character outside the URL syntax
        }
    }
    // An empty component ("//p", "/r///X") would be written back differently, so a document
    // holding one could not be saved as it was read. A single final "/" is no component.
    if (path.find("//") != std::string::npos)
        return std::nullopt;
    if (!isValidUtf8(path))
        return std::nullopt;
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

std::optional<QString> parseFileUrl(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseFileUrl(std::string_view(utf8.constData(), size_t(utf8.size())));
}

int utf8SequenceLength(const unsigned char* s, size_t available)
{
    const unsigned char lead = s[0];
    if (lead < 0x80)
        return 1;
    int length;
    std::uint32_t minimum;
    std::uint32_t codePoint;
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
        return 0;
    }
    if (size_t(length) > available)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(s + i, bytes.size() - i);
        if (length == 0)
            return false;
        i += size_t(length);
    }
    return true;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace tavelin::Json
