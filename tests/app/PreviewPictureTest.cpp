// The preview's copy of the converter's picture: what a reader sees while the converter publishes.
#include "app/PreviewPicture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlan {
namespace {

// A 4:2:0 picture whose every sample is `value`, in planes with strides wider than their rows.
struct FlatPicture {
    FlatPicture(int width, int height, uint8_t value)
        : y(static_cast<size_t>((width + 8) * height), value),
          u(static_cast<size_t>((width / 2 + 4) * height / 2), value),
          v(static_cast<size_t>((width / 2 + 4) * height / 2), value) {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = width + 8;
        strides[1] = strides[2] = width / 2 + 4;
    }
    std::vector<uint8_t> y, u, v;
    const uint8_t* planes[3];
    int strides[3];
};

TEST(PreviewPictureTest, CopiesRowsWithoutTheirPaddingAndRefusesOddOrShortPictures) {
    PreviewPicture picture;
    EXPECT_FALSE(picture.read());
    FlatPicture flat(16, 4, 7);
    flat.y[16] = 99;  // padding after the first row: not part of the picture
    picture.publish(flat.planes, flat.strides, 16, 4);
    {
        const PreviewPicture::Reading reading = picture.read();
        ASSERT_TRUE(reading);
        EXPECT_EQ(16, reading.width());
        EXPECT_EQ(4, reading.height());
        EXPECT_EQ(16, reading.yStride());
        for (int i = 0; i < 16 * 4; ++i) ASSERT_EQ(7, reading.y()[i]) << i;
        for (int i = 0; i < 8 * 2; ++i) ASSERT_EQ(7, reading.u()[i]) << i;
    }
    struct Case {
        int width, height, yStride;
    };
    for (const Case c : {Case{15, 4, 24}, Case{16, 3, 24}, Case{0, 4, 24}, Case{16, 4, 15}}) {
        FlatPicture other(16, 4, 1);
        other.strides[0] = c.yStride;
        picture.publish(other.planes, other.strides, c.width, c.height);
        EXPECT_EQ(7, picture.read().y()[0]) << c.width << "x" << c.height << " kept the last good picture";
    }
    picture.clear();
    EXPECT_FALSE(picture.read());
}

TEST(PreviewPictureTest, AReaderNeverSeesHalfOfOnePictureAndHalfOfTheNext) {
    // The converter publishes pictures of one flat value each while the preview reads: every
    // picture read must be flat.
    PreviewPicture picture;
    std::atomic<bool> done{false};
    std::thread converter([&] {
        for (int n = 0; n < 300; ++n) {
            FlatPicture flat(64, 32, static_cast<uint8_t>(n));
            picture.publish(flat.planes, flat.strides, 64, 32);
        }
        done.store(true);
    });
    int reads = 0;
    while (!done.load() || reads == 0) {
        const PreviewPicture::Reading reading = picture.read();
        if (!reading) continue;
        const uint8_t value = reading.y()[0];
        for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(value, reading.y()[i]) << "torn at " << i;
        for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(value, reading.v()[i]) << "torn chroma at " << i;
        ++reads;
    }
    converter.join();
    EXPECT_EQ(299 % 256, picture.read().y()[0]) << "the last picture stays";
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace vorlan
