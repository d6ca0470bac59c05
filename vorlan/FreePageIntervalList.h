// The pages that one operation gives up (a track cut, a track deletion, a repair), gathered as
// inclusive intervals in the order they were first met; the transaction that performs the
// operation turns each interval into one free page journal record.
//
// Page numbers come from chains read off the device, so nothing outside 1..page count is taken,
// and a page already listed is never listed twice: freeing it twice would let the allocator hand
// it out twice. Built and read by the storage's writer thread for one operation; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/records/FreePageListItem.h"

namespace vorlan {

class FreePageIntervalList {
public:
    using const_iterator = std::vector<FreePageListItem>::const_iterator;

    // `pageCount`: the storage's page count, the highest page number that may be added.
    explicit FreePageIntervalList(uint32_t pageCount) : _pageCount(pageCount) {}

    // Nothing changes for page 0, last < first, a page beyond the page count, or an interval that
    // overlaps a listed one. Otherwise one entry that the interval touches grows to cover it
    // (the one it ends just before, else the one it starts just after; the two are not merged
    // with each other), or the interval is appended. True when the pages were added.
    bool add(uint32_t first, uint32_t last);
    bool add(uint32_t page) { return add(page, page); }

    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }

    // Pages covered by all entries.
    uint32_t total() const { return _total; }
    uint32_t pageCount() const { return _pageCount; }
    // Set by every add that added pages.
    bool isChanged() const { return _changed; }
    void setChanged(bool changed) { _changed = changed; }

private:
    std::vector<FreePageListItem> _items;
    uint32_t _total = 0;
    uint32_t _pageCount;
    bool _changed = false;
};

}  // namespace vorlan
