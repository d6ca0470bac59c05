// Fills a freshly created page before it is registered in the page cache (the media track uses
// it to put the rest of a spilled record into the new page). The page is not yet visible to any
// other thread while run is called.
#pragma once

namespace vorlan {

class Page;

class IPageInitializer {
public:
    virtual ~IPageInitializer();
    virtual void run(Page& page) = 0;
};

}  // namespace vorlan
