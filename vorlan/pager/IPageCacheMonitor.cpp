/*
 * Holds the out-of-line virtual destructor of the flush monitor interface.
 */
#include "vorlan/pager/IPageCacheMonitor.h"

namespace vorlan {

IPageCacheMonitor::~IPageCacheMonitor() = default;

}  // namespace vorlan
