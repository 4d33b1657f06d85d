#pragma once

// Which keys are down as far as the application's key events show, so that a held key's repeats
// can be told from new presses: each key filter of the application keeps its own.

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
    // A focus change: a key released while another window had the focus is never seen, so what was
    // held before counts as released.
    void forget();

private:
    // Keys down, each with the time it went down (repeats keep it).
    QHash<int, quint64> m_held;
    // The last key event, when it was a release: its key, its time and the time the key went down.
    struct Release {
        int key;
        quint64 at;
        quint64 downSince;
    };
    std::optional<Release> m_lastRelease;
};

}  // namespace tavelin
