#include "platform/FinderOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace tavelin::FinderOrder {

namespace {

QLocale collationLocale()
{
    // A C/POSIX locale makes QCollator ignore numeric mode (IMG_10 before IMG_2); photographers
    // on such a system still expect the German desktop order.
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C || system.name() == QLatin1String("C"))
        return QLocale(QLocale::German, QLocale::Germany);
    return system;
}

const QCollator& collator()
{
    thread_local const QCollator instance = [] {
        QCollator c(collationLocale());
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return instance;
}

}  // namespace

int compare(const QString& a, const QString& b)
{
    const int primary = collator().compare(a, b);
    if (primary != 0)
        return primary;
    return QString::compare(a, b, Qt::CaseSensitive);
}

void sort(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return less(a, b); });
}

}  // namespace tavelin::FinderOrder
