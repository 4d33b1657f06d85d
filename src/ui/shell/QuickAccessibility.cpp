#include "ui/shell/QuickAccessibility.h"

#include <QAccessible>
#include <QQuickItem>

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace tavelin {

namespace {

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
