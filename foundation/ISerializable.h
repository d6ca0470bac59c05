// A value with a fixed on-disk encoding. Multi-byte fields follow the buffer's byte order.
#pragma once

namespace vorlan {

class Buffer;

class ISerializable {
public:
    virtual ~ISerializable() = default;

    virtual unsigned size() const = 0;
    // Decode at an absolute offset of the buffer.
    virtual void read(Buffer& buffer, unsigned offset) = 0;
    // Decode at the buffer's position and advance it.
    virtual void read(Buffer& buffer) = 0;
    virtual void write(Buffer& buffer, unsigned offset) const = 0;
    virtual void write(Buffer& buffer) const = 0;
};

}  // namespace vorlan
