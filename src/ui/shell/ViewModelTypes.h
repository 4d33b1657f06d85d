#pragma once

// The view model's type in QML, for its enumerations (TavelinViewModel.Reviewing,
// TavelinViewModel.SafeCopy, …). The screens get the one view model as a property; QML never
// makes one.

#include "controller/TavelinViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

struct TavelinViewModelForeign {
    Q_GADGET
    QML_FOREIGN(tavelin::TavelinViewModel)
    QML_NAMED_ELEMENT(TavelinViewModel)
    QML_UNCREATABLE("The application makes the one view model.")
};

}  // namespace tavelin
