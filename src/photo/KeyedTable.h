#pragma once

// Tables keyed by the values of a closed value list (allPhotoDecisions and its kin): each row names
// the value it belongs to, and the build checks that every value of the list has exactly one row
// and that no row names a value outside the list. An array merely sized by the list would compile
// with a row left out and show it as an empty one (a button without a name, or the first value's
// row twice); here the build stops instead, and the compiler's message names the value: it is
// the first argument of RowsNamingValue in the failed instantiation, the number of rows found the
// second.

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace tavelin {

template <auto Value, std::size_t Rows>
struct RowsNamingValue {
    static_assert(Rows == 1, "a table keyed by a value list has exactly one row for each value of the list, and "
                             "none for another value: RowsNamingValue<value, rows found> names the value");
    static constexpr bool ok = true;
};

namespace keyed_detail {

// A row's value: the row itself in a plain list of values, else its first member (a pair, or a
// struct whose first member is its value).
template <typename Value, typename Row>
constexpr Value valueOf(const Row& row)
{
    if constexpr (std::is_same_v<Row, Value>) {
        return row;
    } else if constexpr (requires { row.first; }) {
        return row.first;
    } else {
        return row.value;
    }
}

template <typename Value, typename Rows>
constexpr std::size_t rowsNaming(const Rows& rows, Value value)
{
    std::size_t count = 0;
    for (const auto& row : rows)
        if (valueOf<Value>(row) == value)
            ++count;
    return count;
}

template <const auto& List, const auto& Table, std::size_t... I, std::size_t... J>
constexpr bool everyValueOnce(std::index_sequence<I...>, std::index_sequence<J...>)
{
    using Value = typename std::decay_t<decltype(List)>::value_type;
    return (RowsNamingValue<List[I], rowsNaming(Table, List[I])>::ok && ... && true)
           && (RowsNamingValue<valueOf<Value>(Table[J]), (rowsNaming(List, valueOf<Value>(Table[J])) ? 1u : 0u)>::ok
               && ... && true);
}

}  // namespace keyed_detail

// For a constexpr table (std::array) whose rows are values, pairs led by a value, or structs whose
// member `value` is one: true when each value of List has exactly one row and every row a value of
// List; otherwise the build stops naming the value. Use as static_assert(hasOneRowPerValue<list, table>()).
template <const auto& List, const auto& Table>
constexpr bool hasOneRowPerValue()
{
    return keyed_detail::everyValueOnce<List, Table>(
        std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(List)>>>{},
        std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Table)>>>{});
}

// A table of rows built at run time (texts, colours) keyed the same way: every row is written as
// row<value>({...}), and table(...) checks the values at compile time and returns the rows in the
// list's order.
//
//     using Rows = KeyedTable<allPhotoDecisions, DecisionTerm>;
//     static const auto terms = Rows::table(Rows::row<PhotoDecision::keep>({...}), ...);
//     terms[Rows::indexOf(PhotoDecision::keep)]
template <const auto& List, typename Row>
struct KeyedTable {
    using Value = typename std::decay_t<decltype(List)>::value_type;
    static constexpr std::size_t size = std::tuple_size_v<std::decay_t<decltype(List)>>;

    template <Value V>
    struct Keyed {
        Row row;
    };

    template <Value V>
    static Keyed<V> row(Row row)
    {
        return {std::move(row)};
    }

    // The value's place in the list, or size for a value outside it.
    static constexpr std::size_t indexOf(Value value)
    {
        for (std::size_t i = 0; i < size; ++i)
            if (List[i] == value)
                return i;
        return size;
    }

    template <Value... Keys>
    static std::array<Row, size> table(Keyed<Keys>... rows)
    {
        static_assert(checked<Keys...>(std::make_index_sequence<size>{}));
        std::array<Row, size> result{};
        ((result[indexOf(Keys)] = std::move(rows.row)), ...);
        return result;
    }

private:
    template <Value V, Value... Keys>
    static constexpr std::size_t rowsNaming()
    {
        return ((Keys == V ? 1u : 0u) + ... + 0u);
    }

    template <Value... Keys, std::size_t... I>
    static constexpr bool checked(std::index_sequence<I...>)
    {
        return (RowsNamingValue<List[I], rowsNaming<List[I], Keys...>()>::ok && ... && true)
               && (RowsNamingValue<Keys, (indexOf(Keys) < size ? 1u : 0u)>::ok && ... && true);
    }
};

}  // namespace tavelin
