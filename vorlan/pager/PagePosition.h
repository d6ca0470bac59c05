// Where a record lies: a page number (from 1; 0 = none) and a byte offset inside that page.
#pragma once

#include <cstdint>

namespace vorlan {

class PagePosition {
public:
    constexpr PagePosition() = default;
    constexpr PagePosition(uint32_t pageNumber, uint32_t offset) : _pageNumber(pageNumber), _offset(offset) {}

    uint32_t pageNumber() const { return _pageNumber; }
    uint32_t offset() const { return _offset; }
    void set(uint32_t pageNumber, uint32_t offset) {
        _pageNumber = pageNumber;
        _offset = offset;
    }
    bool isNull() const { return _pageNumber == 0 && _offset == 0; }

    // A position inside the data area of an existing page: 1 <= page <= pageCount and
    // 128 <= offset < pageSize (the first 128 bytes are the page header).
    bool isValid(uint32_t pageCount, uint32_t pageSize) const;

    bool operator==(const PagePosition& other) const = default;

private:
    uint32_t _pageNumber = 0;
    uint32_t _offset = 0;
};

}  // namespace vorlan
