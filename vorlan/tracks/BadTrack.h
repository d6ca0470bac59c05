// The bad track ("BAD" and a zero byte): one page of 4-byte bad-page records. Nothing in this
// system adds records to it; a storage that carries such a page is only checked when it opens,
// since a full page could take no further record.
#pragma once

#include <cstdint>

#include "vorlan/tracks/Track.h"

namespace vorlan {

class BadTrack : public Track {
public:
    static constexpr uint32_t RecordSize = 4;

    PageType type() const override { return PageType::Bad; }
    uint32_t itemSize() const override { return RecordSize; }

    // Track::init; raises VorlanException BadPageFull when the page cannot take one more record.
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;

    bool hasPage() const { return _hasPage; }

private:
    bool _hasPage = false;
};

}  // namespace vorlan
