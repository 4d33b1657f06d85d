/*
 * Turns the loosely typed values QML passes into the numbers and names the C++ formatters take.
 * Records go through field(), which reads gadgets and plain objects alike. A field that is absent
 * gives an invalid variant, which then converts to 0 or an empty string without any error.
 */
#include "ui/design/ByteFormatterObject.h"

#include "platform/ByteFormatter.h"
#include "ui/design/DisplayFormatters.h"

#include <QJSValue>
#include <QMetaProperty>

#include <limits>

namespace tavelin {

namespace {

// One field of a record passed from QML: a gadget's property or a plain object's member.
QVariant field(const QVariant& record, const char* name)
{
    // A plain JS object becomes a map here, which the second pass reads by key at the end.
    if (record.metaType().id() == qMetaTypeId<QJSValue>())
        return field(record.value<QJSValue>().toVariant(), name);
    if (record.metaType().flags().testFlag(QMetaType::IsGadget)) {
        const QMetaObject* meta = record.metaType().metaObject();
        const int index = meta ? meta->indexOfProperty(name) : -1;
        return index < 0 ? QVariant() : meta->property(index).readOnGadget(record.constData());
    }
    return record.toMap().value(QString::fromLatin1(name));
}

}  // namespace

// The test is written as !(bytes > 0) so that NaN, like zero and negative numbers, reads as 0
// bytes.
QString ByteFormatterObject::format(double bytes) const
{
    // QML numbers are doubles; anything beyond 64 bits is clamped like a huge speed.
    if (!(bytes > 0))
        return ByteFormatter::fileSize(0);
    // The limit is 2^63, where the cast to qint64 would be undefined.
    return ByteFormatter::fileSize(bytes >= 9223372036854775808.0 ? std::numeric_limits<qint64>::max()
                                                                   : qint64(bytes));
}

QString ByteFormatterObject::progress(const QVariant& p) const
{
    return DisplayFormatters::progress(field(p, "completedBytes").toLongLong(),
                                       field(p, "totalBytes").toLongLong());
}

QString ByteFormatterObject::speedAndETA(const QVariant& p) const
{
    return DisplayFormatters::speedAndETA(field(p, "bytesPerSecond").toDouble(),
                                          field(p, "completedBytes").toLongLong(),
                                          field(p, "totalBytes").toLongLong());
}

QStringList ByteFormatterObject::sourceVolumeNames(const QVariant& volumes) const
{
    // A JS array must be unwrapped first; a value that is no list yields no names.
    QVariant list = volumes;
    if (list.metaType().id() == qMetaTypeId<QJSValue>())
        list = list.value<QJSValue>().toVariant();
    QStringList names;
    for (const QVariant& volume : list.toList())
        names.append(field(volume, "name").toString());
    return names;
}

}  // namespace tavelin
