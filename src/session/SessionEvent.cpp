/*
 * Converts journal events to and from single lines of JSON. Writing goes from line() through
 * write() into a text buffer; reading goes from decodeLine() through read(), which checks the
 * fields in turn and throws at the first bad one. A kind travels as its word from toRaw(), and
 * fromRaw() searches those same words, so both directions share one table.
 */
#include "session/SessionEvent.h"

#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "platform/UuidText.h"

#include <limits>

namespace tavelin {

namespace {

// Callers dereference the tested value right after this call, which holds up because it does not
// return.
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
    // Reached just by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks its word.
    return {};
}

template <> std::optional<SessionEvent::Kind> fromRaw<SessionEvent::Kind>(const QString& raw)
{
    // A new kind has to join this list too, or its lines could be written but not read back.
    for (const auto kind : {SessionEvent::Kind::decision, SessionEvent::Kind::category, SessionEvent::Kind::execution}) {
        if (toRaw(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

void SessionEvent::write(JsonWriter& json) const
{
    // The keys are written in alphabetical order, so a new one goes in its sorted place. Optional
    // fields are left out when unset, not written as null.
    json.beginObject();
    if (category) {
        json.key("category");
        json.string(*category);
    }
    json.key("currentIndex");
    json.integer(std::int64_t(currentIndex));
    if (decision) {
        json.key("decision");
        json.string(toRaw(*decision));
    }
    if (executionRecord) {
        json.key("executionRecord");
        executionRecord->write(json);
    }
    json.key("kind");
    json.string(toRaw(kind));
    json.key("sequence");
    json.integer(std::int64_t(sequence));
    if (!sessionID.isNull()) {
        json.key("sessionID");
        json.string(uuidText(sessionID));
    }
    json.key("sourcePaths");
    json.beginArray();
    for (const QString& path : sourcePaths)
        json.string(path);
    json.endArray();
    json.key("timestamp");
    json.isoDate(timestamp);
    json.endObject();
}

QByteArray SessionEvent::line() const
{
    std::string text;
    JsonWriter json(text);
    write(json);
    text.push_back('\n');
    return QByteArray(text.data(), qsizetype(text.size()));
}

SessionEvent SessionEvent::read(const Json::Object& o)
{
    SessionEvent event;
    event.sequence = Json::requireIntegral(o, "sequence");
    // The next event takes the next number: one that has none after it would make numbering wrap.
    if (event.sequence == std::numeric_limits<qint64>::max())
        fail(QStringLiteral("sequence"), QStringLiteral("lässt keine weitere Nummer zu"));
    event.timestamp = Json::requireIsoDate(o, "timestamp");
    const QString kindText = Json::requireString(o, "kind");
    const auto kind = fromRaw<Kind>(kindText);
    if (!kind)
        fail(QStringLiteral("kind"), QStringLiteral("unbekannter Wert „%1“").arg(kindText));
    event.kind = *kind;

    if (const Json::Value* paths = Json::optional(o, "sourcePaths")) {
        const Json::Array* array = paths->array();
        if (!array)
            fail(QStringLiteral("sourcePaths"), QStringLiteral("ist keine Liste"));
        event.sourcePaths.reserve(qsizetype(array->size()));
        for (const Json::Value& path : *array) {
            if (!path.string())
                fail(QStringLiteral("sourcePaths"), QStringLiteral("enthält einen Eintrag, der kein Text ist"));
            event.sourcePaths.append(Json::textOf(*path.string()));
        }
    } else {
        // A line with the older single path becomes a list of one, so users of the event see one
        // shape.
        event.sourcePaths = QStringList{Json::requireString(o, "sourcePath")};
    }

    if (const auto text = Json::optionalString(o, "decision")) {
        // An unknown word leaves no value, which would read as undecided; the test below makes it
        // an error instead.
        event.decision = fromRaw<PhotoDecision>(*text);
        if (!event.decision)
            fail(QStringLiteral("decision"), QStringLiteral("unbekannter Wert „%1“").arg(*text));
    }
    event.category = Json::optionalString(o, "category");
    event.currentIndex = Json::optionalIntegral(o, "currentIndex").value_or(0);
    if (const Json::Value* record = Json::optional(o, "executionRecord")) {
        if (!record->object())
            fail(QStringLiteral("executionRecord"), QStringLiteral("ist kein Objekt"));
        event.executionRecord = ExecutionRecord::read(*record->object());
    }
    if (const auto text = Json::optionalString(o, "sessionID")) {
        const std::optional<QUuid> id = parseUuid(*text);
        // A null ID is how the event says that its line named no session, so a line that spells
        // one out is refused.
        if (!id || id->isNull())
            fail(QStringLiteral("sessionID"), QStringLiteral("ist keine Sitzungskennung"));
        event.sessionID = *id;
    }
    return event;
}

SessionEvent SessionEvent::decodeLine(const QByteArray& line)
{
    // The view borrows the bytes of line, which outlives the parsed document. A byte-order mark
    // ahead of the JSON is skipped.
    const Json::Value document = Json::parse(Json::afterByteOrderMark(std::string_view(line.constData(), size_t(line.size()))));
    return read(Json::asObject(document, "Die Journalzeile"));
}

}  // namespace tavelin
