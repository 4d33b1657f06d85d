#pragma once

#include "ui/design/DesktopSettings.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tavelin {

// Light or dark, and the semantic colours that follow it. One object for the whole process, so
// both windows and every engine agree; tests and the screenshot tour force a side with the override.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor materialRegular READ materialRegular NOTIFY changed)
    Q_PROPERTY(QColor materialUltraThin READ materialUltraThin NOTIFY changed)
    Q_PROPERTY(QColor chrome READ chrome NOTIFY changed)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)

public:
    struct Colors {
        QColor primary, secondary, tertiary, materialRegular, materialUltraThin;
        // Opaque: the window's own bars (the menu bar and its menus), the backdrop's top colour.
        QColor chrome;
        // Opaque: the backdrop's bottom colour.
        QColor backdropBottom;
        // The ring of the control the keyboard is on: the brand's indigo, lighter in dark, where
        // the plain indigo stays under 3:1 against the surfaces.
        QColor focusRing;
    };
    static Colors colorsFor(bool dark);

    // Reads the portal's color-scheme (and follows it) through `settings`, else the palette.
    explicit Appearance(DesktopSettings* settings, QObject* parent = nullptr);

    static Appearance* instance();
    static Appearance* create(QQmlEngine*, QJSEngine*);

    void setDarkOverride(std::optional<bool> dark);

    bool dark() const { return m_dark; }
    QColor primary() const { return colorsFor(m_dark).primary; }
    QColor secondary() const { return colorsFor(m_dark).secondary; }
    QColor tertiary() const { return colorsFor(m_dark).tertiary; }
    QColor materialRegular() const { return colorsFor(m_dark).materialRegular; }
    QColor materialUltraThin() const { return colorsFor(m_dark).materialUltraThin; }
    QColor chrome() const { return colorsFor(m_dark).chrome; }
    QColor focusRing() const { return colorsFor(m_dark).focusRing; }

    // A colour with its alpha multiplied by `opacity` ("primary at 0.13").
    Q_INVOKABLE static QColor faded(const QColor& color, double opacity);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QPointer<DesktopSettings> m_settings;
    std::optional<uint> m_portalScheme;
    std::optional<bool> m_override;
    bool m_dark = false;
};

}  // namespace tavelin
