/*
 * Passes each step to one process-wide hook, which HookForTesting swaps in and out.
 */
#include "execution/trash/TrashStepHook.h"

#include <utility>

namespace tavelin::TrashSteps {
namespace {

Hook& installedHook()
{
    static Hook hook;
    return hook;
}

}  // namespace

void reached(const char* step, const TrashEntry& entry)
{
    // Empty unless a test installed one; calling an empty std::function would throw.
    if (const Hook& hook = installedHook())
        hook(step, entry);
}

HookForTesting::HookForTesting(Hook hook) : m_previous(std::exchange(installedHook(), std::move(hook))) {}

HookForTesting::~HookForTesting()
{
    // Nested hooks must end in reverse order, or an ended one is reinstalled.
    installedHook() = std::move(m_previous);
}

}  // namespace tavelin::TrashSteps
