/*
 * Upper-cases with a fixed German locale, whatever the system's language is.
 */
#include "ui/design/Typography.h"

#include <QLocale>

namespace tavelin {

QString Typography::upperCase(const QString& text)
{
    return QLocale(QLocale::German, QLocale::Germany).toUpper(text);
}

}  // namespace tavelin
