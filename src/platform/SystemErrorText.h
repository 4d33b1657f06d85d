#pragma once

#include <QString>

namespace tavelin {

// German sentence for a system error number, so no English strerror text reaches the interface.
QString systemErrorText(int errorNumber);

}  // namespace tavelin
