#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tavelin::ScreenScrolling {

// The vertical content offset of a scrolling screen that shows a control lying at
// [itemTop, itemTop + itemHeight] of the content, with `margin` of room above and below it where
// the view has that room. A control already shown whole (with its margin) keeps the offset, so
// the screen never jumps under a person who is reading it; otherwise the offset moves as little as
// needed. A control taller than the view shows its top. The result stays within the content.
qreal revealedContentY(qreal contentY, qreal viewHeight, qreal contentHeight, qreal itemTop, qreal itemHeight,
                       qreal margin);

// The offset a list returns to after its rows were replaced: the offset it had (`keptY`), held
// within its new content, whose first row starts at `originY` below `topMargin` of room and whose
// end with `bottomMargin` lies at the view's bottom at the most. Content shorter than the view
// shows its top.
qreal keptContentY(qreal keptY, qreal viewHeight, qreal originY, qreal contentHeight, qreal topMargin,
                   qreal bottomMargin);

}  // namespace tavelin::ScreenScrolling

namespace tavelin {

// QML's view of the rule, used by the ScreenScroller component.
class ScreenScrollingObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ScreenScrolling)
    QML_SINGLETON

public:
    using QObject::QObject;
    // The offset of `flickable` that shows `item`; its current offset when `item` is not inside
    // its content (focus elsewhere, or none).
    Q_INVOKABLE qreal contentYRevealing(QQuickItem* flickable, QQuickItem* item, qreal margin) const;
    // Lays `list` (a ListView) out at once and puts it back at `keptY`, held within its new content.
    Q_INVOKABLE void restoreContentY(QQuickItem* list, qreal keptY) const;
};

}  // namespace tavelin
