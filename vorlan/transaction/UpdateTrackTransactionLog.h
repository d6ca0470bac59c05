// The common part of the journal records that move one end of a chain in the track list (kinds 4
// and 5): the page type, the end as it was when the record was made (0 and 0 when the type had
// no entry) and the new end. Payload: type (4 bytes), previous page, previous checksum, new page,
// new checksum (u32 each), 20 bytes.
//
// The records change the super block and the storage's track registry together, through the
// storage's track list operations, and commit the super block after each change.
#pragma once

#include <cstdint>
#include <optional>

#include "vorlan/pager/PageType.h"
#include "vorlan/pager/TrackListItem.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

class UpdateTrackTransactionLog : public TransactionLog {
public:
    static constexpr unsigned PayloadSize = 20;

    unsigned payloadSize() const override { return PayloadSize; }
    void readPayload(Buffer& buffer, unsigned offset) override;
    void writePayload(Buffer& buffer) const override;

    const PageType& type() const { return _type; }
    uint32_t previousPage() const { return _previousPage; }
    uint32_t previousChecksum() const { return _previousChecksum; }
    uint32_t newPage() const { return _newPage; }
    uint32_t newChecksum() const { return _newChecksum; }

protected:
    // One end of a chain: a page and its checksum; 0 and 0 for none.
    struct End {
        uint32_t page = 0;
        uint32_t checksum = 0;
    };

    UpdateTrackTransactionLog(uint16_t kind, Storage& storage, const PageType& type, End previous, End next);

    // The type's entry of the super block's track list, if it has one.
    static std::optional<TrackListItem> currentEntry(Storage& storage, const PageType& type);
    // The type's current first (last) end, or none when the type has no entry.
    static End currentFirst(Storage& storage, const PageType& type);
    static End currentLast(Storage& storage, const PageType& type);
    // "<name> TYPE new:checksum, prev page:checksum"
    int format(IFormatable& out, const char* name) const;
    void commitSuperBlock();

private:
    PageType _type;
    uint32_t _previousPage;
    uint32_t _previousChecksum;
    uint32_t _newPage;
    uint32_t _newChecksum;
};

}  // namespace vorlan
