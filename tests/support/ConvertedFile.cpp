/*
 * Reads a conversion's output file back: first as raw bytes for its last four, then through a
 * read-only FileStorage for its page count, the verifier's finding, every media frame with its
 * payload and every timeline record. stream() then joins the payloads with their trailers cut off.
 */
#include "tests/support/ConvertedFile.h"

#include "tests/support/VideoFixture.h"
#include "vorlan/FileStorage.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan::testing {

ConvertedFile::ConvertedFile(const std::string& path) {
    const std::vector<uint8_t> bytes = VideoFixture::readFile(path);
    // A file shorter than four bytes leaves ending empty.
    if (bytes.size() >= 4) ending.assign(bytes.end() - 4, bytes.end());

    FileStorage storage;
    storage.setSize(uint64_t{1} << 30);
    // On a failed open, opened stays false and every field but ending keeps its default.
    if (!storage.openReadOnly(path)) return;
    opened = true;
    pageCount = storage.superBlock().pageCount();
    if (const std::optional<StorageFault> found = StorageVerifier(storage).verify()) fault = found->text();
    MediaTrackIterator media(storage);
    for (bool more = media.first(); more; more = media.next()) {
        Frame frame;
        // An unreadable frame ends the walk, and the frames read before it are kept.
        if (!media.read(frame.header) || !media.readPayload(frame.header, frame.payload)) break;
        frames.push_back(std::move(frame));
    }
    TrackIterator records(storage, PageType::Timeline);
    for (bool more = records.first(); more; more = records.next()) {
        TimelineElement record;
        if (!records.read(record)) break;
        timeline.push_back(record);
    }
    storage.close(false);
}

std::vector<uint8_t> ConvertedFile::stream(size_t trailerSize) const {
    std::vector<uint8_t> out;
    for (const Frame& frame : frames) {
        // With a trailer of 8, a 20-byte payload gives 12 bytes and a 5-byte payload is skipped
        // whole.
        if (frame.payload.size() < trailerSize) continue;
        out.insert(out.end(), frame.payload.begin(),
                   frame.payload.end() - static_cast<std::ptrdiff_t>(trailerSize));
    }
    return out;
}

}  // namespace vorlan::testing
