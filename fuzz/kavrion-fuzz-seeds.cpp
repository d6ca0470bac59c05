// Writes the seed corpus of the engine's fuzz targets into DIR/<target>/: storages recorded by the
// engine for the whole open, their super blocks and pages cut out for the decoders, and every kind
// of journal record encoded in both byte orders.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "fuzz/SampleStorage.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"
#include "vorlan/transaction/AppendFreePageTransactionLog.h"
#include "vorlan/transaction/DeleteTrackTransactionLog.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

using namespace vorlan;
using fuzzing::SampleStorage;

namespace {

// Creates the target directory on demand, so any new seed subdirectory can be written into
// directly.
void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    SampleStorage::store((dir / name).string(), bytes.data(), bytes.size());
}

// The journal target's input: one byte for the byte order (even: little-endian), then records.
std::vector<uint8_t> journalSeed(uint32_t order, const std::vector<std::unique_ptr<TransactionLog>>& logs) {
    // The encoded sizes are summed first, so the buffer has exact room for every record after the
    // order byte.
    unsigned size = 0;
    for (const auto& log : logs) size += log->size();
    std::vector<uint8_t> bytes(1 + size);
    // Matches the journal target, which reads an even first byte as little-endian.
    bytes[0] = order == ByteOrder::LittleEndian ? 0 : 1;
    Buffer buffer(bytes.data() + 1, size, order);
    for (const auto& log : logs) log->write(buffer);
    return bytes;
}

}  // namespace

// Exits with 2 on wrong usage, with 1 when the engine refuses a sample storage or the journal
// storage will not open, and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavrion-fuzz-seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path work = root / "work";
    // Storages are built in a work directory that is removed on success, so only seeds are left
    // under DIR.
    std::filesystem::create_directories(work);

    struct Sample {
        const char* name;
        uint32_t frames;
        uint32_t events;
    };
    // The empty sample takes the formatEmpty path. The others record frames and events, and the
    // 60-frame sample gives more payloads that spill into following pages.
    const Sample samples[] = {{"empty", 0, 0}, {"few-frames", 6, 2}, {"spilling-frames", 60, 5}};
    for (const Sample& sample : samples) {
        const std::string path = (work / (std::string(sample.name) + ".kvf")).string();
        if (sample.frames == 0 && sample.events == 0) {
            SampleStorage::formatEmpty(path);
        } else if (!SampleStorage::record(path, sample.frames, sample.events)) {
            std::fprintf(stderr, "kavrion-fuzz-seeds: the engine refused the %s storage\n", sample.name);
            return 1;
        }
        std::vector<uint8_t> bytes = SampleStorage::contents(path);
        // Unused pages at the end only lengthen the input.
        while (bytes.size() > SuperBlock::Size && bytes.back() == 0) bytes.pop_back();
        // The storage-open seed is the trimmed file. The trim stops at SuperBlock::Size bytes, so
        // the super block is never shortened.
        writeSeed(root / "storage-open", std::string(sample.name) + ".kvf", bytes);
        // The first SuperBlock::Size bytes are cut out on their own for the super-block target.
        writeSeed(root / "super-block", sample.name,
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + SuperBlock::Size));
        // Only pages that lie wholly inside the trimmed bytes are cut. Page n starts at 4096 + (n
        // - 1) * 4096, so page 3 spans bytes 12288 to 16383.
        for (uint32_t page = 1; SampleStorage::pageOffset(page) + SampleStorage::PageSize <= bytes.size();
             ++page) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(SampleStorage::pageOffset(page));
            const std::vector<uint8_t> pageBytes(first, first + SampleStorage::PageSize);
            if (pageBytes[0] == 0 && pageBytes[1] == 0) continue;  // never written
            writeSeed(root / "page-records", std::string(sample.name) + "-page" + std::to_string(page),
                      pageBytes);
        }
    }

    // Journal records are made against an open storage, as the engine makes them.
    const std::string path = (work / "journal.kvf").string();
    // Its result is not checked. Only a failed read-only open below stops the program.
    SampleStorage::record(path, 10, 1);
    FileStorage storage;
    if (!storage.openReadOnly(path)) {
        std::fprintf(stderr, "kavrion-fuzz-seeds: cannot open %s\n", path.c_str());
        return 1;
    }
    // Page 1 is loaded so the flush record is built from a real page. The page stays loaded until
    // every record has been encoded.
    Page page(&storage.superBlock(), &storage.pageCache());
    page.load(1, true);
    std::vector<std::unique_ptr<TransactionLog>> logs;
    // One record of each of the seven kinds the journal target decodes, with fixed page numbers
    // and values.
    logs.push_back(std::make_unique<FlushPageTransactionLog>(storage, &page, false, false));
    logs.push_back(std::make_unique<ExtractFreePageTransactionLog>(storage, 7));
    logs.push_back(std::make_unique<AppendFreePageTransactionLog>(storage, 12));
    logs.push_back(std::make_unique<UpdateTrackLastTransactionLog>(storage, PageType::Media, 3, 0x1234));
    logs.push_back(std::make_unique<UpdateTrackFirstTransactionLog>(storage, PageType::Timeline, 2, 0x55));
    logs.push_back(std::make_unique<DeleteTrackTransactionLog>(storage, PageType::Event));
    logs.push_back(std::make_unique<AppendFreePageIntervalTransactionLog>(storage, 5, 9));
    for (uint32_t order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        const std::string suffix = order == ByteOrder::LittleEndian ? "-le" : "-be";
        // The "all" seed holds every record in order, after the order byte.
        writeSeed(root / "journal", "all" + suffix, journalSeed(order, logs));
        for (size_t i = 0; i < logs.size(); ++i) {
            // Each per-kind seed is cut from the full encoding. Record i starts after the order
            // byte plus the sizes of the records before it, so record 2 starts at 1 + size0 +
            // size1.
            const std::vector<uint8_t> all = journalSeed(order, logs);
            unsigned offset = 1;
            for (size_t j = 0; j < i; ++j) offset += logs[j]->size();
            std::vector<uint8_t> bytes{all[0]};
            bytes.insert(bytes.end(), all.begin() + offset, all.begin() + offset + logs[i]->size());
            // Named by the record's kind number and the byte-order suffix.
            writeSeed(root / "journal", "kind" + std::to_string(logs[i]->kind()) + suffix, bytes);
        }
    }
    // The page is released before the storage closes. The storage was opened read-only, so it
    // closes without flushing.
    page.release();
    storage.close(false);
    std::filesystem::remove_all(work);
    return 0;
}
