// The text-in track ("TEXT"): 128-byte text records, the text a device sent with its channel,
// time and recording section. The track keeps its runs of records per section in memory (rebuilt
// from the records at init) so that a reader finds a section's texts without walking the chain.
//
// When a record's time lies before the last record's (the clock was set back), a stop record
// "Date Time Changed" closes the run first; it carries the new record's ID, so two records may
// share one ID.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Interval.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/TextInSection.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class TextInTrack : public Track {
public:
    static constexpr const char* StopText = "Date Time Changed";

    PageType type() const override { return PageType::TextIn; }
    uint32_t itemSize() const override { return TextInElement::Size; }

    void overwrite(uint64_t before) override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    void truncateAfter(uint64_t after, IRecordable& scratch) override;
    // `record` must be a TextInElement: it receives the previous record's position first.
    void write(PagePosition& out, IRecordable& record) override;

    // Copies, in track order.
    std::vector<TextInSection> sections();
    // The records of `sectionID` whose time lies in `interval` (an unset bound is open), in
    // track order, at most `limit` of them.
    std::vector<TextInElement> elements(uint32_t sectionID, const Interval& interval, size_t limit);

private:
    void appendToSections(const TextInElement& record, const PagePosition& at);
    void rebuildSections();
    void forgetLast();

    Mutex _sectionMutex;  // guards _sections: readers run on other threads
    std::vector<TextInSection> _sections;
    // The writer's own state.
    bool _hasLast = false;
    TextInElement _last;
    PagePosition _lastPosition;
};

}  // namespace vorlan
