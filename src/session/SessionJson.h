#pragma once

// The session files' JSON at the speed a 50,000-photo session needs. Building a QJsonObject per
// photo and formatting dates and URLs through QDateTime/QUrl costs seconds per snapshot, so the
// session writes its JSON directly and reads its own canonical date and URL forms by hand.
// Every fast path produces exactly the bytes and values of the general helpers in platform/Json,
// and anything outside the canonical forms is handed to those helpers.

#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tavelin::SessionJson {

// A JSON string: quotes, escapes as QJsonDocument writes them, and "/" as "\/".
void appendString(QByteArray& out, QStringView text);
void appendInteger(QByteArray& out, qint64 value);
// "YYYY-MM-DDThh:mm:ssZ" in quotes, as Json::isoDateText.
void appendDate(QByteArray& out, const QDateTime& date);
// The absolute file URL of a path in quotes, as Json::fileUrlText (with "/" escaped).
void appendFileUrl(QByteArray& out, const QString& path);
void appendPhoto(QByteArray& out, const PhotoItem& photo);
void appendRecord(QByteArray& out, const ExecutionRecord& record);

// As Json::parseIsoDate and Json::parseFileUrl.
std::optional<QDateTime> parseDate(QStringView text);
std::optional<QString> parseFileUrl(const QString& text);
QDateTime requireDate(const QJsonObject& object, const QString& key);

// As PhotoItem::fromJson (which reports the errors).
PhotoItem decodePhoto(const QJsonObject& object);

bool isValidUtf8(const char* data, qsizetype size);

// Runs work(begin, end) over [0, count) in slices on the global thread pool (directly when the
// count is small). The first failure in slice order is rethrown after all slices ended, so the
// error a caller sees does not depend on timing.
void forSlices(qsizetype count, const std::function<void(qsizetype begin, qsizetype end)>& work);

}  // namespace tavelin::SessionJson
