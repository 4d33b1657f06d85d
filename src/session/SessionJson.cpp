/*
 * Writes photos and execution records as JSON straight into a byte buffer, and reads photos and
 * dates back from it. The append functions keep no state besides the buffer, so whoever calls them
 * supplies the brackets and commas between the pieces. The readers handle the usual spelling
 * themselves and hand anything else to the general parsers in Json and PhotoItem, which decide
 * whether it is an error. Two calendar helpers, inverse to each other, serve the date writer and
 * reader. forSlices spreads index ranges over the thread pool.
 */
#include "session/SessionJson.h"

#include "platform/Json.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <array>
#include <charconv>
#include <exception>
#include <numeric>
#include <vector>

namespace tavelin::SessionJson {

namespace {

constexpr char lowerHexDigits[] = "0123456789abcdef";  // \u escapes, as QJsonDocument

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day comes last, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The negative branch makes the division round down, so
    // yoe stays within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 era is 4, yoe
    // 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days so that dividing by 365 gives the year: for doe
    // 135080, 135080 - 92 + 3 is 134991, which gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February; the next line moves these
    // into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = qint64(yoe) + era * 400 + (m <= 2);
}

// Expects a value that is not negative and a width of at most 8, the size of the buffer. Short
// values get leading zeros: 7 at width 2 gives "07".
void appendDigits(QByteArray& out, qint64 value, int width)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, width);
}

}  // namespace

bool isValidUtf8(const char* p, qsizetype size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto* end = s + size;
    while (s < end) {
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int length;
        unsigned int code;
        // The high bits of the lead byte give the length, its low bits the start of the code. For
        // C3 BC, 0x03 shifted by six and joined with 0x3C is 0xFC, "ü".
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Tested before the following bytes are read, so a sequence cut off at the end does not
        // lead past the buffer.
        if (end - s < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        s += length;
    }
    return true;
}

void appendString(QByteArray& out, QStringView text)
{
    out.append('"');
    // Text that needs no escape is gathered into runs and converted in one go. Surrogates are not
    // among the escaped characters, so a run does not split a pair.
    qsizetype plainStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > plainStart)
            out.append(text.mid(plainStart, end - plainStart).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/' && c != 0xFEFF)
            continue;
        flush(i);
        plainStart = i + 1;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '/': out.append("\\/", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case 0xFEFF: out.append("\\ufeff", 6); break;  // as Json::write, which says why
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', lowerHexDigits[c >> 4], lowerHexDigits[c & 0xF]};
            out.append(escaped, 6);
        }
        }
    }
    flush(text.size());
    out.append('"');
}

void appendInteger(QByteArray& out, qint64 value)
{
    // The longest value, the smallest qint64, takes 20 characters with its sign, and to_chars
    // writes no closing zero.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void appendDate(QByteArray& out, const QDateTime& date)
{
    if (!date.isValid()) {
        appendString(out, Json::isoDateText(date));
        return;
    }
    const qint64 msecs = date.toMSecsSinceEpoch();
    // This and the next division round down, so times before 1970 work too: -1 ms is second -1,
    // day -1 and second of day 86399, written as 1969-12-31T23:59:59Z. Milliseconds are dropped.
    qint64 seconds = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
    qint64 days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    const qint64 secondOfDay = seconds - days * 86400;
    qint64 year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    // The form below has exactly four digits for the year, so other years take the general way.
    if (year < 1 || year > 9999) {
        appendString(out, Json::isoDateText(date));
        return;
    }
    out.append('"');
    appendDigits(out, year, 4);
    out.append('-');
    appendDigits(out, month, 2);
    out.append('-');
    appendDigits(out, day, 2);
    out.append('T');
    appendDigits(out, secondOfDay / 3600, 2);
    out.append(':');
    appendDigits(out, secondOfDay / 60 % 60, 2);
    out.append(':');
    appendDigits(out, secondOfDay % 60, 2);
    out.append("Z\"", 2);
}

void appendFileUrl(QByteArray& out, const QString& path)
{
    out.append('"');
    Json::appendFileUrl(out, path, /*jsonEscapedSlashes=*/true);
    out.append('"');
}

void appendPhoto(QByteArray& out, const PhotoItem& p)
{
    // Keys stand in alphabetical order. The first two are written in any case, so the later ones
    // can each bring a leading comma.
    out.append("{\"captureDate\":");
    appendDate(out, p.captureDate);
    out.append(",\"category\":");
    appendString(out, p.category);
    if (p.decision) {
        out.append(",\"decision\":");
        appendString(out, toRaw(*p.decision));
    }
    out.append(",\"fileSize\":");
    appendInteger(out, p.fileSize);
    out.append(",\"formatGroup\":");
    appendString(out, toRaw(p.formatGroup));
    out.append(",\"modificationDate\":");
    appendDate(out, p.modificationDate);
    out.append(",\"relativePath\":");
    appendString(out, p.relativePath);
    out.append(",\"sourceURL\":");
    appendFileUrl(out, p.sourceURL);
    out.append('}');
}

void appendRecord(QByteArray& out, const ExecutionRecord& r)
{
    out.append('{');
    // Here the optional keys come first, so they bring a trailing comma instead; sourcePath
    // follows in any case and no comma is left over.
    if (r.destinationPath) {
        out.append("\"destinationPath\":");
        appendString(out, *r.destinationPath);
        out.append(',');
    }
    if (r.errorMessage) {
        out.append("\"errorMessage\":");
        appendString(out, *r.errorMessage);
        out.append(',');
    }
    out.append("\"sourcePath\":");
    appendString(out, r.sourcePath);
    out.append(",\"status\":");
    appendString(out, toRaw(r.status));
    out.append(",\"verifiedSize\":");
    appendInteger(out, r.verifiedSize);
    out.append('}');
}

std::optional<QDateTime> parseDate(QStringView t)
{
    // The canonical form "YYYY-MM-DDThh:mm:ssZ"; every other spelling goes the general way.
    const auto digit = [&](qsizetype i) { return t[i].unicode() >= '0' && t[i].unicode() <= '9'; };
    const auto number = [&](qsizetype i, int n) {
        int v = 0;
        for (int k = 0; k < n; ++k)
            v = v * 10 + (t[i + k].unicode() - '0');
        return v;
    };
    // The length test has to come first, as the index accesses after it need 20 characters.
    if (t.size() != 20 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':' ||
        t[19] != u'Z')
        return Json::parseIsoDate(t.toString());
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!digit(i))
            return Json::parseIsoDate(t.toString());
    }
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // A second of 60 or an impossible day such as 30 February is left to the general parser to
    // judge.
    if (!QDate::isValid(year, month, day) || year < 1 || hour > 23 || minute > 59 || second > 59)
        return Json::parseIsoDate(t.toString());
    const qint64 seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

