// A page of arbitrary bytes in an otherwise sound storage: the page is loaded as a reader loads
// it, its header fields are read, the records it announces are read as the inspection reads them
// for every track whose layout it knows, and the records of every kind are decoded one after the
// other from the first record offset the header gives, in both byte orders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "fuzz/SampleStorage.h"
#include "fuzz/ScratchFile.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/DataIndexElement.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/FreePageListItem.h"
#include "vorlan/records/InfoElement.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/util/PageRecords.h"

using namespace vorlan;
using fuzzing::SampleStorage;

namespace {

std::vector<std::unique_ptr<ISerializable>> everyKind() {
    std::vector<std::unique_ptr<ISerializable>> kinds;
    kinds.push_back(std::make_unique<MediaElement>());
    kinds.push_back(std::make_unique<TimelineElement>());
    kinds.push_back(std::make_unique<RecordingTableElement>());
    kinds.push_back(std::make_unique<EventElement>());
    kinds.push_back(std::make_unique<DataIndexElement>());
    kinds.push_back(std::make_unique<TextInElement>());
    kinds.push_back(std::make_unique<DataElement>());
    kinds.push_back(std::make_unique<InfoElement>());
    kinds.push_back(std::make_unique<LogElement>());
    kinds.push_back(std::make_unique<FreePageListItem>());
    return kinds;
}

// Steps through records of one kind from `offset` as long as they fit, at most `count` of them.
void decodeRecords(ISerializable& record, Buffer& buffer, uint32_t offset, uint32_t count) {
    for (uint32_t i = 0; i < count && offset < buffer.limit(); ++i) {
        try {
            record.read(buffer, offset);
        } catch (const Exception&) {
            return;
        }
        uint64_t step = record.size();
        if (auto* recordable = dynamic_cast<IRecordable*>(&record))
            step = recordable->headerSize() + uint64_t{recordable->payloadSize()};
        if (step == 0 || offset + step > buffer.limit()) return;
        offset += static_cast<uint32_t>(step);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile file(".kvf");
    static const std::vector<uint8_t> sound = [] {
        fuzzing::ScratchFile empty(".kvf");
        SampleStorage::formatEmpty(empty.path());
        return SampleStorage::contents(empty.path());
    }();
    static std::vector<std::unique_ptr<ISerializable>> kinds = everyKind();

    std::vector<uint8_t> device = sound;
    device.resize(SampleStorage::DeviceSize, 0);
    std::copy_n(data, std::min<size_t>(size, SampleStorage::PageSize),
                device.begin() + static_cast<std::ptrdiff_t>(SampleStorage::pageOffset(1)));
    file.write(device.data(), device.size());

    FileStorage storage;
    if (!storage.openReadOnly(file.path())) std::abort();  // the super block is the sound one
    {
        Page page(&storage.superBlock(), &storage.pageCache());
        try {
            page.load(1, true);
            for (const PageType* type :
                 {&PageType::Timeline, &PageType::RecordingTable, &PageType::Media, &PageType::PreEvent}) {
                PageRecords records(*type);
                if (records.read(page)) {
                    // What was read lies inside the page.
                    if (records.usedEnd() > page.buffer().limit()) std::abort();
                    for (const PageRecords::Record& record : records.records()) {
                        if (record.offset + uint64_t{record.size} > page.buffer().limit() + records.spill())
                            std::abort();
                    }
                } else if (records.problem().empty()) {
                    std::abort();  // a refusal says why
                }
            }
            (void)page.usedSize();
            (void)page.capacity();
            for (auto& kind : kinds)
                decodeRecords(*kind, page.buffer(), page.firstItemOffset(), page.itemCount());
        } catch (const Exception&) {
        }
        page.release();
    }
    storage.close(false);

    // The decoders on their own, over the input as it came, in both byte orders.
    std::vector<uint8_t> bytes(data, data + size);
    for (uint32_t order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), order);
        for (auto& kind : kinds) decodeRecords(*kind, buffer, 0, 4);
    }
    return 0;
}
