#include "app/StorageEstimate.h"

#include <algorithm>
#include <cmath>

#include "app/FrameTrailer.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan {

namespace {

// The super block's area before the first page.
constexpr uint64_t SuperBlockArea = 4096;
// The recording table's page: a conversion is one recording, so one page holds its entries.
constexpr uint64_t RecordingTablePages = 1;

uint64_t pagesFor(double bytes, uint32_t pageSize) {
    const double usable = pageSize > PageLayout::HeaderSize ? pageSize - PageLayout::HeaderSize : 1;
    return static_cast<uint64_t>(std::ceil(bytes / usable));
}

}  // namespace

uint64_t StorageEstimate::bytesNeeded(double seconds, int64_t frames, int64_t bitsPerSecond,
                                      uint32_t pageSize) {
    if (!(seconds > 0)) seconds = 0;
    frames = std::max<int64_t>(frames, 0);
    const double pictures = seconds * static_cast<double>(bitsPerSecond) / 8;
    const double frameRecords = static_cast<double>(frames) *
                                (MediaElement::HeaderSize + static_cast<double>(FrameTrailer::ConverterSize));
    const double timeRecords = static_cast<double>(frames) * TimelineElement::Size;
    // Every track starts with a page of its own, used or not.
    const uint64_t pages = std::max<uint64_t>(1, pagesFor(pictures + frameRecords, pageSize)) +
                           std::max<uint64_t>(1, pagesFor(timeRecords, pageSize)) + RecordingTablePages;
    return SuperBlockArea + pages * pageSize;
}

int64_t StorageEstimate::framesFitting(uint64_t bytes, double seconds, int64_t frames, int64_t bitsPerSecond,
                                       uint32_t pageSize) {
    if (frames <= 0) return 0;
    const double perFrame = seconds > 0 ? seconds / static_cast<double>(frames) : 0;
    int64_t low = 0;
    int64_t high = frames;
    // The largest count whose estimate still fits: the estimate grows with the count.
    while (low < high) {
        const int64_t middle = low + (high - low + 1) / 2;
        if (bytesNeeded(perFrame * static_cast<double>(middle), middle, bitsPerSecond, pageSize) <= bytes) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

}  // namespace vorlan
