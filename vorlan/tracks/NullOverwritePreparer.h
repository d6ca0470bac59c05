// A preparer that prepares nothing: complete answers 0, so the media track's cross-check with the
// timeline fails whenever the timeline still names a media page.
#pragma once

#include "vorlan/tracks/IOverwritePreparer.h"

namespace vorlan {

class NullOverwritePreparer : public IOverwritePreparer {
public:
    void attach(Storage*, uint32_t) override {}
    void detach() override {}
    void pageAppended() override {}
    int32_t plan(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    uint32_t complete(uint64_t, FreePageIntervalList&) override { return 0; }
};

}  // namespace vorlan
