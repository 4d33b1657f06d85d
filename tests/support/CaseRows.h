#pragma once

// Case tables keyed by an enumeration's value. A test that checks every value of a closed set
// (allPhotoDecisions and its kin) looks each value's row up by the value, never by position: a
// value added to the enumeration without its row then fails naming that value, where a table
// indexed by position would read past its end and show whatever lay there.

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>
#include <type_traits>

namespace tavelin::test {

// The row of `rows` whose `key` is `value`, or null when the table has none.
template <typename Rows, typename Key, typename Value>
auto rowFor(const Rows& rows, Key key, const Value& value)
    -> const std::remove_reference_t<decltype(*std::begin(rows))>*
{
    const auto found = std::find_if(std::begin(rows), std::end(rows),
                                    [&](const auto& row) { return std::invoke(key, row) == value; });
    return found == std::end(rows) ? nullptr : &*found;
}

// The raw names (toRaw) of the values of `values` that no row of `rows` covers, in list order.
template <typename Values, typename Rows, typename Key>
QStringList valuesWithoutRow(const Values& values, const Rows& rows, Key key)
{
    QStringList missing;
    for (const auto& value : values)
        if (!rowFor(rows, key, value))
            missing.append(toRaw(value));
    return missing;
}

}  // namespace tavelin::test
