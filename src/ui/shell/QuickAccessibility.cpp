#include "ui/shell/QuickAccessibility.h"

#include <QAccessible>
#include <QQuickItem>

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace tavelin {

QString withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;  // "&&" is a written "&"; "&D" shows D
        plain.append(text[i]);
    }
    return plain;
}

namespace {

bool showsMnemonic(const QQuickItem* item)
{
    if (item->inherits("QQuickMenuBarItem") || item->inherits("QQuickMenuItem"))
        return true;
    return item->inherits("QQuickPopupItem") && item->parent() && item->parent()->inherits("QQuickMenu");
}

// Qt Quick's own interface, with a disabled item reported as disabled and not focusable.
class AccessibleItem : public QAccessibleQuickItem {
public:
    explicit AccessibleItem(QQuickItem* item) : QAccessibleQuickItem(item)
    {
        // Tell listeners (the AT-SPI bridge keeps states) when the item becomes enabled or disabled.
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    // A menu's title and its items are written with their mnemonic ("&Datei"): the screen shows
    // "Datei" with the D underlined, and a screen reader reads that name, without the sign.
    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleQuickItem::text(t);
        return t == QAccessible::Name && showsMnemonic(item()) ? withoutMnemonic(text) : text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
};

// Asked before Qt Quick's own factory (the one installed last is asked first), for the same
// items: those that take part in accessibility at all.
QAccessibleInterface* quickItemFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QQuickItem"))
        return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new AccessibleItem(item);
}

}  // namespace

void installQuickAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&quickItemFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace tavelin
