/*
 * Reads and checks the records of one page of a timeline, recording-table, media or pre-event
 * chain. Before decoding anything, it checks that the header's item size, count and offsets fit
 * the page. Then it decodes each record in turn into one scratch element chosen by track type, and
 * stores each one's offset, ID, size and time. The caller runs read() on each page; every call
 * resets the records, problem, usedEnd and spill left by the page before.
 */
#include "vorlan/util/PageRecords.h"

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan {
namespace {

// Every kind read here has 64-byte records or record headers.
constexpr uint32_t ItemSize = 64;

// Pre-event pages share the media layout, so both get variable-size records and a media scratch
// element.
bool isMediaKind(const PageType& type) {
    return type == PageType::Media || type == PageType::PreEvent;
}

}  // namespace

bool PageRecords::isKnown(const PageType& type) {
    return isMediaKind(type) || type == PageType::Timeline || type == PageType::RecordingTable;
}

// Any type other than media, pre-event or timeline gets a recording-table element, which is why
// the type must be known.
PageRecords::PageRecords(const PageType& type)
    : _variableSize(isMediaKind(type)), _risingIDs(type != PageType::RecordingTable) {
    if (isMediaKind(type)) {
        _scratch = std::make_unique<MediaElement>();
    } else if (type == PageType::Timeline) {
        _scratch = std::make_unique<TimelineElement>();
    } else {
        _scratch = std::make_unique<RecordingTableElement>();
    }
}

PageRecords::~PageRecords() = default;

bool PageRecords::failWith(std::string problem) {
    _problem = std::move(problem);
    return false;
}

bool PageRecords::read(Page& page) {
    _records.clear();
    _problem.clear();
    _usedEnd = Page::IndexData;
    _spill = 0;

    const uint64_t pageSize = page.buffer().limit();
    const uint32_t count = page.itemCount();
    const uint32_t first = page.firstItemOffset();
    const uint32_t last = page.lastItemOffset();
    if (page.itemSize() != ItemSize) {
        return failWith(FormatableBuffer<256>("gives the item size %u, the track's records take %u",
                                              page.itemSize(), ItemSize)
                            .text());
    }
    // Bounds the count before anything is reserved: a data area of 640 bytes allows at most 10
    // records.
    const uint64_t capacity = (pageSize - Page::IndexData) / ItemSize;
    if (count > capacity) {
        return failWith(FormatableBuffer<256>("announces %u records, more than the %llu that fit into a page",
                                              count, static_cast<unsigned long long>(capacity))
                            .text());
    }
    if (first < Page::IndexData || first > pageSize) {
        return failWith(
            FormatableBuffer<256>("gives the first record offset %u, outside the page's data area "
                                  "%u..%llu",
                                  first, Page::IndexData, static_cast<unsigned long long>(pageSize))
                .text());
    }
    // In a media page the first record follows what the page before spilled into this one.
    if (_variableSize) _usedEnd = first;
    // An empty page succeeds with no records and usedEnd at the first offset for media kinds, or
    // at the data area's start otherwise.
    if (count == 0) return true;
    // The sum is 64-bit, so a last offset near the 32-bit limit cannot wrap round; the last header
    // must fit wholly in the page.
    if (last < first || last + uint64_t{ItemSize} > pageSize) {
        return failWith(
            FormatableBuffer<256>("gives the last record offset %u, not between the first record offset "
                                  "%u and the page's end",
                                  last, first)
                .text());
    }
    // Fixed records are contiguous: 3 records from offset 100 put the last at 228.
    if (!_variableSize && last - first != uint64_t{count - 1} * ItemSize) {
        return failWith(
            FormatableBuffer<256>("announces %u records of %u bytes from offset %u, but its last record "
                                  "starts at offset %u",
                                  count, ItemSize, first, last)
                .text());
    }

    _records.reserve(count);
    uint64_t offset = first;
    for (uint32_t i = 0; i < count; ++i) {
        // A payload size read from one variable record can carry the next start past the announced
        // last offset; this stops the loop there.
        if (offset > last) {
            return failWith(
                FormatableBuffer<256>("announces %u records, but record %u would start at offset %llu, "
                                      "past the last record offset %u",
                                      count, i + 1, static_cast<unsigned long long>(offset), last)
                    .text());
        }
        const auto at = static_cast<uint32_t>(offset);
        try {
            _scratch->read(page.buffer(), at);
        } catch (const Exception& e) {
            return failWith(
                FormatableBuffer<256>("holds no readable record at offset %u: %s", at, e.message()).text());
        }
        const uint32_t size = _variableSize ? _scratch->size() : ItemSize;
        _records.push_back(Record{at, _scratch->mediaID(), size, _scratch->dateTime()});
        // The offset is not advanced past the final record, so the check below can compare it with
        // the header's last offset.
        if (i + 1 < count) offset += _variableSize ? size : ItemSize;
    }
    if (offset != last) {
        return failWith(
            FormatableBuffer<256>("its records end with one at offset %llu, but the header says the last "
                                  "starts at offset %u",
                                  static_cast<unsigned long long>(offset), last)
                .text());
    }
    // Only the last record may run past the page: a last record at 4000 with size 200 in a
    // 4096-byte page gives a spill of 104 and a usedEnd of 4096.
    const uint64_t end = offset + _records.back().size;
    if (end > pageSize) {
        _spill = end - pageSize;
        _usedEnd = pageSize;
    } else {
        _usedEnd = end;
    }
    return true;
}

}  // namespace vorlan
