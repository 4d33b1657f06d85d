#pragma once

// Named steps of the trash transaction, after each journal record and each file operation that a
// crash could interrupt. Tests install a hook to stop a child process exactly there (kill -9), or to
// change the world at that moment, and check that the next prepare, commit, reload or defer finishes
// the work with nothing lost.

#include <functional>

namespace tavelin {

struct TrashEntry;

namespace TrashSteps {

using Hook = std::function<void(const char* step, const TrashEntry& entry)>;

void reached(const char* step, const TrashEntry& entry);

// A hook installed for as long as this object lives; the one installed before comes back when it
// ends. Whichever way its scope is left (a failed assertion returns from a test early, an exception
// unwinds it), the hook goes with the variables it refers to, so no later step calls into them.
class [[nodiscard]] HookForTesting {
public:
    explicit HookForTesting(Hook hook);
    ~HookForTesting();
    HookForTesting(const HookForTesting&) = delete;
    HookForTesting& operator=(const HookForTesting&) = delete;

private:
    Hook m_previous;
};

}  // namespace TrashSteps
}  // namespace tavelin
