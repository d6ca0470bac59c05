/*
 * Gives IRecordable's defaulted destructor a single out-of-line definition.
 */
#include "vorlan/IRecordable.h"

namespace vorlan {

IRecordable::~IRecordable() = default;

}  // namespace vorlan
