/*
 * Publishing copies each plane under the mutex into packed rows, so a plane's stride equals its
 * width; read hands out a Reading that keeps the mutex until it is destroyed, and clear zeroes the
 * size so read returns empty.
 */
#include "app/PreviewPicture.h"

#include <algorithm>
#include <cstring>

namespace vorlan {

namespace {

// Drops row padding: at width 704 and stride 768, each row copies 704 bytes.
void copyPlane(std::vector<uint8_t>& to, const uint8_t* from, int stride, int width, int height) {
    to.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        std::memcpy(to.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                    from + static_cast<ptrdiff_t>(row) * stride, static_cast<size_t>(width));
    }
}

}  // namespace

void PreviewPicture::publish(const uint8_t* const planes[3], const int strides[3], int width, int height) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return;
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) return;
    // Each source row must hold at least the bytes copied from it.
    if (strides[0] < width || strides[1] < width / 2 || strides[2] < width / 2) return;
    std::lock_guard<std::mutex> lock(_mutex);
    copyPlane(_y, planes[0], strides[0], width, height);
    copyPlane(_u, planes[1], strides[1], width / 2, height / 2);
    copyPlane(_v, planes[2], strides[2], width / 2, height / 2);
    _width = width;
    _height = height;
}

void PreviewPicture::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _width = 0;
    _height = 0;
}

PreviewPicture::Reading PreviewPicture::read() const {
    std::unique_lock<std::mutex> lock(_mutex);
    // Returning here releases the mutex at once.
    if (_width == 0) return Reading({}, nullptr);
    // Publish waits until this Reading is destroyed.
    return Reading(std::move(lock), this);
}

}  // namespace vorlan
