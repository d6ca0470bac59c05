// The pre-event track ("PEVT"): frames recorded before it is known whether an event claims them,
// in the media track's record layout (a payload may spill into the next page). The recorder says
// of each record whether it stays (keep) or goes (drop); once a page's last record is decided, a
// page with nothing kept leaves the chain and is reused for the next page, and the page being
// written is emptied instead. When a timeline page reaches the device, the kept pages whose
// frames it indexes become part of the permanent recording (commit).
//
// The track keeps a table of the pages written or linked since it was opened; overwriting never
// cuts into them. Pre-event pages are written straight to the device, without a transaction. A
// page whose predecessor was dropped may begin with the tail of a record that went with it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "vorlan/records/MediaElement.h"
#include "vorlan/tracks/PreEventPage.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class PreEventTrack : public Track {
public:
    PageType type() const override { return PageType::PreEvent; }
    uint32_t itemSize() const override { return MediaElement::HeaderSize; }
    bool isOverflowable() const override { return true; }

    void overwrite(uint64_t before) override;
    Page* appendPage(IPageInitializer* initializer) override;
    // A dropped page before asking the storage for a new one.
    uint32_t allocatePage() override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    // Always writes the page being written. Dropped pages that wait for reuse are forgotten, as
    // a file storage forgets every page it freed when it closes.
    bool close(bool flush) override;
    void write(PagePosition& out, IRecordable& record) override;
    // Writes the page being written, straight through the storage's page flush (no
    // transaction): the track list names it as the chain's end once any super block is written.
    void flush() override;
    bool isEmpty() override;

    // The record written at `at` stays.
    void keep(const MediaElement& record, const PagePosition& at);
    // The record written at `at` goes; its page goes with it once nothing in it is kept.
    void drop(const MediaElement& record, const PagePosition& at);
    // A timeline page whose last record has ID `before` reached the device.
    void commit(uint64_t before);

    std::optional<PreEventPage> page(uint32_t pageNumber) const;
    const std::deque<uint32_t>& sparePages() const { return _spare; }

private:
    void dropPage(uint32_t pageNumber);
    // The page holds the tail of the last record of a page that stays in the chain.
    bool holdsTailOfStayingPage(const PreEventPage& entry, uint32_t pageNumber) const;
    // Cuts the last record of the page before, which runs on into the page of `entry`, so that
    // this page can leave the chain. False when it cannot be cut.
    bool cutSpilledRecordBefore(const PreEventPage& entry);
    // Removes the page's last record from its header (in memory); false when the records from
    // the first do not lead to it.
    bool cutLastRecord(Page& page);
    void emptyCurrentPage(PreEventPage& entry);
    // At open: the listed last page links on to nothing, and ends with a whole record.
    void endChainAtListedLastPage(Page& current);
    // Rewrites the links of a neighbour of a dropped page: in the page being written in memory,
    // in any other on the device.
    void relink(uint32_t pageNumber, bool previousLink, uint32_t page, uint32_t checksum);
    void forget();

    std::map<uint32_t, PreEventPage> _pages;
    std::deque<uint32_t> _spare;
};

}  // namespace vorlan
