// A record of the info track (64 bytes): a key text and its value text, each in a 32-byte field
// of at most 31 characters. The track keeps no IDs or masks for it, so it is a plain value.
#pragma once

#include <string_view>

#include "foundation/ISerializable.h"
#include "vorlan/records/TextField.h"

namespace vorlan {

class InfoElement : public ISerializable {
public:
    static constexpr unsigned Size = 64;
    static constexpr unsigned KeyWidth = 32;
    static constexpr unsigned ValueWidth = 32;

    InfoElement() = default;
    // Both cut to their widths.
    InfoElement(std::string_view key, std::string_view value);
    ~InfoElement() override;
    InfoElement(const InfoElement&) = default;
    InfoElement& operator=(const InfoElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

    // At most KeyWidth - 1 characters; a longer text is cut.
    const char* key() const { return _key.text(); }
    void setKey(std::string_view key) { _key.set(key); }
    // At most ValueWidth - 1 characters; a longer text is cut.
    const char* value() const { return _value.text(); }
    void setValue(std::string_view value) { _value.set(value); }

private:
    TextField<KeyWidth> _key;
    TextField<ValueWidth> _value;
};

}  // namespace vorlan
