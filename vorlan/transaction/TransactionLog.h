// One record of a transaction: a change to one place on the device (a page, the track list, the
// free pages) that can apply itself, tell whether it has already been applied, undo itself and
// write itself into the journal. A journal record is the kind (16 bits) followed by the
// kind's payload; every integer follows the byte order of the buffer it is written into.
//
// A record acts on a storage it does not own; the storage must outlive it. Transactions own
// their records; handlers only borrow them for one commit. Records run on the storage's writer
// thread and take no lock of their own (the super block and the registry lock themselves).
//
// Bytes handed to read come from a device: a payload that runs past the buffer ends in the
// buffer's exception and leaves the record as it was; one whose values cannot belong to this
// storage ends in VorlanException JournalError.
#pragma once

#include <cstdint>

#include "foundation/ISerializable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class Buffer;
class Storage;

class TransactionLog : public ISerializable, public IStringConvertable {
public:
    // Bytes of the kind in front of every payload.
    static constexpr unsigned KindSize = 2;

    TransactionLog(uint16_t kind, Storage& storage) : _kind(kind), _storage(storage) {}
    ~TransactionLog() override = default;
    TransactionLog(const TransactionLog&) = delete;
    TransactionLog& operator=(const TransactionLog&) = delete;

    // The record's text form for diagnostics.
    int toString(IFormatable& out) const override = 0;
    virtual unsigned payloadSize() const = 0;
    // Decodes the payload at an absolute offset; the cursor does not move.
    virtual void readPayload(Buffer& buffer, unsigned offset) = 0;
    // Encodes the payload at the cursor and moves it past.
    virtual void writePayload(Buffer& buffer) const = 0;
    // Whether the change is already on the device (or in the allocator).
    virtual bool isApplied() = 0;
    virtual void execute() = 0;
    virtual void rollback() = 0;

    // The journal record: payloadSize() + 2.
    unsigned size() const override;
    // The kind at `offset`, then the payload. A kind other than this record's raises JournalError.
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    // Nothing is written unless the whole record fits.
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

    uint16_t kind() const { return _kind; }
    Storage& storage() const { return _storage; }

protected:
    // Raises the buffer's exception unless `length` bytes at `offset` lie inside it, so that a
    // decoder changes no field of a record whose payload is cut short.
    static void requireBytes(const Buffer& buffer, unsigned offset, unsigned length);
    // Raises JournalError unless 1 <= page <= the storage's page count.
    void requirePage(uint32_t page) const;

private:
    uint16_t _kind;
    Storage& _storage;
};

}  // namespace vorlan
