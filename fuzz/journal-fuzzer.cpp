// Arbitrary bytes as a run of journal records against an open storage: the first byte picks the
// byte order, then record after record is decoded by the kind in front of it, described, asked
// whether it is already applied (which reads the device) and encoded again. A record decodes
// either whole or not at all, and what it decoded encodes to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "fuzz/SampleStorage.h"
#include "fuzz/ScratchFile.h"
#include "vorlan/FileStorage.h"
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"
#include "vorlan/transaction/AppendFreePageTransactionLog.h"
#include "vorlan/transaction/DeleteTrackTransactionLog.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

using namespace vorlan;

namespace {

std::unique_ptr<TransactionLog> makeRecord(uint16_t kind, Storage& storage) {
    switch (kind) {
        case FlushPageTransactionLog::Kind:
            return std::make_unique<FlushPageTransactionLog>(storage);
        case ExtractFreePageTransactionLog::Kind:
            return std::make_unique<ExtractFreePageTransactionLog>(storage);
        case AppendFreePageTransactionLog::Kind:
            return std::make_unique<AppendFreePageTransactionLog>(storage);
        case UpdateTrackLastTransactionLog::Kind:
            return std::make_unique<UpdateTrackLastTransactionLog>(storage);
        case UpdateTrackFirstTransactionLog::Kind:
            return std::make_unique<UpdateTrackFirstTransactionLog>(storage);
        case DeleteTrackTransactionLog::Kind:
            return std::make_unique<DeleteTrackTransactionLog>(storage);
        case AppendFreePageIntervalTransactionLog::Kind:
            return std::make_unique<AppendFreePageIntervalTransactionLog>(storage);
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile file(".kvf");
    static FileStorage* storage = [] {
        if (!fuzzing::SampleStorage::record(file.path(), 30, 2)) std::abort();
        auto* opened = new FileStorage;
        if (!opened->openReadOnly(file.path())) std::abort();
        return opened;
    }();
    if (size < 1) return 0;

    const uint32_t order = (data[0] & 1) == 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    std::vector<uint8_t> bytes(data + 1, data + size);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), order);
    while (buffer.position() + TransactionLog::KindSize <= buffer.limit()) {
        const uint32_t start = buffer.position();
        const std::unique_ptr<TransactionLog> record = makeRecord(buffer.getUInt16(start), *storage);
        if (!record) break;
        try {
            record->read(buffer);
        } catch (const Exception&) {
            // Refused: the cursor stays where the record began.
            if (buffer.position() != start) std::abort();
            break;
        }
        if (buffer.position() != start + record->size()) std::abort();
        FormatableBuffer<1024> text;
        record->toString(text);
        try {
            (void)record->isApplied();
        } catch (const Exception&) {
        }
        std::vector<uint8_t> again(record->size());
        Buffer out(again.data(), static_cast<uint32_t>(again.size()), order);
        record->write(out);
        if (std::memcmp(again.data(), bytes.data() + start, again.size()) != 0) std::abort();
    }
    return 0;
}
