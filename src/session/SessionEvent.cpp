#include "session/SessionEvent.h"

#include "platform/Json.h"
#include "session/SessionJson.h"

#include <QJsonArray>
#include <QJsonValue>

#include <limits>

namespace tavelin {

namespace {

[[noreturn]] void fail(const QString& key, const QString& what)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(key, what));
}

}  // namespace

QString toRaw(SessionEvent::Kind value)
{
    switch (value) {
    case SessionEvent::Kind::decision:
        return QStringLiteral("decision");
    case SessionEvent::Kind::category:
        return QStringLiteral("category");
    case SessionEvent::Kind::execution:
        return QStringLiteral("execution");
    }
    return {};
}

template <> std::optional<SessionEvent::Kind> fromRaw<SessionEvent::Kind>(const QString& raw)
{
    for (const auto kind : {SessionEvent::Kind::decision, SessionEvent::Kind::category, SessionEvent::Kind::execution}) {
        if (toRaw(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QJsonObject SessionEvent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("sequence"), sequence);
    o.insert(QStringLiteral("timestamp"), Json::isoDateText(timestamp));
    o.insert(QStringLiteral("kind"), toRaw(kind));
    o.insert(QStringLiteral("sourcePaths"), QJsonArray::fromStringList(sourcePaths));
    if (decision)
        o.insert(QStringLiteral("decision"), toRaw(*decision));
    if (category)
        o.insert(QStringLiteral("category"), *category);
    o.insert(QStringLiteral("currentIndex"), currentIndex);
    if (executionRecord)
        o.insert(QStringLiteral("executionRecord"), executionRecord->toJson());
    return o;
}

QByteArray SessionEvent::line() const
{
    QByteArray bytes = Json::write(toJson(), Json::Layout::Compact);
    bytes.append('\n');
    return bytes;
}

SessionEvent SessionEvent::fromJson(const QJsonObject& o)
{
    SessionEvent event;
    event.sequence = Json::requireInt64(o, QStringLiteral("sequence"));
    // The next event takes the next number: one that has none after it would make numbering wrap.
    if (event.sequence == std::numeric_limits<qint64>::max())
        fail(QStringLiteral("sequence"), QStringLiteral("lässt keine weitere Nummer zu"));
    event.timestamp = SessionJson::requireDate(o, QStringLiteral("timestamp"));
    const QString kindText = Json::requireString(o, QStringLiteral("kind"));
    const auto kind = fromRaw<Kind>(kindText);
    if (!kind)
        fail(QStringLiteral("kind"), QStringLiteral("unbekannter Wert „%1“").arg(kindText));
    event.kind = *kind;

    const QJsonValue paths = o.value(QStringLiteral("sourcePaths"));
    if (paths.isUndefined() || paths.isNull()) {
        event.sourcePaths = QStringList{Json::requireString(o, QStringLiteral("sourcePath"))};
    } else {
        if (!paths.isArray())
            fail(QStringLiteral("sourcePaths"), QStringLiteral("ist keine Liste"));
        const QJsonArray array = paths.toArray();
        event.sourcePaths.reserve(array.size());
        for (const QJsonValue& path : array) {
            if (!path.isString())
                fail(QStringLiteral("sourcePaths"), QStringLiteral("enthält einen Eintrag, der kein Text ist"));
            event.sourcePaths.append(path.toString());
        }
    }

    if (const auto text = Json::optionalString(o, QStringLiteral("decision"))) {
        event.decision = fromRaw<PhotoDecision>(*text);
        if (!event.decision)
            fail(QStringLiteral("decision"), QStringLiteral("unbekannter Wert „%1“").arg(*text));
    }
    event.category = Json::optionalString(o, QStringLiteral("category"));
    event.currentIndex = Json::optionalInt64(o, QStringLiteral("currentIndex")).value_or(0);
    const QJsonValue record = o.value(QStringLiteral("executionRecord"));
    if (!record.isUndefined() && !record.isNull()) {
        if (!record.isObject())
            fail(QStringLiteral("executionRecord"), QStringLiteral("ist kein Objekt"));
        event.executionRecord = ExecutionRecord::fromJson(record.toObject());
    }
    return event;
}

SessionEvent SessionEvent::decodeLine(const QByteArray& line)
{
    return fromJson(Json::parseObject(line));
}

}  // namespace tavelin
