#include "ui/shell/HeldKeys.h"

namespace tavelin {

// A held key repeats. Qt marks the repeats (isAutoRepeat), but under X11 it can only do so when
// the server's release/press pair of a repeat is already queued together: a pair that arrives
// split reaches us as a plain release and a plain press, both with the same server time. So a
// press counts as a repeat too when its key is still down here, or when it follows the release of
// the same key at that release's very time. The pair comes a repeat delay after the key went down,
// at least a millisecond however early the keyboard repeats; a press and release within one
// millisecond is a synthetic click, and its twin right after is a second click. A release whose
// press was never seen (the key went down while another window had the focus, or before a focus
// change made its state doubtful) belongs to a key down for longer than that: its pair is a repeat.
// Only key events of the window system carry that server time: events made inside the application
// (by a test, say) carry the application's own clock, on which a quick release and press may share
// a millisecond by chance, so they are never paired.
bool HeldKeys::press(int key, quint64 timestamp, bool fromWindowSystem)
{
    const auto held = m_held.constFind(key);
    std::optional<quint64> downSince;
    if (held != m_held.cend() && !held->doubted)
        downSince = held->since;
    else if (fromWindowSystem && m_lastRelease && m_lastRelease->key == key && m_lastRelease->at == timestamp
             && (!m_lastRelease->downSince || *m_lastRelease->downSince < timestamp))
        downSince = m_lastRelease->downSince.value_or(0);
    m_lastRelease.reset();
    m_held.insert(key, Down{downSince.value_or(timestamp), false});
    return downSince.has_value();
}

void HeldKeys::release(int key, quint64 timestamp)
{
    const auto held = m_held.constFind(key);
    std::optional<quint64> downSince;
    if (held != m_held.cend())
        downSince = held->since;
    m_lastRelease = Release{key, timestamp, downSince};
    m_held.remove(key);
}

void HeldKeys::doubt()
{
    for (Down& down : m_held)
        down.doubted = true;
}

}  // namespace tavelin
