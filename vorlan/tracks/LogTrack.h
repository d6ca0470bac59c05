// The log track ("LOG " with a trailing blank): the storage's own log of significant events,
// kept inside the storage in one page whose 64-byte LogElement records form a ring
// (CircularPage). In that page lastItemOffset is where the next record goes and firstItemOffset
// the oldest record; once the ring is full each new record replaces the oldest, so the track
// never grows beyond its one page. A message longer than one record's text is stored as
// consecutive records with the same number and time and chunk indexes 0, 1, 2, ...
//
// The track creates its page on its first message. Writing is the storage's, under its mutex
// (which comes before the page's); the track itself logs nothing into the storage log, so that
// logging never recurses into itself. messages() reads the ring back in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DateTime.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class CircularPage;

class LogTrack : public Track {
public:
    // Characters of a message that one record holds.
    static constexpr uint32_t ChunkLength = LogElement::TextWidth - 1;

    // One logged message, its chunks joined. The oldest message of a full ring may have lost
    // its first chunks: `text` then starts with the first chunk left.
    struct Message {
        uint32_t number = 0;
        DateTime dateTime;
        uint16_t kind = 0;
        std::string text;
    };

    PageType type() const override { return PageType::Log; }
    uint32_t itemSize() const override { return LogElement::Size; }

    // Binds the storage and, when `pageNumber` is not 0, loads that page into the ring; the
    // message counter continues from the newest record. A page that cannot be loaded, or whose
    // header does not describe a ring of log records, is loaded once more from the track list's
    // LOG entry; the failure is then logged into the track itself, and traced when the second
    // load fails too (the track is then left without a page). Never raises for the page.
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    // Log records are written by log alone: this writes nothing and gives (0, 0).
    void write(PagePosition& out, IRecordable& record) override;

    // Stores one message of `kind`: a page is taken from the storage when the track has none
    // (raising VorlanException NotEnoughSpace when there is no free page), the counter moves on,
    // and the text goes into the ring in chunks (none for an empty text). A text longer than
    // the whole ring keeps only what the ring holds of its start. Raises VorlanException
    // WriteError on a track not initialised for writing.
    void log(uint16_t kind, std::string_view text);

    bool isInitialised() const { return _initialised; }
    bool hasPage() const;
    // The number of the last message logged: 0 before the first.
    uint32_t messageCounter() const { return _messageCounter; }
    // The messages of the ring, oldest first.
    std::vector<Message> messages();

    // The messages of a log page (loaded whole), oldest first. Raises VorlanException
    // StorageCorrupted when its header does not describe a ring of log records.
    static std::vector<Message> readMessages(CircularPage& page);

private:
    CircularPage& ring() const;
    // Loads `pageNumber` into the ring and takes up its counter; on failure the page is
    // released and `failure` says why.
    bool loadRing(uint32_t pageNumber, std::string& failure);
    // The header's count and offsets describe records of the ring; raises StorageCorrupted.
    static void checkRing(CircularPage& page);

    uint32_t _messageCounter = 0;
    bool _initialised = false;
};

}  // namespace vorlan
