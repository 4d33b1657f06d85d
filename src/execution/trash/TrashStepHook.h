#pragma once

// Named steps of the trash transaction, after each journal record and each file operation that a
// crash could interrupt. Tests install a hook to stop a child process exactly there (kill -9) and
// check that the next prepare, commit, reload or defer finishes the work with nothing lost.

#include <functional>

namespace tavelin {

struct TrashEntry;

namespace TrashSteps {

using Hook = std::function<void(const char* step, const TrashEntry& entry)>;

void reached(const char* step, const TrashEntry& entry);
void setHookForTesting(Hook hook);

}  // namespace TrashSteps
}  // namespace tavelin
