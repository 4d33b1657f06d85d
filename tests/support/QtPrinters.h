#pragma once
// Readable Qt values in GoogleTest failure messages (included into every test file by the build).
#include <QString>
#include <QStringList>
#include <QByteArray>
#include <QDateTime>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << ']';
}
inline void PrintTo(const QDateTime& d, std::ostream* os) { *os << d.toUTC().toString(Qt::ISODateWithMs).toStdString(); }
