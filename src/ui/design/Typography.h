#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The text styles in pixel sizes (one device-independent pixel per point) and the two bundled faces.
// Screens set font.pixelSize from here; a weight named on top of a style wins.
class Typography : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(QString roundedFamily READ roundedFamily CONSTANT)
    Q_PROPERTY(int largeTitle READ largeTitle CONSTANT)
    Q_PROPERTY(int title READ title CONSTANT)
    Q_PROPERTY(int title2 READ title2 CONSTANT)
    Q_PROPERTY(int title3 READ title3 CONSTANT)
    Q_PROPERTY(int headline READ headline CONSTANT)
    Q_PROPERTY(int body READ body CONSTANT)
    Q_PROPERTY(int callout READ callout CONSTANT)
    Q_PROPERTY(int subheadline READ subheadline CONSTANT)
    Q_PROPERTY(int footnote READ footnote CONSTANT)
    Q_PROPERTY(int caption READ caption CONSTANT)
    Q_PROPERTY(int caption2 READ caption2 CONSTANT)

public:
    using QObject::QObject;
    // Noto Sans: every digit has the same advance, so counts never jitter.
    static QString family() { return QStringLiteral("Noto Sans"); }
    // Quicksand for the product name and large rounded headlines (its digits are proportional).
    static QString roundedFamily() { return QStringLiteral("Quicksand"); }
    static int largeTitle() { return 26; }
    static int title() { return 22; }
    static int title2() { return 17; }
    static int title3() { return 15; }
    static int headline() { return 13; }  // bold
    static int body() { return 13; }
    static int callout() { return 12; }
    static int subheadline() { return 11; }
    static int footnote() { return 10; }
    static int caption() { return 10; }
    static int caption2() { return 10; }

    // Eyebrow captions are written in capitals, German rules (ß stays a word's letter: "SS").
    Q_INVOKABLE static QString upperCase(const QString& text);
};

}  // namespace tavelin
