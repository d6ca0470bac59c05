// The picture the preview shows: the converter publishes a copy of every 15th output picture here
// and the user-interface thread draws from that copy. A copy rather than a read of the converter's
// own picture because the scaler writes that picture while the preview would read it: a torn
// preview is harmless, but the read would be a data race, and the copy (half a megabyte every
// fifteenth frame) costs next to nothing. The mutex guards the planes; a reader holds it only while
// it draws, so the converter waits at most one drawing every fifteenth frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vorlan {

class PreviewPicture {
public:
    // A view of the published picture that keeps it from changing while it exists.
    class Reading {
    public:
        explicit operator bool() const { return _picture != nullptr; }
        int width() const { return _picture->_width; }
        int height() const { return _picture->_height; }
        // The planes of a YUV 4:2:0 picture; the chroma strides are half the luma stride.
        const uint8_t* y() const { return _picture->_y.data(); }
        const uint8_t* u() const { return _picture->_u.data(); }
        const uint8_t* v() const { return _picture->_v.data(); }
        int yStride() const { return _picture->_width; }

    private:
        friend class PreviewPicture;
        Reading(std::unique_lock<std::mutex> lock, const PreviewPicture* picture)
            : _lock(std::move(lock)), _picture(picture) {}
        std::unique_lock<std::mutex> _lock;
        const PreviewPicture* _picture;
    };

    // Copies a YUV 4:2:0 picture of an even width and height; any other picture is not published.
    void publish(const uint8_t* const planes[3], const int strides[3], int width, int height);
    // Forgets the picture, so that a new run does not show the last one of the previous run.
    void clear();
    // Empty until a picture was published.
    Reading read() const;

private:
    mutable std::mutex _mutex;
    int _width = 0;
    int _height = 0;
    std::vector<uint8_t> _y;
    std::vector<uint8_t> _u;
    std::vector<uint8_t> _v;
};

}  // namespace vorlan
