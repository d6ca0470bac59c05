// A short tour of what is built so far: the foundation's values and error texts, then the
// storage engine recording synthetic frames into a small storage until it has overwritten its
// oldest ones several times, closing, reopening and walking what is left.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/DateTime.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/VorlanException.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/TrackIterator.h"

using namespace vorlan;

namespace {

void printHex(const char* label, const uint8_t* bytes, unsigned count) {
    std::printf("%s", label);
    for (unsigned i = 0; i < count; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

void foundationTour() {
    FormatableBuffer<256> text;
    DateTime sample(2010, 3, 1, 9, 0, 0, 32400);
    uint8_t bytes[8];
    Buffer big(bytes, sizeof bytes, ByteOrder::BigEndian);
    sample.write(big, 0);
    printHex("2010/03/01 09:00 +9h, big-endian:   ", bytes, 8);
    Buffer little(bytes, sizeof bytes, ByteOrder::LittleEndian);
    sample.write(little, 0);
    printHex("2010/03/01 09:00 +9h, little-endian:", bytes, 8);
    VorlanException("VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, VorlanError::PageLinkError)
        .toString(text);
    std::printf("%s\n\n", text.text());
}

void printTracks(Storage& storage) {
    for (const TrackListItem& item : storage.trackRegistry().items()) {
        FormatableBuffer<8> type;
        item.type().toString(type);
        std::printf("  track %s: pages %u .. %u\n", type.text(), item.firstPage(), item.lastPage());
    }
}

void usage(FILE* to) {
    std::fputs(
        "Usage: kavrion-demo\n"
        "\n"
        "A tour of the storage engine: prints a date in both byte orders and an error text, then\n"
        "records synthetic frames into a small storage in a new folder under /tmp until it has\n"
        "recorded over its oldest frames several times, closes it, reopens it, walks its tracks\n"
        "and removes it again.\n"
        "\n"
        "Exit status: 0 when the tour ran through, 1 when the storage failed, 2 on wrong usage.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    // The tour takes no options; anything else is answered with the usage instead of a run.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    foundationTour();

    char directory[] = "/tmp/kavrion-demo-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::perror("kavrion-demo: mkdtemp");
        return 1;
    }
    const std::string path = std::string(directory) + "/demo.kvf";
    constexpr uint64_t kDeviceSize = 8192 + 24ull * 524288;  // 24 pages of 512 KiB
    constexpr uint32_t kFrames = 6000;
    constexpr uint32_t kFrameBytes = 10000;
    int status = 0;
    try {
        File::create(path, 1);
        FileStorage storage;
        storage.setSize(kDeviceSize);
        if (!storage.open(path)) {
            FormatParameters parameters;
            parameters.recorderType = RecorderType::Backup;
            parameters.description = "kavrion demo";
            storage.format(parameters);
        }
        std::printf("formatted %s: %u pages of %u KiB\n", path.c_str(), storage.pageCount(),
                    storage.pageSize() / 1024);

        std::vector<uint8_t> payload(kFrameBytes);
        DateTime time(2026, 12, 12, 10, 0, 0);
        uint32_t indexed = 0;
        for (uint32_t k = 0; k < kFrames; ++k) {
            for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<uint8_t>(k + i);
            MediaElement frame;
            frame.setKeyGroup(k / 30);
            frame.setSequence(static_cast<uint16_t>(k % 30));
            frame.setMask(BitMask32(1));
            frame.setWidth(704);
            frame.setHeight(480);
            frame.setDateTime(time.addSeconds(static_cast<int32_t>(k / 30)));
            frame.setData(payload.data());
            frame.setDataSize(kFrameBytes);
            PagePosition at, entry;
            storage.writeMedia(at, frame);
            storage.writeTimeline(entry, frame, at);
            if (entry.pageNumber() != 0) ++indexed;
        }
        std::printf("recorded %u frames of %u bytes (%u indexed); %u MiB of frames into a %u MiB storage\n",
                    kFrames, kFrameBytes, indexed,
                    static_cast<unsigned>(uint64_t{kFrames} * kFrameBytes >> 20),
                    static_cast<unsigned>(kDeviceSize >> 20));
        printTracks(storage);
        if (!storage.close(true)) {
            std::fprintf(stderr, "kavrion-demo: closing the storage failed\n");
            status = 1;
        }

        FileStorage reopened;
        reopened.setSize(kDeviceSize);
        if (!reopened.open(path)) {
            std::fprintf(stderr, "kavrion-demo: the storage does not reopen\n");
            status = 1;
        } else {
            TrackIterator timeline(reopened, PageType::Timeline);
            TimelineElement record;
            uint32_t count = 0;
            uint64_t first = 0, last = 0;
            for (bool more = timeline.first(); more; more = timeline.next()) {
                if (!timeline.read(record)) break;
                if (count++ == 0) first = record.mediaID();
                last = record.mediaID();
            }
            std::printf(
                "reopened: the timeline indexes %u frames, IDs %llu .. %llu; the oldest were overwritten\n",
                count, static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
            printTracks(reopened);
            reopened.close(true);
        }
    } catch (const Exception& e) {
        FormatableBuffer<256> text;
        e.toString(text);
        std::fprintf(stderr, "kavrion-demo: %s\n", text.text());
        status = 1;
    }
    File::remove(path);
    ::rmdir(directory);
    return status;
}
