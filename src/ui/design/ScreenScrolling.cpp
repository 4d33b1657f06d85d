/*
 * Computes vertical scroll offsets as plain arithmetic and applies them to Qt Quick items.
 * Revealing an item reads the flickable's geometry, maps the item into its content and returns an
 * offset, which the caller has to set. Restoring a list writes the offset itself, after a forced
 * layout.
 */
#include "ui/design/ScreenScrolling.h"

#include <algorithm>

namespace tavelin::ScreenScrolling {

qreal revealedContentY(qreal contentY, qreal viewHeight, qreal contentHeight, qreal itemTop, qreal itemHeight,
                       qreal margin)
{
    // Held at 0 or more, so the bounds of the final clamp never cross when the content is shorter
    // than the view.
    const qreal maxY = std::max<qreal>(0, contentHeight - viewHeight);
    // The margin shrinks when control and margins together would not fit the view.
    const qreal room = std::max<qreal>(0, std::min(margin, (viewHeight - itemHeight) / 2));
    const qreal top = itemTop - room;
    // With offset 0, view 100, margin 10 and an item at 150 of height 20, bottom is 180 and the
    // offset becomes 80.
    const qreal bottom = itemTop + itemHeight + room;
    qreal y = contentY;
    if (bottom - top > viewHeight || top < contentY)
        y = top;
    else if (bottom > contentY + viewHeight)
        y = bottom - viewHeight;
    return std::clamp<qreal>(y, 0, maxY);
}

qreal keptContentY(qreal keptY, qreal viewHeight, qreal originY, qreal contentHeight, qreal topMargin,
                   qreal bottomMargin)
{
    const qreal top = originY - topMargin;
    // The max keeps bottom from falling below top, as std::clamp requires ordered bounds.
    const qreal bottom = std::max(top, originY + contentHeight + bottomMargin - viewHeight);
    return std::clamp(keptY, top, bottom);
}

}  // namespace tavelin::ScreenScrolling

namespace tavelin {

qreal ScreenScrollingObject::contentYRevealing(QQuickItem* flickable, QQuickItem* item, qreal margin) const
{
    if (!flickable)
        return 0;
    const qreal contentY = flickable->property("contentY").toReal();
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    if (!item || !content || !content->isAncestorOf(item))
        return contentY;
    // Mapping to the content item instead of the flickable gives a position independent of the
    // current scroll offset.
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    return ScreenScrolling::revealedContentY(contentY, flickable->height(),
                                             flickable->property("contentHeight").toReal(), top, item->height(),
                                             margin);
}

}  // namespace tavelin

namespace tavelin {

void ScreenScrollingObject::restoreContentY(QQuickItem* list, qreal keptY) const
{
    if (!list)
        return;
    // The rows are laid out on the next polish; the new content's extent is needed now.
    QMetaObject::invokeMethod(list, "forceLayout");
    const auto real = [list](const char* name) { return list->property(name).toReal(); };
    list->setProperty("contentY", ScreenScrolling::keptContentY(keptY, list->height(), real("originY"),
                                                                 real("contentHeight"), real("topMargin"),
                                                                 real("bottomMargin")));
}

}  // namespace tavelin
