#pragma once

// Gives a test's trash entry the receipt of a move into the trash at `resultingURL`, filled in
// place. A TrashReceipt temporary moved into the entry's optional makes g++ 12 at -O2 take the
// receipt's own empty optional for read uninitialised (-Wmaybe-uninitialized); built in place
// there is nothing to move.

#include "execution/trash/TrashModel.h"

namespace tavelin::test {

inline void giveReceipt(TrashEntry& entry, const QString& resultingURL)
{
    TrashReceipt& receipt = entry.receipt.emplace();
    receipt.sourceURL = entry.sourceURL;
    receipt.resultingURL = resultingURL;
}

}  // namespace tavelin::test
