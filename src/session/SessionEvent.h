#pragma once

// One line of a session's event journal: a decision, a category change or an execution record,
// numbered within its session. A line is the event's compact JSON (keys sorted, "/" escaped)
// followed by one line feed.

#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tavelin {

struct SessionEvent {
    enum class Kind { decision, category, execution };

    qint64 sequence = 0;
    QDateTime timestamp;
    Kind kind = Kind::decision;
    QStringList sourcePaths;                 // plain file-system paths
    std::optional<PhotoDecision> decision;   // for decision events; absent means undecided
    std::optional<QString> category;         // for category events
    qint64 currentIndex = 0;                 // the motif index shown after the event
    std::optional<ExecutionRecord> executionRecord;
    // The session the line belongs to, so that a journal copied over another session's is never
    // replayed into it. Null in lines written before lines named their session (and not written).
    QUuid sessionID;

    void write(JsonWriter& json) const;
    // The journal line: compact sorted JSON and one "\n".
    QByteArray line() const;

    // Throws JsonDecodeError. "sourcePaths" wins over the older single "sourcePath".
    static SessionEvent read(const Json::Object& object);
    static SessionEvent decodeLine(const QByteArray& line);
};

QString toRaw(SessionEvent::Kind value);
template <> std::optional<SessionEvent::Kind> fromRaw<SessionEvent::Kind>(const QString& raw);

}  // namespace tavelin
