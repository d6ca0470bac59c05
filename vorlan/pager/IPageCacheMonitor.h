// Told when a page is written to the device (the storage implements it and tells its listeners).
// Calls come from the thread that flushes, with no lock of the cache held.
#pragma once

namespace vorlan {

class Page;

class IPageCacheMonitor {
public:
    virtual ~IPageCacheMonitor();
    // Before the first byte of `page` is written; `headerOnly` when only its header sector goes.
    virtual void pageFlushStarted(Page* page, bool headerOnly) = 0;
    // After the last byte was written. Not called when a write failed.
    virtual void pageFlushed(Page* page, bool headerOnly) = 0;
};

}  // namespace vorlan
