#pragma once

// The stored text of a record and the record read back from a text, for tests and test tools that
// put records into files of their own (job files, fixtures) or take stored texts apart with Qt.
// Both go through the records' one write and read.

#include "platform/Json.h"
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <string>
#include <utility>

namespace tavelin::test {

template <typename T, typename... Args>
QByteArray storedBytes(const T& value, Args&&... args)
{
    std::string text;
    JsonWriter json(text);
    value.write(json, std::forward<Args>(args)...);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Records read from an object (PhotoItem, ExecutionRecord, SessionEvent, SortSession).
template <typename T>
T readStoredObject(const QByteArray& bytes)
{
    const Json::Value value = Json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    return T::read(Json::asObject(value, "Testdokument"));
}

// Records read from a value (the trash values), with their extra arguments.
template <typename T, typename... Args>
T readStoredValue(const QByteArray& bytes, Args&&... args)
{
    return T::read(Json::parse(std::string_view(bytes.constData(), size_t(bytes.size()))), std::forward<Args>(args)...);
}

// The same texts as Qt objects, for tests and tools that assemble or edit documents with Qt.
template <typename T, typename... Args>
QJsonObject qtObject(const T& value, Args&&... args)
{
    return QJsonDocument::fromJson(storedBytes(value, std::forward<Args>(args)...)).object();
}

inline QByteArray qtBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A text that must be one JSON object (a tool's output line, a stored line a test takes apart), as
// a Qt object; anything else throws JsonDecodeError, so a garbled line fails the test by name.
inline QJsonObject qtObjectOf(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodeError(QStringLiteral("Kein JSON-Objekt: %1").arg(QString::fromUtf8(text)));
    return document.object();
}

}  // namespace tavelin::test
