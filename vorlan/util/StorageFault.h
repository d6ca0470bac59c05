// One thing found wrong in a storage: the track it was found in, the page (0 when it is not
// about one page) and what is wrong, in words a person fixing the storage can act on.
#pragma once

#include <cstdint>
#include <string>

#include "vorlan/pager/PageType.h"

namespace vorlan {

struct StorageFault {
    PageType track;
    uint32_t page = 0;
    std::string what;

    // "track MDEA, page 5: <what>", or "track MDEA: <what>" without a page; a fault of the storage
    // as a whole (no track) is "<what>" or "page 5: <what>".
    std::string text() const;

    // The four bytes of a page type as text; bytes that do not print (a damaged type, the NUL
    // of "BAD") appear as \xNN so that the text never ends early.
    static std::string typeText(const PageType& type);
};

}  // namespace vorlan
