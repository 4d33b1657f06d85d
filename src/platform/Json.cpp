#include "platform/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <cmath>
#include <limits>

namespace tavelin::Json {

namespace {

QByteArray escapeSlashes(QByteArray text)
{
    return text.replace("/", "\\/");
}

[[noreturn]] void fail(const QString& key, const char* what)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(key, QString::fromUtf8(what)));
}

QJsonValue valueOf(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(key, "fehlt");
    return *it;
}

}  // namespace

QByteArray write(const QJsonObject& object, Layout layout)
{
    return escapeSlashes(QJsonDocument(object).toJson(
        layout == Layout::Compact ? QJsonDocument::Compact : QJsonDocument::Indented));
}

QByteArray write(const QJsonArray& array, Layout layout)
{
    return escapeSlashes(QJsonDocument(array).toJson(
        layout == Layout::Compact ? QJsonDocument::Compact : QJsonDocument::Indented));
}

QJsonObject parseObject(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError(QStringLiteral("Ungültiges JSON: %1").arg(error.errorString()));
    if (!document.isObject())
        throw JsonDecodeError(QStringLiteral("Ungültiges JSON: kein Objekt"));
    return document.object();
}

std::optional<qint64> toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // QJsonValue keeps integers exactly; a value that is not integral gives the sentinel.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(sentinel);
    if (integer == sentinel) {
        const double d = value.toDouble();
        if (d != double(sentinel))
            return std::nullopt;
    }
    return integer;
}

QString requireString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = valueOf(object, key);
    if (!value.isString())
        fail(key, "ist kein Text");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        fail(key, "ist kein Text");
    return value.toString();
}

qint64 requireInt64(const QJsonObject& object, const QString& key)
{
    const auto integer = toInt64(valueOf(object, key));
    if (!integer)
        fail(key, "ist keine ganze Zahl");
    return *integer;
}

std::optional<qint64> optionalInt64(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const auto integer = toInt64(value);
    if (!integer)
        fail(key, "ist keine ganze Zahl");
    return integer;
}

double requireDouble(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = valueOf(object, key);
    if (!value.isDouble())
        fail(key, "ist keine Zahl");
    return value.toDouble();
}

bool requireBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = valueOf(object, key);
    if (!value.isBool())
        fail(key, "ist kein Wahrheitswert");
    return value.toBool();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        fail(key, "ist kein Wahrheitswert");
    return value.toBool();
}

QJsonObject requireObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = valueOf(object, key);
    if (!value.isObject())
        fail(key, "ist kein Objekt");
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = valueOf(object, key);
    if (!value.isArray())
        fail(key, "ist keine Liste");
    return value.toArray();
}

QString isoDateText(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIsoDate(const QString& text)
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

QDateTime requireIsoDate(const QJsonObject& object, const QString& key)
{
    const auto parsed = parseIsoDate(requireString(object, key));
    if (!parsed)
        fail(key, "ist kein ISO-8601-Datum");
    return *parsed;
}

QString fileUrlText(const QString& absolutePath)
{
    return QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded);
}

std::optional<QString> parseFileUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

QString requireFileUrl(const QJsonObject& object, const QString& key)
{
    const auto path = parseFileUrl(requireString(object, key));
    if (!path)
        fail(key, "ist keine absolute Datei-URL");
    return *path;
}

}  // namespace tavelin::Json
