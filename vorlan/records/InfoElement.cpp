#include "vorlan/records/InfoElement.h"

#include "foundation/Buffer.h"

namespace vorlan {

namespace {

namespace Field {
constexpr uint32_t Key = 0;     // 32
constexpr uint32_t Value = 32;  // 32
}  // namespace Field

}  // namespace

InfoElement::InfoElement(std::string_view key, std::string_view value) {
    _key.set(key);
    _value.set(value);
}

InfoElement::~InfoElement() = default;

void InfoElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    in.at(offset, Size);
    _key.read(in, offset + Field::Key);
    _value.read(in, offset + Field::Value);
}

void InfoElement::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + Size);
}

void InfoElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    _key.write(buffer, offset + Field::Key);
    _value.write(buffer, offset + Field::Value);
}

void InfoElement::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + Size);
}

}  // namespace vorlan
