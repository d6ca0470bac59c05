#include "vorlan/FreePageIntervalList.h"

#include <algorithm>

namespace vorlan {

bool FreePageIntervalList::add(uint32_t first, uint32_t last) {
    if (first == 0 || last == 0 || last < first || last > _pageCount) return false;
    const bool overlaps = std::any_of(_items.begin(), _items.end(), [&](const FreePageListItem& item) {
        return item.last() >= first && item.first() <= last;
    });
    if (overlaps) return false;

    // 64-bit so that last + 1 cannot wrap to 0 at the top page number.
    const uint64_t next = static_cast<uint64_t>(last) + 1;
    const uint64_t previous = static_cast<uint64_t>(first) - 1;
    auto startsAfter = std::find_if(_items.begin(), _items.end(),
                                    [&](const FreePageListItem& item) { return item.first() == next; });
    if (startsAfter != _items.end()) {
        startsAfter->setFirst(first);
    } else {
        auto endsBefore = std::find_if(_items.begin(), _items.end(),
                                       [&](const FreePageListItem& item) { return item.last() == previous; });
        if (endsBefore != _items.end()) {
            endsBefore->setLast(last);
        } else {
            _items.emplace_back(first, last);
        }
    }
    // Entries never overlap and all lie in 1..page count, so the total stays within 32 bits.
    _total += last - first + 1;
    _changed = true;
    return true;
}

}  // namespace vorlan
