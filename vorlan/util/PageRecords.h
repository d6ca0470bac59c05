// The records of one page, for the tracks whose record layout the inspection walks know: the
// timeline and the recording table (fixed 64-byte records) and the media and pre-event tracks
// (a 64-byte header, then a payload that may run on into the next page). Reading takes nothing
// on trust: a header whose count or offsets do not describe records of the kind, or a record
// that cannot be decoded, is a problem to report, never a read outside the page.
//
// One object is reused for page after page of one track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class IRecordable;
class Page;

class PageRecords {
public:
    struct Record {
        uint32_t offset;
        uint64_t itemID;
        uint32_t size;  // header and payload
        DateTime dateTime;
    };

    static bool isKnown(const PageType& type);

    // `type` must be known.
    explicit PageRecords(const PageType& type);
    ~PageRecords();
    PageRecords(const PageRecords&) = delete;
    PageRecords& operator=(const PageRecords&) = delete;

    // Reads every record the header of `page` (loaded whole) announces. False, with problem(),
    // when they cannot be read as records of this kind.
    bool read(Page& page);

    const std::vector<Record>& records() const { return _records; }
    const std::string& problem() const { return _problem; }
    // The bytes from the page start that its records take, with a payload continued from the
    // page before; never more than the page.
    uint64_t usedEnd() const { return _usedEnd; }
    // Payload bytes of the last record that continue in the next page.
    uint64_t spill() const { return _spill; }
    // Whether a record's payload may continue in the next page.
    bool isVariableSize() const { return _variableSize; }
    // Whether every record takes an item ID above the one before. The recording table's stop
    // entry repeats the ID of the entry it closes, so there IDs only never go down.
    bool hasRisingIDs() const { return _risingIDs; }

private:
    bool failWith(std::string problem);

    bool _variableSize;
    bool _risingIDs;
    std::unique_ptr<IRecordable> _scratch;
    std::vector<Record> _records;
    std::string _problem;
    uint64_t _usedEnd = 0;
    uint64_t _spill = 0;
};

}  // namespace vorlan
