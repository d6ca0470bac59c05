// Journal record kind 1: the write of one page. It keeps the page's 128 header bytes as they were
// when the record was made, so that the header on the device tells whether the write happened.
// Payload: page number (u32), then the header bytes as the page holds them (132 bytes).
//
// The page object is borrowed: it must stay loaded until the record has executed. A record
// decoded from a journal has no page object; it can tell whether it was applied but cannot
// write (execute raises JournalError).
#pragma once

#include <cstdint>

#include "vorlan/pager/PageLayout.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

class Page;

class FlushPageTransactionLog : public TransactionLog {
public:
    static constexpr uint16_t Kind = 1;
    static constexpr unsigned HeaderSize = PageLayout::HeaderSize;
    static constexpr unsigned PayloadSize = 4 + HeaderSize;

    // For decoding a journal record.
    explicit FlushPageTransactionLog(Storage& storage);
    // `headerOnly`: write the header sector alone; `full`: the whole page rather than its dirty
    // sectors.
    FlushPageTransactionLog(Storage& storage, Page* page, bool headerOnly, bool full);

    // "FlushPage %u%s": the page number and "[header only]" or nothing.
    int toString(IFormatable& out) const override;
    unsigned payloadSize() const override { return PayloadSize; }
    void readPayload(Buffer& buffer, unsigned offset) override;
    void writePayload(Buffer& buffer) const override;
    // The header on the device equals the recorded one. A header that cannot be read is logged,
    // the page is cleared on the device, and the record counts as not applied.
    bool isApplied() override;
    void execute() override;
    // A written page cannot be unwritten: reported on the trace and ignored.
    void rollback() override;

    uint32_t pageNumber() const { return _pageNumber; }
    const uint8_t* header() const { return _header; }
    bool isHeaderOnly() const { return _headerOnly; }
    bool isFull() const { return _full; }
    // The writes before this one (the super block) are made durable before the page is written.
    void syncBefore() { _syncBefore = true; }

private:
    Page* _page = nullptr;
    uint32_t _pageNumber = 0;
    uint8_t _header[HeaderSize] = {};
    bool _headerOnly = false;
    bool _full = false;
    bool _syncBefore = false;
};

}  // namespace vorlan
