/*
 * Keeps a run's first failure cause until clear resets it.
 */
#include "app/ConversionFailure.h"

#include <utility>

namespace vorlan {

void ConversionFailure::set(Kind kind, std::string reason) {
    // Passing None is ignored, so only clear can reset a recorded failure.
    if (_kind != Kind::None || kind == Kind::None) return;
    _kind = kind;
    _reason = std::move(reason);
}

void ConversionFailure::clear() {
    _kind = Kind::None;
    _reason.clear();
}

}  // namespace vorlan
