/*
 * Checks that a record position lies in the data area of an existing page.
 */
#include "vorlan/pager/PagePosition.h"

#include "vorlan/pager/PageLayout.h"

namespace vorlan {

bool PagePosition::isValid(uint32_t pageCount, uint32_t pageSize) const {
    return _pageNumber >= 1 && _pageNumber <= pageCount && _offset >= PageLayout::IndexData && _offset < pageSize;
}

}  // namespace vorlan
