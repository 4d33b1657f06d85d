#pragma once

#include <QString>
#include <QStringList>

namespace tavelin {

// The one name order of the application, the one a photographer knows from a file manager:
// numeric runs compare by value (IMG_2 before IMG_10), case is ignored, and ties are broken
// by plain code-unit order so the order is total and the same on every run. Under a C or POSIX
// locale (a bare container, a cron job) it collates as de_DE: QCollator ignores numeric mode
// there and would put IMG_10 before IMG_2.
namespace FinderOrder {

// <0, 0 or >0. Thread-safe: every thread gets its own collator.
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) { return compare(a, b) < 0; }

// Stable sort of a list of texts in this order.
void sort(QStringList& names);

}  // namespace FinderOrder
}  // namespace tavelin
