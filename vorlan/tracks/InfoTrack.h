// The info track ("INFO"): key-value settings of the storage, one 64-byte InfoElement per key
// (key and value cut to 31 characters each). Records carry no item IDs: an append sets only the
// page's count and last offset. A key that is set again is rewritten where it stands, so the
// track grows only by new keys.
//
// The map of every key to its value is kept in memory, loaded at init from the chain (a later
// record of a key wins) and guarded by the track's own mutex, so that readers on any thread may
// ask for it. Writing is the storage's, under its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vorlan/records/InfoElement.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class InfoTrack : public Track {
public:
    PageType type() const override { return PageType::Info; }
    uint32_t itemSize() const override { return InfoElement::Size; }

    // Track::init, then the map from the records of the chain up to `pageNumber`.
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    // Forgets the map.
    bool close(bool flush) override;
    // Info records are written by set alone: this writes nothing and gives (0, 0).
    void write(PagePosition& out, IRecordable& record) override;

    // Rewrites the key's record of the current page in place, or appends one (a new page when
    // the current one is full). Both texts are cut to 31 characters. Raises VorlanException
    // WriteError on a track not initialised for writing.
    void set(std::string_view key, std::string_view value);
    // The value of `key` (cut to 31 characters as set cuts it), if the track holds one.
    std::optional<std::string> value(std::string_view key);
    std::map<std::string, std::string> map();

    // Adds the records of `page` (loaded whole) to `into`, in order. Raises VorlanException
    // StorageCorrupted when its header does not describe info records.
    static void readRecords(Page& page, std::map<std::string, std::string>& into);

private:
    // The records of the pages before the current one, following the chain from its first page.
    void readEarlierPages(uint32_t pageNumber, std::map<std::string, std::string>& into);
    // The offset of the current page's record of `key`, if it has one.
    std::optional<uint32_t> findInCurrentPage(const char* key);
    void append(const InfoElement& record);

    Mutex _mutex;  // guards _map
    std::map<std::string, std::string> _map;
};

}  // namespace vorlan
