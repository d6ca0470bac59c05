// A record of the storage's log track (64 bytes): message number, time, kind, chunk index and
// up to 47 characters of text. A longer message is stored as consecutive records with the same
// number and time and chunk indexes 0, 1, 2, ...; cutting it is the log track's job.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/DateTime.h"
#include "foundation/ISerializable.h"
#include "vorlan/records/TextField.h"

namespace vorlan {

class LogElement : public ISerializable {
public:
    static constexpr unsigned Size = 64;
    static constexpr unsigned TextWidth = 48;

    LogElement() = default;
    ~LogElement() override;
    LogElement(const LogElement&) = default;
    LogElement& operator=(const LogElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

    // One more for every logged message.
    uint32_t messageNumber() const { return _messageNumber; }
    void setMessageNumber(uint32_t number) { _messageNumber = number; }
    DateTime& dateTime() { return _dateTime; }
    const DateTime& dateTime() const { return _dateTime; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    // The storage's own messages use 2.
    uint16_t kind() const { return _kind; }
    void setKind(uint16_t kind) { _kind = kind; }
    uint16_t chunkIndex() const { return _chunkIndex; }
    void setChunkIndex(uint16_t index) { _chunkIndex = index; }
    // At most TextWidth - 1 characters; a longer text is cut.
    const char* text() const { return _text.text(); }
    void setText(std::string_view text) { _text.set(text); }

private:
    uint32_t _messageNumber = 0;
    DateTime _dateTime = DateTime::Unset;
    uint16_t _kind = 0;
    uint16_t _chunkIndex = 0;
    TextField<TextWidth> _text;
};

}  // namespace vorlan
