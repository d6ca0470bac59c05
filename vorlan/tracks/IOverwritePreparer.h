// Decides, when the storage drops its oldest recording, which media page becomes the media
// track's first page and which media pages before it are freed. The media track cross-checks
// the answer against the timeline.
#pragma once

#include <cstdint>

namespace vorlan {

class FreePageIntervalList;
class Storage;

class IOverwritePreparer {
public:
    virtual ~IOverwritePreparer() = default;

    // `storage` is not owned; `parameter` is the storage's number 1000, which no preparer here uses.
    virtual void attach(Storage* storage, uint32_t parameter) = 0;
    virtual void detach() = 0;
    // Called by the media track just before it appends a page.
    virtual void pageAppended() = 0;
    // Not called by the tracks; kept for preparers that plan ahead.
    virtual int32_t plan(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth) = 0;
    // The page that becomes the media track's first page once every media record with an ID below
    // `before` is gone (0: none), adding the media pages to free to `toFree`.
    virtual uint32_t complete(uint64_t before, FreePageIntervalList& toFree) = 0;
};

}  // namespace vorlan
