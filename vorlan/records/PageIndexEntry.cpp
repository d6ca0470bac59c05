/*
 * Copies page number, checksum, and first and last item IDs from a page into an index entry.
 */
#include "vorlan/records/PageIndexEntry.h"

#include "vorlan/pager/Page.h"

namespace vorlan {

PageIndexEntry PageIndexEntry::of(const Page& page) {
    return PageIndexEntry{page.pageNumber(), page.checksum(), page.firstItemID(), page.lastItemID()};
}

}  // namespace vorlan
