/*
 * Records and performs the write of one page. The header copied when the record is made is
 * journaled with the page number; on replay isApplied compares it with the header on the device to
 * tell whether the write happened. execute chooses among writing the header alone, the whole page,
 * or its dirty sectors, optionally after making the committed super block durable. Only records
 * built from a live page can execute.
 */
#include "vorlan/transaction/FlushPageTransactionLog.h"

#include <cstring>

#include "foundation/Buffer.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/util/StorageUtility.h"

namespace vorlan {

FlushPageTransactionLog::FlushPageTransactionLog(Storage& storage) : TransactionLog(Kind, storage) {}

FlushPageTransactionLog::FlushPageTransactionLog(Storage& storage, Page* page, bool headerOnly, bool full)
    : TransactionLog(Kind, storage),
      _page(page),
      _pageNumber(page->pageNumber()),
      _headerOnly(headerOnly),
      _full(full) {
    // Under the page's mutex: a reader on another thread may be copying the block.
    MutexLock lock(page->mutex());
    // The header is captured now; later changes to the page are not part of the record.
    page->buffer().read(0, _header, HeaderSize);
}

int FlushPageTransactionLog::toString(IFormatable& out) const {
    return out.format("FlushPage %u%s", _pageNumber, _headerOnly ? "[header only]" : "");
}

void FlushPageTransactionLog::readPayload(Buffer& buffer, unsigned offset) {
    // The payload's bytes are checked before any field is read.
    requireBytes(buffer, offset, PayloadSize);
    const uint32_t pageNumber = buffer.getUInt32(offset);
    requirePage(pageNumber);
    _pageNumber = pageNumber;
    buffer.read(offset + 4, _header, HeaderSize);
    // A decoded record has no page object, so execute will refuse it.
    _page = nullptr;
}

void FlushPageTransactionLog::writePayload(Buffer& buffer) const {
    requireBytes(buffer, buffer.position(), PayloadSize);
    buffer.putNextUInt32(_pageNumber);
    buffer.put(_header, HeaderSize);
}

bool FlushPageTransactionLog::isApplied() {
    Storage& storage = this->storage();
    // A scratch page reads the device's header without disturbing the cached page.
    Page onDevice(&storage.superBlock(), &storage.pageCache());
    try {
        onDevice.loadHeader(_pageNumber);
    } catch (const SystemException& e) {
        FormatableBuffer<256> line("[TRANSACTION] page header load fail (%s) clear page %u", e.message(),
                                   _pageNumber);
        storage.log(line.text(), LogLevel::Debug, true);
        // Whatever the sector holds cannot be trusted as a page of any chain.
        StorageUtility(storage).createPage(PageType::Null, _pageNumber, 0, 0);
        // Counted as not applied, so replay treats the write as not done.
        return false;
    }
    // Byte-for-byte comparison of the device header with the recorded one.
    const bool equal = std::memcmp(onDevice.buffer().at(0, HeaderSize), _header, HeaderSize) == 0;
    onDevice.release();
    return equal;
}

void FlushPageTransactionLog::execute() {
    if (_page == nullptr) {
        trace("FlushPageTransactionLog %u has no page to write\n", _pageNumber);
        THROW_VORLAN(VorlanError::JournalError);
    }
    // The super block is synced first, so it is durable before the page that depends on it.
    if (_syncBefore) {
        storage().syncCommittedSuperBlock();
    }
    // headerOnly takes precedence over full.
    if (_headerOnly) {
        _page->flushHeader();
    } else if (_full) {
        _page->flush();
    } else {
        _page->flushDirty();
    }
}

void FlushPageTransactionLog::rollback() {
    trace("FlushPageTransactionLog %u cannot rollback just ignore\n", _pageNumber);
}

}  // namespace vorlan
