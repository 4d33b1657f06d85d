#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The palette: eight fixed sRGB colours (the same in light and dark) and two diagonal gradients.
// Which colour a decision or an operation mode wears is the vocabulary's (ui/Vocabulary.h).
namespace tavelin::TavelinTheme {

QColor indigo();
QColor violet();
QColor aqua();
QColor sky();
QColor coral();
QColor amber();
QColor inkOnAqua();
QColor inkOnAmber();

// Stops of the gradients, evenly spaced, top-leading to bottom-trailing.
QList<QColor> brandGradient();
QList<QColor> safeGradient();

// The system colours of states (enough space, too little, notes); they follow the appearance.
QColor systemGreen(bool dark);
QColor systemRed(bool dark);
QColor systemOrange(bool dark);

}  // namespace tavelin::TavelinTheme

namespace tavelin {

// QML's view of the palette.
class TavelinThemeObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TavelinTheme)
    QML_SINGLETON
    Q_PROPERTY(QColor indigo READ indigo CONSTANT)
    Q_PROPERTY(QColor violet READ violet CONSTANT)
    Q_PROPERTY(QColor aqua READ aqua CONSTANT)
    Q_PROPERTY(QColor sky READ sky CONSTANT)
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor inkOnAqua READ inkOnAqua CONSTANT)
    Q_PROPERTY(QColor inkOnAmber READ inkOnAmber CONSTANT)
    Q_PROPERTY(QVariantList brandGradient READ brandGradient CONSTANT)
    Q_PROPERTY(QVariantList safeGradient READ safeGradient CONSTANT)

public:
    using QObject::QObject;
    QColor indigo() const { return TavelinTheme::indigo(); }
    QColor violet() const { return TavelinTheme::violet(); }
    QColor aqua() const { return TavelinTheme::aqua(); }
    QColor sky() const { return TavelinTheme::sky(); }
    QColor coral() const { return TavelinTheme::coral(); }
    QColor amber() const { return TavelinTheme::amber(); }
    QColor inkOnAqua() const { return TavelinTheme::inkOnAqua(); }
    QColor inkOnAmber() const { return TavelinTheme::inkOnAmber(); }
    QVariantList brandGradient() const;
    QVariantList safeGradient() const;
};

}  // namespace tavelin
