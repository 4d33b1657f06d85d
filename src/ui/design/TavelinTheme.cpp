/*
 * Builds each palette colour from fixed components when it is asked for, so there is no shared
 * state and no set-up order. The gradients are composed from the named colours, so a change to
 * indigo reaches the brand gradient by itself.
 */
#include "ui/design/TavelinTheme.h"

namespace tavelin::TavelinTheme {

QColor indigo() { return QColor::fromRgbF(0.36f, 0.31f, 0.88f); }
QColor violet() { return QColor::fromRgbF(0.48f, 0.36f, 0.91f); }
QColor aqua() { return QColor::fromRgbF(0.18f, 0.68f, 0.57f); }
QColor sky() { return QColor::fromRgbF(0.30f, 0.49f, 0.86f); }
QColor coral() { return QColor::fromRgbF(0.84f, 0.31f, 0.38f); }
QColor amber() { return QColor::fromRgbF(0.82f, 0.53f, 0.16f); }
QColor inkOnAqua() { return QColor::fromRgbF(0.02f, 0.15f, 0.13f); }
QColor inkOnAmber() { return QColor::fromRgbF(0.24f, 0.13f, 0.01f); }

QList<QColor> brandGradient() { return {indigo(), violet()}; }
QList<QColor> safeGradient() { return {aqua(), sky()}; }

QColor systemGreen(bool dark) { return dark ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41); }
QColor systemRed(bool dark) { return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); }
QColor systemOrange(bool dark) { return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00); }

}  // namespace tavelin::TavelinTheme

namespace tavelin {

namespace {

// QML gets a gradient as a list of variants, one wrapped colour per stop. The order must survive,
// since the position is the stop: safeGradient arrives as aqua, then sky.
QVariantList toVariantList(const QList<QColor>& colors)
{
    QVariantList list;
    for (const QColor& color : colors)
        list.append(color);
    return list;
}

}  // namespace

QVariantList TavelinThemeObject::brandGradient() const { return toVariantList(TavelinTheme::brandGradient()); }
QVariantList TavelinThemeObject::safeGradient() const { return toVariantList(TavelinTheme::safeGradient()); }

}  // namespace tavelin
