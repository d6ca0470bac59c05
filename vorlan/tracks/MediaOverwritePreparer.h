// The preparer the file storage uses: it walks the media chain from its first page to the first
// page that holds a record with an ID at or above `before`; that page becomes the first page and
// the pages before it are freed. A page that holds only the spilled end of an older record (no
// record of its own) is freed with the older pages. When every page is older, all of them are
// freed and the answer is 0: no first page is left.
#pragma once

#include "vorlan/tracks/IOverwritePreparer.h"

namespace vorlan {

class MediaOverwritePreparer : public IOverwritePreparer {
public:
    void attach(Storage* storage, uint32_t) override { _storage = storage; }
    void detach() override { _storage = nullptr; }
    void pageAppended() override {}
    int32_t plan(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    uint32_t complete(uint64_t before, FreePageIntervalList& toFree) override;

private:
    Storage* _storage = nullptr;
};

}  // namespace vorlan
