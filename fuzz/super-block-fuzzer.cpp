// Decodes arbitrary bytes as the super block at the start of a device, through a real handle as
// an open does, then asks the block everything a storage asks of a loaded one. A block that
// claims to be valid must also hold up to the track list changes an open may make in memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/Exception.h"
#include "fuzz/ScratchFile.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/pager/SuperBlock.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile file(".kvf");
    std::vector<uint8_t> block(SuperBlock::Size, 0);
    std::copy_n(data, std::min<size_t>(size, block.size()), block.begin());
    file.write(block.data(), block.size());

    const int handle = ::open(file.path().c_str(), O_RDONLY);
    if (handle < 0) std::abort();
    try {
        SuperBlock superBlock;
        superBlock.load(handle, -1, 0, 512);
        const bool valid = superBlock.isValid();
        (void)superBlock.description();
        if (valid) {
            const uint32_t count = superBlock.trackCount();
            // A valid block never announces more tracks than it can hold.
            if (count > SuperBlock::MaxTrackCount) std::abort();
            for (uint32_t i = 0; i < count; ++i) (void)superBlock.item(i);
            for (const PageType* type : {&PageType::Timeline, &PageType::Media, &PageType::Event,
                                         &PageType::Journal, &PageType::Info}) {
                (void)superBlock.find(*type);
                (void)superBlock.lastPageNumber(*type);
            }
            (void)superBlock.pageOffset(superBlock.pageCount());
            superBlock.updateTrackLast(PageType::Log, 1, 7);
            superBlock.updateTrackFirst(PageType::Log, 1, 7);
            superBlock.removeTrack(PageType::Media);
            if (!superBlock.hasTrack(PageType::Log)) std::abort();
        }
    } catch (const Exception&) {
        // Refusing the bytes is an answer; anything else escapes and is a finding.
    }
    ::close(handle);
    return 0;
}
