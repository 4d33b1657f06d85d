#include "execution/trash/TrashStepHook.h"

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
    if (const Hook& hook = installedHook())
        hook(step, entry);
}

void setHookForTesting(Hook hook)
{
    installedHook() = std::move(hook);
}

}  // namespace tavelin::TrashSteps
