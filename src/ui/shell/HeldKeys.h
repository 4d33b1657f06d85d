#pragma once

// Which keys are down as far as the application's key events show, so that a held key's repeats
// can be told from new presses. The application keeps one (KeyPressFilter's), for every window.

#include <QHash>
#include <QtGlobal>

#include <optional>

namespace tavelin {

class HeldKeys {
public:
    // One key event as it arrived: the key, its time (milliseconds of the event), whether Qt marked
    // it as a repeat, and whether it came from the window system (it names a scan code) rather than
    // from inside the application.
    struct Event {
        int key = 0;
        quint64 timestamp = 0;
        bool marked = false;
        bool fromWindowSystem = true;
    };

    // Notes a press and answers whether it repeats a key that is still held (see HeldKeys.cpp).
    bool press(const Event& event);
    void release(const Event& event);
    // The window focus changed. A key down before it may still be down (its repeats then come to
    // the window that has the focus now) or may have been released while another window had the
    // focus, unseen here. So it stays held where it went down, but only its repeats, paired with a
    // release, count as repeats now: a press of it on its own is a new one, whatever Qt marks.
    void focusChanged();
    bool isHeld(int key) const { return m_held.contains(key); }

private:
    struct Down {
        quint64 since;
        // Held across a focus change: its release may have gone unseen.
        bool beforeFocusChange;
    };
    QHash<int, Down> m_held;
    // The last key event, when it was a release: its key, its time, whether Qt marked it, and the
    // time the key went down, none when its press was never seen (it went down before the
    // application saw any key of it).
    struct Release {
        int key;
        quint64 at;
        bool marked;
        std::optional<quint64> downSince;
    };
    std::optional<Release> m_lastRelease;
};

}  // namespace tavelin
