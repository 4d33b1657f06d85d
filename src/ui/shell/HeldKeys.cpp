#include "ui/shell/HeldKeys.h"

namespace tavelin {

// A held key repeats, and a repeat reaches us as its key's release and press, one right after the
// other at one server time. Qt marks such a pair (isAutoRepeat) when it finds the press already
// queued behind the release; a pair that arrives split reaches us unmarked, both at that time.
// So a press counts as a repeat when its key is still down here, or when it follows the release of
// the same key, the pair marked or at the release's very time.
//
// Qt's mark on a press is never taken on its own: under X11 a press carries the mark of the release
// before it, and the plugin keeps that mark until another key or a release comes. A key held until
// another window took the focus and let go there leaves the mark of its last repeat behind, and the
// next press of it here, a new one at a new time, comes marked as a repeat.
//
// The pair comes a repeat delay after the key went down, at least a millisecond however early the
// keyboard repeats; a press and release within one millisecond is a synthetic click, and its twin
// right after is a second click. A release whose press was never seen (the key went down while
// another window had the focus) belongs to a key down for longer than that: its pair is a repeat.
// Only key events of the window system carry that server time: events made inside the application
// (by a test, say) carry the application's own clock, on which a quick release and press may share
// a millisecond by chance, so they are paired only when both are marked.
bool HeldKeys::press(const Event& event)
{
    const auto held = m_held.constFind(event.key);
    std::optional<quint64> downSince;
    if (held != m_held.cend() && !held->beforeFocusChange) {
        downSince = held->since;
    } else if (m_lastRelease && m_lastRelease->key == event.key) {
        const bool markedPair = m_lastRelease->marked && event.marked;
        const bool serverPair = event.fromWindowSystem && m_lastRelease->at == event.timestamp
                                && (!m_lastRelease->downSince || *m_lastRelease->downSince < event.timestamp);
        if (markedPair || serverPair)
            downSince = m_lastRelease->downSince.value_or(0);
    }
    m_lastRelease.reset();
    m_held.insert(event.key, Down{downSince.value_or(event.timestamp), false});
    return downSince.has_value();
}

void HeldKeys::release(const Event& event)
{
    const auto held = m_held.constFind(event.key);
    std::optional<quint64> downSince;
    if (held != m_held.cend())
        downSince = held->since;
    m_lastRelease = Release{event.key, event.timestamp, event.marked, downSince};
    m_held.remove(event.key);
}

void HeldKeys::focusChanged()
{
    for (Down& down : m_held)
        down.beforeFocusChange = true;
}

}  // namespace tavelin
