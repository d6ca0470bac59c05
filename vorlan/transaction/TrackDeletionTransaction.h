// The deletion of a whole chain: its pages go back to the free pages, then its entry leaves the
// track list. The interval list is read while the transaction is built and may go afterwards.
#pragma once

#include "vorlan/pager/PageType.h"
#include "vorlan/transaction/Transaction.h"

namespace vorlan {

class TrackDeletionTransaction : public Transaction {
public:
    TrackDeletionTransaction(Storage& storage, const FreePageIntervalList& intervals, const PageType& type);
};

}  // namespace vorlan
