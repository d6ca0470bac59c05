#include "tests/support/KeyFrameWriter.h"

#include "vorlan/Storage.h"
#include "vorlan/records/MediaElement.h"

namespace vorlan::testing {

uint64_t KeyFrameWriter::write(const DateTime& when, uint32_t mask, PagePosition& indexed) {
    MediaElement frame;
    frame.setMediaType(0);
    frame.setKeyGroup(_keyGroup++);
    frame.setSequence(0);
    frame.setMask(BitMask32(mask));
    frame.setDateTime(when);
    frame.setData(_payload.data());
    frame.setDataSize(static_cast<uint32_t>(_payload.size()));
    PagePosition at;
    _storage.writeMedia(at, frame);
    _storage.writeTimeline(indexed, frame, at);
    return frame.mediaID();
}

}  // namespace vorlan::testing
