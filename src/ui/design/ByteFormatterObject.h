#pragma once

// The QML-facing byte formatter: `ByteFormatter` in QML, over platform/ByteFormatter and the
// DisplayFormatters.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The formatters as QML sees them. Progress reports and volumes arrive as the view model's gadgets
// (or plain objects with the same field names).
class ByteFormatterObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ByteFormatter)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString format(double bytes) const;
    Q_INVOKABLE QString progress(const QVariant& progress) const;
    Q_INVOKABLE QString speedAndETA(const QVariant& progress) const;
    Q_INVOKABLE QStringList sourceVolumeNames(const QVariant& volumes) const;
};

}  // namespace tavelin
