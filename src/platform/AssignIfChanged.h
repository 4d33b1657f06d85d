#pragma once

#include <utility>

namespace tavelin {

// The one shape of a notifying setter: stores `value` in `field` and returns true only when it
// differs from what was there, so the caller emits its change signal only for a real change:
//
//     if (assignIfChanged(m_visible, visible))
//         emit visibleChanged();
//
// Equality is the value type's own `==` (a NaN never equals itself, so it always counts as a change).
template <typename T, typename V>
bool assignIfChanged(T& field, V&& value)
{
    if (field == value)
        return false;
    field = std::forward<V>(value);
    return true;
}

}  // namespace tavelin
