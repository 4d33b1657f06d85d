#pragma once

#include <QString>

namespace tavelin {

// Byte counts as the interface writes them, in German: decimal units (1 KB = 1000 bytes), at most
// three significant digits, a decimal comma, trailing zeros dropped: "512 Byte", "1,5 KB", "2 GB",
// "1,1 GB", "1,07 GB", "12,3 GB", "120 GB".
namespace ByteFormatter {

QString fileBytes(qint64 bytes);

}  // namespace ByteFormatter
}  // namespace tavelin
