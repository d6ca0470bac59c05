// The recorder's ring of frames whose records are written but not yet indexed: frames that
// arrived in the pre-event mode (kept only if an event claims them in time) and frames that had
// to wait behind them so that the timeline stays in arrival order. Its capacity is fixed when the
// recorder starts; 0 means no queue at all.
#pragma once

#include <cstdint>
#include <vector>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/MediaElement.h"

namespace vorlan {

class PreEventQueue {
public:
    struct Entry {
        MediaElement frame;     // the header fields, with the storage's media ID; no payload
        PagePosition position;  // where its record was written
        int mode = 0;
        unsigned eventKey = 0;
        uint64_t tick = 0;  // arrival, in milliseconds of the tick counter
    };

    explicit PreEventQueue(unsigned capacity = 0) : _entries(capacity) {}

    unsigned capacity() const { return static_cast<unsigned>(_entries.size()); }
    unsigned count() const { return _count; }
    bool isEmpty() const { return _count == 0; }
    bool isFull() const { return _count == capacity(); }

    // The oldest entry; only when not empty.
    Entry& head() { return _entries[_head]; }
    void popHead();
    // Appends at the tail; false when full.
    bool push(const Entry& entry);
    // Forgets every entry (count, head and tail back to 0).
    void clear();

private:
    std::vector<Entry> _entries;
    unsigned _head = 0;
    unsigned _tail = 0;
    unsigned _count = 0;
};

}  // namespace vorlan
