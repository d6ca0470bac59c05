/*
 * Holds the out-of-line virtual destructor of the page initializer interface.
 */
#include "vorlan/pager/IPageInitializer.h"

namespace vorlan {

IPageInitializer::~IPageInitializer() = default;

}  // namespace vorlan
