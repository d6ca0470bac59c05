/*
 * Turns a fault and its track type into readable text.
 */
#include "vorlan/util/StorageFault.h"

#include <cstdio>

namespace vorlan {

std::string StorageFault::text() const {
    std::string text;
    // A default PageType stands for no track.
    if (track != PageType()) text = "track " + typeText(track);
    if (page != 0) text += (text.empty() ? "page " : ", page ") + std::to_string(page);
    return text.empty() ? what : text + ": " + what;
}

std::string StorageFault::typeText(const PageType& type) {
    std::string text;
    for (unsigned i = 0; i < PageType::Length; ++i) {
        const auto byte = static_cast<unsigned char>(type.chars()[i]);
        // Printable ASCII 0x20 to 0x7E is copied; any other byte becomes the four characters \xNN,
        // which with the NUL fit the 8-byte buffer.
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

}  // namespace vorlan
