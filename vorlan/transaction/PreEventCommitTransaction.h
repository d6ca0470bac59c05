// Makes kept pre-event pages part of the permanent recording when the timeline that indexes their
// frames reaches the device: the pages still listed as free are taken from the free pages, the
// track list names the chain's end (and its start, for a chain it did not know), and the page
// being written, which that end is, is written.
#pragma once

#include <cstdint>
#include <vector>

#include "vorlan/transaction/Transaction.h"

namespace vorlan {

class Page;

class PreEventCommitTransaction : public Transaction {
public:
    // `extract`: the pages to take from the free pages; `last`: the chain's last page (its
    // number and stamp name the track list's end); `first`: the chain's first page, named as the
    // start when the track list has no pre-event entry; `current`: the page being written, or
    // null.
    PreEventCommitTransaction(Storage& storage, const std::vector<uint32_t>& extract, uint32_t lastPage,
                              uint32_t lastChecksum, uint32_t firstPage, uint32_t firstChecksum, Page* current);
};

}  // namespace vorlan
