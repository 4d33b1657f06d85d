#pragma once

#include "ui/design/StudioSurface.h"

#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The face of one photo card of the welcome artwork: the surface's fill with a soft light disc
// towards the top-trailing corner and a shade disc towards the bottom-leading one. Both discs are
// larger than the card where they sit and are cut to its rounded outline: nothing of them falls on
// what lies around the artwork.
// The base is named with its namespace so QML's type information sees a StudioSurface (an item).
class PhotoArtFace : public tavelin::StudioSurface {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PhotoArtFace(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace tavelin
