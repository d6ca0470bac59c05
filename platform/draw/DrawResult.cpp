/*
 * Maps drawing result codes to a name, a description and a combined text through a constant table
 * searched in order. A code not in the table gets the Unknown entry, so none of the three lookups
 * returns null. Every string they return is a literal with static storage.
 */
#include "platform/draw/DrawResult.h"

namespace vorlan {

namespace {

struct Entry {
    int32_t result;
    const char* name;
    const char* description;
    // Name and description joined with ": " by literal concatenation when compiled.
    const char* text;
};

// The text is spelled out once with the macro so that it is a literal: exceptions keep the pointer.
#define RESULT_ENTRY(code, name, description) \
    { code, name, description, name ": " description }

// The first entry with a matching code wins, so if a code were listed twice, only its first entry
// would ever be found.
constexpr Entry Table[] = {
    RESULT_ENTRY(DrawResult::Ok, "Ok", "The operation succeeded."),
    RESULT_ENTRY(DrawResult::SurfaceLost, "SurfaceLost",
                 "Access to the surface is refused because its memory is gone; restore it."),
    RESULT_ENTRY(DrawResult::WrongMode, "WrongMode",
                 "The surface was made under a different display mode and cannot be restored."),
    RESULT_ENTRY(DrawResult::InvalidParams, "InvalidParams", "One or more of the parameters is not valid."),
    RESULT_ENTRY(DrawResult::OutOfVideoMemory, "OutOfVideoMemory",
                 "There is not enough display memory for the surface."),
    RESULT_ENTRY(DrawResult::NoDevice, "NoDevice", "No display device could be opened."),
    RESULT_ENTRY(DrawResult::InvalidPixelFormat, "InvalidPixelFormat",
                 "The pixel format is not valid or cannot be converted."),
    RESULT_ENTRY(DrawResult::InvalidRect, "InvalidRect", "The rectangle does not lie inside the surface."),
    RESULT_ENTRY(DrawResult::SurfaceBusy, "SurfaceBusy",
                 "The surface is locked or has a device context given out."),
    RESULT_ENTRY(DrawResult::NotLocked, "NotLocked", "The surface was not locked."),
    RESULT_ENTRY(DrawResult::Unsupported, "Unsupported", "The operation is not supported by this surface."),
    RESULT_ENTRY(DrawResult::NoCooperativeLevel, "NoCooperativeLevel",
                 "The device is not bound to a window yet."),
    RESULT_ENTRY(DrawResult::NoClipList, "NoClipList", "The clipper's window cannot be drawn on."),
};

#undef RESULT_ENTRY

// Its result field is never read, since find returns this entry only after no table entry matched.
constexpr Entry Unknown = {0, "Unknown", "Unknown result.", "Unknown: Unknown result."};

// A linear scan over the small table.
const Entry& find(int32_t result) {
    for (const Entry& entry : Table) {
        if (entry.result == result) {
            return entry;
        }
    }
    return Unknown;
}

}  // namespace

const char* DrawResult::name(int32_t result) {
    return find(result).name;
}
const char* DrawResult::description(int32_t result) {
    return find(result).description;
}
// For example, text(DrawResult::NotLocked) gives "NotLocked: The surface was not locked."
const char* DrawResult::text(int32_t result) {
    return find(result).text;
}

}  // namespace vorlan
