// The record interface through which a track appends, reads and steps over the records of its
// pages. Every record kind encodes its fields one by one in the byte order of the buffer it is
// given (the storage's page order); reserved bytes are written as zeros.
//
// The kinds and their sizes in a page:
// - MediaElement: a 64-byte header followed by a payload of data size + extra size bytes, which
//   may continue at the start of the next page. The only variable-size kind (media and
//   pre-event tracks).
// - TimelineElement, RecordingTableElement, EventElement, DataIndexElement: fixed, 64 bytes.
// - TextInElement, DataElement: fixed, 128 bytes.
// - InfoElement, LogElement: fixed, 64 bytes; plain ISerializable values, not IRecordable, since
//   their tracks carry no item IDs or masks.
// MediaElement, TextInElement and DataElement derive from TimelineLinkedElement, the fields that
// a TimelineElement copies from the record it indexes.
//
// A record never owns the buffer it is read from or written to.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "foundation/ISerializable.h"

namespace vorlan {

class Buffer;

class IRecordable : public ISerializable {
public:
    ~IRecordable() override;

    // Bytes of the record that lie whole inside one page: 64, or 128 for text-in and data.
    virtual unsigned headerSize() const = 0;
    // Bytes that follow the header; 0 for every kind but MediaElement.
    virtual unsigned payloadSize() const = 0;
    // The channel mask.
    virtual BitMask32& mask() = 0;
    virtual const BitMask32& mask() const = 0;
    // The 64-bit ID that orders the records of a track.
    virtual uint64_t mediaID() const = 0;
    // Whether the track ORs mask() into the page's item mask.
    virtual bool hasMask() const = 0;
    // Encodes the header at the buffer's position and advances it by headerSize(); write(Buffer&)
    // forwards here. For a fixed-size kind this is write(buffer, position).
    virtual void encode(Buffer& buffer) const;
    // The cursor forms, the same for every kind: decode or encode the header at the buffer's
    // position and move past it.
    void read(Buffer& buffer) override;
    void write(Buffer& buffer) const override;
    using ISerializable::read;
    using ISerializable::write;
    // Writes payload bytes [from, from + length) at the buffer's position and advances it. Does
    // nothing for kinds without payload.
    virtual void writePayload(Buffer& buffer, unsigned from, unsigned length) const = 0;
    virtual DateTime& dateTime() = 0;
    virtual const DateTime& dateTime() const = 0;
};

}  // namespace vorlan
