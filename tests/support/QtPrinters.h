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

// Our enumerations by name in failure messages, where GoogleTest would print a scoped enumeration
// as its raw bytes: a value with a stored name (toRaw) as that name and its number ("delete (2)"),
// a QML mirror (Q_ENUM) by its key, and any other of our enumerations by its type's number at
// least. A value that is no case prints as "(no case)" with its number. The overloads are found
// through the enumeration's namespace (tavelin, or a class in it), so they reach every test that
// names such a value.
#include <QMetaEnum>
#include <concepts>
#include <type_traits>

namespace tavelin {
namespace test_printers {
template <typename E>
concept HasRawName = std::is_enum_v<E> && requires(E value)
{
    {
        toRaw(value)
        } -> std::convertible_to<QString>;
};
template <typename E>
concept IsQmlEnum = std::is_enum_v<E> && bool(QtPrivate::IsQEnumHelper<E>::Value);
}  // namespace test_printers

template <typename E>
requires test_printers::HasRawName<E>
void PrintTo(const E& value, std::ostream* os)
{
    const QString raw = toRaw(value);
    *os << (raw.isEmpty() ? std::string("(no case)") : raw.toStdString()) << " (" << static_cast<long long>(value)
        << ')';
}

template <typename E>
requires(test_printers::IsQmlEnum<E> && !test_printers::HasRawName<E>) void PrintTo(const E& value, std::ostream* os)
{
    const char* key = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    *os << (key ? key : "(no case)") << " (" << static_cast<long long>(value) << ')';
}

template <typename E>
requires(std::is_enum_v<E> && !test_printers::HasRawName<E> && !test_printers::IsQmlEnum<E>) void PrintTo(
    const E& value, std::ostream* os)
{
    *os << "case " << static_cast<long long>(value);
}
}  // namespace tavelin
