#pragma once

// Which keys are down as far as the application's key events show, so that a held key's repeats
// can be told from new presses. The application keeps one (KeyPressFilter's), for every window.

#include <QHash>
#include <QtGlobal>

#include <optional>

namespace tavelin {

class HeldKeys {
public:
    // Notes a press of `key` at `timestamp` (milliseconds of the event) and answers whether it
    // repeats a key that is still held (see HeldKeys.cpp). `fromWindowSystem`: the event came from
    // the window system (it names a scan code), not from inside the application.
    bool press(int key, quint64 timestamp, bool fromWindowSystem);
    void release(int key, quint64 timestamp);
    // A window focus change. A key down before it may still be down (its repeats then come to the
    // window that has the focus now) or may have been released while another window had the focus,
    // unseen here. So it stays held, but only its repeats, marked or paired with a release, count
    // as repeats now: a plain press of it is a new one.
    void doubt();
    bool isHeld(int key) const { return m_held.contains(key); }

private:
    struct Down {
        quint64 since;
        // Held across a focus change: its release may have gone unseen.
        bool doubted;
    };
    QHash<int, Down> m_held;
    // The last key event, when it was a release: its key, its time and the time the key went down,
    // none when its press was never seen (it went down before the application saw any key of it).
    struct Release {
        int key;
        quint64 at;
        std::optional<quint64> downSince;
    };
    std::optional<Release> m_lastRelease;
};

}  // namespace tavelin
