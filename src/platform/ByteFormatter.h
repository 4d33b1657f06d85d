#pragma once

#include <QString>

namespace tavelin {

// Byte counts as the interface writes them, in German: decimal units (1 KB = 1000 bytes), at most
// three significant digits, a decimal comma, trailing zeros dropped: "512 Byte", "1,5 KB", "2 GB",
// "1,1 GB", "1,07 GB", "12,3 GB", "120 GB".
namespace ByteFormatter {

QString fileBytes(qint64 bytes);

// The screens' byte texts: the same rounding as fileBytes, but only KB, MB, GB and TB. A file with
// content never reads 0: a non-zero amount below 1 KB is "1 KB"; 0 (and a negative amount, which no
// producer delivers) is "0 KB"; 1000 TB and more stay in TB without decimals.
QString fileSize(qint64 bytes);

}  // namespace ByteFormatter
}  // namespace tavelin
