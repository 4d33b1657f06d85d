/*
 * Converts between QUuid and its 36-character text. Writing ends in appendUuidText, and reading in
 * the string_view parseUuid, which the QString form calls with UTF-8 bytes. A failed read is an
 * empty optional, while an all-zero UUID is a value like another, so callers must test the
 * optional and not isNull().
 */
#include "platform/UuidText.h"

#include "platform/Json.h"

#include <QRegularExpression>

namespace tavelin {

void appendUuidText(std::string& out, const QUuid& uuid)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[36];
    char* p = text;
    // Highest digit first: put(0xAB, 2) shifts by 4 for 'A', then by 0 for 'B'. The 32 digits and
    // four dashes fill text exactly.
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
    // text has no terminating zero, so its length must be given.
    out.append(text, sizeof text);
}

QString uuidText(const QUuid& uuid)
{
    std::string text;
    appendUuidText(text, uuid);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString newUuidText()
{
    return uuidText(QUuid::createUuid());
}

std::optional<QUuid> parseUuid(std::string_view text)
{
    // The usual 36 characters are read here; anything else gets the pattern's verdict.
    static constexpr size_t positions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    if (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-') {
        char bytes[16];
        bool valid = true;
        for (int n = 0; n < 16 && valid; ++n) {
            const int high = Json::hexDigitValue(text[positions[n]]);
            const int low = Json::hexDigitValue(text[positions[n] + 1]);
            valid = high >= 0 && low >= 0;
            // "3F" gives 3 * 16 + 15 = 63. A byte made from a bad digit is never used, as valid is
            // then false.
            bytes[n] = char(high * 16 + low);
        }
        if (valid)
            return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    }
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const QString general = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (!pattern.match(general).hasMatch())
        return std::nullopt;
    return QUuid::fromString(general);
}

std::optional<QUuid> parseUuid(const QString& text)
{
    // Must stay a named local, since the view only points into its bytes.
    const QByteArray utf8 = text.toUtf8();
    return parseUuid(std::string_view(utf8.constData(), size_t(utf8.size())));
}

}  // namespace tavelin
