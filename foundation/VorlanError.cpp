/*
 * Maps each VorlanError code to a fixed message text, which VorlanException hands to its base as
 * the message.
 */
#include "foundation/VorlanError.h"

namespace vorlan {

const char* VorlanError::message(int32_t code) noexcept {
    switch (code) {
        case WriteError: return "Write error";
        case StorageCorrupted: return "Storage corrupted";
        case OverwriteError: return "Overwrite error";
        case JournalError: return "Journal error";
        case PageLinkError: return "PageLink error";
        case PageLoadError: return "PageLoad error";
        case MediaIdError: return "MediaID error";
        case BadPageFull: return "Bad Page Full";
        case NotEnoughSpace: return "Not enough space";
        case RepositoryMismatch: return "Repository is mismatch";
        case InvalidStorage: return "Invalid storage";
        case PageOverwritten: return "Page overwritten";
        // Any code that is not one of the listed constants lands here, zero and negative codes
        // included. Every result is a string literal, so the caller never owns or frees it.
        default: return "Unknown exception";
    }
}

}  // namespace vorlan