std::optional<QString> parseFileUrl(const QString& text)
{
    return Json::parseFileUrl(text);
}

QDateTime requireDate(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isString()) {
        if (const auto date = parseDate(value.toString()))
            return *date;
    }
    return Json::requireIsoDate(object, key);  // reports the error
}

PhotoItem decodePhoto(const QJsonObject& o)
{
    // Statics save building the keys again for each photo, and the language initialises them once
    // even when several threads decode at the same time.
    static const QString sourceURL = QStringLiteral("sourceURL"), captureDate = QStringLiteral("captureDate"),
                         formatGroup = QStringLiteral("formatGroup"), decision = QStringLiteral("decision"),
                         category = QStringLiteral("category"), fileSize = QStringLiteral("fileSize"),
                         modificationDate = QStringLiteral("modificationDate"),
                         relativePath = QStringLiteral("relativePath");
    const QJsonValue url = o.value(sourceURL), capture = o.value(captureDate), group = o.value(formatGroup),
                     decided = o.value(decision), cat = o.value(category), size = o.value(fileSize),
                     modified = o.value(modificationDate), relative = o.value(relativePath);
    // A wrong type is no error yet: control then falls through to PhotoItem::fromJson, which has
    // the last word.
    if (url.isString() && capture.isString() && group.isString() && cat.isString() && modified.isString() &&
        relative.isString() && (decided.isUndefined() || decided.isNull() || decided.isString())) {
        const auto path = parseFileUrl(url.toString());
        const auto captured = parseDate(capture.toString());
        const auto modifiedAt = parseDate(modified.toString());
        const auto format = fromRaw<PhotoFormatGroup>(group.toString());
        const auto bytes = Json::toInt64(size);
        const auto decisionValue = decided.isString() ? fromRaw<PhotoDecision>(decided.toString()) : std::nullopt;
        // An absent decision and an unknown word both leave decisionValue empty. The last test
        // tells them apart, so an unknown word does not pass as undecided here.
        if (path && captured && modifiedAt && format && bytes && (!decided.isString() || decisionValue)) {
            PhotoItem item;
            item.sourceURL = *path;
            item.captureDate = *captured;
            item.formatGroup = *format;
            item.decision = decisionValue;
            item.category = cat.toString();
            item.fileSize = *bytes;
            item.modificationDate = *modifiedAt;
            item.relativePath = relative.toString();
            return item;
        }
    }
    return PhotoItem::fromJson(o);
}

void forSlices(qsizetype count, const std::function<void(qsizetype, qsizetype)>& work)
{
    constexpr qsizetype sliceSize = 2048;
    // Rounds up: 3000 gives two slices, [0, 2048) and [2048, 3000). A count of 0 gives none and
    // leads to a direct work(0, 0).
    const qsizetype slices = (count + sliceSize - 1) / sliceSize;
    if (slices <= 1) {
        work(0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<size_t>(slices));
    QList<qsizetype> indices(slices);
    std::iota(indices.begin(), indices.end(), 0);
    QtConcurrent::blockingMap(QThreadPool::globalInstance(), indices, [&](qsizetype slice) {
        // Caught within the slice so that the others still run and the exception keeps its own
        // type. A slice writes just its own slot, so no lock is needed.
        try {
            work(slice * sliceSize, std::min(count, (slice + 1) * sliceSize));
        } catch (...) {
            errors[size_t(slice)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

}  // namespace tavelin::SessionJson
