// Puts the rest of a spilled record's payload at the start of a freshly created page. The rest is
// not a record of that page: the page's first record starts after it, and its item count stays
// 0 until the next record arrives.
#pragma once

#include <cstdint>

#include "vorlan/pager/IPageInitializer.h"

namespace vorlan {

class IRecordable;

class OverflowRemainingWriter : public IPageInitializer {
public:
    // `record` must outlive the writer.
    OverflowRemainingWriter(const IRecordable& record, uint32_t from, uint32_t length)
        : _record(record), _from(from), _length(length) {}

    void run(Page& page) override;

private:
    const IRecordable& _record;
    uint32_t _from;
    uint32_t _length;
};

}  // namespace vorlan
