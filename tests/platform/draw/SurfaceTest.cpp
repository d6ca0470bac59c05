/*
 * Exercises the software display's surfaces through a DisplayDevice. The fixture creates a 640×480
 * Rgb32 driver and a device bound to an 8×6 fake window whose client sits at screen (100,50);
 * make() asks that device for surfaces. Tests lock surfaces to write or read raw rows, blit and
 * fill between them, and compare the DrawResult code for each refusal. Loss and mode changes are
 * driven through the driver's display. Blits onto the primary reach the fake window through a
 * clipper, counted by its presents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/draw/DrawResult.h"
#include "platform/draw/SoftwareDisplayDriver.h"
#include "tests/platform/draw/FakeDrawingWindow.h"

namespace vorlan {
namespace {

using testing::FakeDrawingWindow;
using Kind = SurfaceDescription::Kind;

// BT.601 studio range in floating point, straight from its definition.
struct Rgb {
    double r, g, b;
};
// Applies the studio-range coefficients and clamps each channel to 0–255. For example, y=16 with
// u=v=128 gives 0,0,0, and y=235 gives 1.164×219 ≈ 254.9 on every channel.
Rgb bt601(int y, int u, int v) {
    auto clamp = [](double c) { return c < 0 ? 0.0 : (c > 255 ? 255.0 : c); };
    return {clamp(1.164 * (y - 16) + 1.596 * (v - 128)),
            clamp(1.164 * (y - 16) - 0.813 * (v - 128) - 0.391 * (u - 128)),
            clamp(1.164 * (y - 16) + 2.018 * (u - 128))};
}

class SurfaceTest : public ::testing::Test {
protected:
    SurfaceTest()
        : driver(DisplayMode{QSize(640, 480), PixelFormat::Rgb32}), window(QSize(8, 6), QPoint(100, 50)) {
        EXPECT_EQ(DrawResult::Ok, driver.createDevice(device));
        // The device must be bound to a window before createSurface; an unbound device answers
        // NoCooperativeLevel, as CreationRefusesWhatNoSurfaceCanHold shows.
        EXPECT_EQ(DrawResult::Ok, device->setCooperativeLevel(&window));
    }

    std::unique_ptr<Surface> make(Kind kind, int width, int height, uint32_t format) {
        std::unique_ptr<Surface> surface;
        // A failure is only reported here, and the returned pointer is then empty.
        EXPECT_EQ(DrawResult::Ok, device->createSurface({kind, width, height, format}, surface));
        return surface;
    }
    std::unique_ptr<Surface> make(int width, int height, uint32_t format) {
        return make(Kind::OffscreenPlain, width, height, format);
    }

    static void write(Surface& surface, int row, const std::vector<uint8_t>& bytes) {
        Surface::Memory memory;
        ASSERT_EQ(DrawResult::Ok, surface.lock(memory));
        // Rows start every memory.pitch bytes rather than every width×bytes-per-pixel, so offsets
        // use the pitch.
        std::memcpy(memory.bits + row * memory.pitch, bytes.data(), bytes.size());
        ASSERT_EQ(DrawResult::Ok, surface.unlock());
    }
    static std::vector<uint8_t> read(Surface& surface, int row, int count) {
        Surface::Memory memory;
        EXPECT_EQ(DrawResult::Ok, surface.lock(memory));
        // Copies count bytes of the row while the lock is held. Each helper unlocks before
        // returning, because a second lock would answer SurfaceBusy.
        std::vector<uint8_t> bytes(memory.bits + row * memory.pitch,
                                   memory.bits + row * memory.pitch + count);
        EXPECT_EQ(DrawResult::Ok, surface.unlock());
        return bytes;
    }
    // The RGB32 pixel (x, y) as 0xRRGGBB.
    static uint32_t rgb32(Surface& surface, int x, int y) {
        std::vector<uint8_t> row = read(surface, y, surface.width() * 4);
        // Rgb32 rows hold B, G, R and then a fourth byte, so red is byte 2 of the pixel and blue
        // byte 0.
        return static_cast<uint32_t>(row[4 * x + 2] << 16 | row[4 * x + 1] << 8 | row[4 * x]);
    }

    SoftwareDisplayDriver driver;
    FakeDrawingWindow window;
    std::unique_ptr<DisplayDevice> device;
};

TEST_F(SurfaceTest, LockedRowsStartOn64ByteBoundaries) {
    const struct {
        uint32_t format;
        int width, height, pitch;
        int64_t size;
    } cases[] = {
        {PixelFormat::Yuy2, 720, 576, 1472, 1472 * 576},      // 1440-byte rows
        {PixelFormat::Uyvy, 5, 2, 64, 128},                   // three pixel pairs, 12 bytes
        {PixelFormat::Rgb565, 33, 1, 128, 128},               // 66 bytes
        {PixelFormat::Rgb24, 10, 3, 64, 192},                 // 30 bytes
        {PixelFormat::Rgb32, 100, 2, 448, 896},               // 400 bytes
        {PixelFormat::Yv12, 16, 4, 64, 64 * 4 + 2 * 32 * 2},  // Y, then V and U at half the pitch
    };
    // Each pitch is the row's bytes rounded up to a multiple of 64: 1440 → 1472, 12 → 64, 66 →
    // 128, 30 → 64, 400 → 448. Yv12 has 4 Y rows at pitch 64, then 2 rows each of V and U at pitch
    // 32, so 256 + 128 = 384 bytes.
    for (const auto& c : cases) {
        std::unique_ptr<Surface> surface = make(c.width, c.height, c.format);
        ASSERT_TRUE(surface) << "format " << c.format;
        Surface::Memory memory;
        ASSERT_EQ(DrawResult::Ok, surface->lock(memory));
        EXPECT_EQ(c.pitch, memory.pitch) << "format " << c.format;
        EXPECT_EQ(c.size, memory.size) << "format " << c.format;
        // A surface holds one lock at a time: a second lock is SurfaceBusy, and an unlock with no
        // lock held is NotLocked.
        EXPECT_EQ(DrawResult::SurfaceBusy, surface->lock(memory));
        EXPECT_EQ(DrawResult::Ok, surface->unlock());
        EXPECT_EQ(DrawResult::NotLocked, surface->unlock());
    }
}

TEST_F(SurfaceTest, CreationRefusesWhatNoSurfaceCanHold) {
    const struct {
        int width, height;
        uint32_t format;
        int32_t result;
    } cases[] = {
        {0, 4, PixelFormat::Rgb32, DrawResult::InvalidParams},
        {4, -1, PixelFormat::Rgb32, DrawResult::InvalidParams},
        {8193, 4, PixelFormat::Rgb32, DrawResult::InvalidParams},
        {4, 4, PixelFormat::Indexed8, DrawResult::InvalidPixelFormat},
        {4, 4, 3, DrawResult::InvalidPixelFormat},
        {4, 4, 11, DrawResult::InvalidPixelFormat},
    };
    // Width 0, a negative height and width 8193 are InvalidParams; Indexed8 and the codes 3 and 11
    // are InvalidPixelFormat. In every case no surface is handed out.
    for (const auto& c : cases) {
        std::unique_ptr<Surface> surface;
        EXPECT_EQ(c.result,
                  device->createSurface({Kind::OffscreenPlain, c.width, c.height, c.format}, surface))
            << c.width << "x" << c.height << " format " << c.format;
        EXPECT_FALSE(surface);
    }

    // A second device from the same driver has no window bound yet, so it refuses surfaces and
    // also refuses a null window.
    std::unique_ptr<DisplayDevice> unbound;
    ASSERT_EQ(DrawResult::Ok, driver.createDevice(unbound));
    std::unique_ptr<Surface> surface;
    EXPECT_EQ(DrawResult::NoCooperativeLevel,
              unbound->createSurface({Kind::OffscreenPlain, 4, 4, 0}, surface));
    EXPECT_EQ(DrawResult::InvalidParams, unbound->setCooperativeLevel(nullptr));
}

TEST_F(SurfaceTest, PrimaryAndDefaultFormatFollowTheScreen) {
    // A primary ignores the requested size and format and takes the screen's 640×480 Rgb32. An
    // offscreen surface asked for PixelFormat::None also takes the screen format, and locking the
    // primary is Unsupported.
    std::unique_ptr<Surface> primary = make(Kind::Primary, 1, 1, PixelFormat::Yuy2);
    EXPECT_EQ(QSize(640, 480), QSize(primary->width(), primary->height()));
    EXPECT_EQ(PixelFormat::Rgb32, primary->format());
    EXPECT_EQ(PixelFormat::Rgb32, make(4, 4, PixelFormat::None)->format());
    Surface::Memory memory;
    EXPECT_EQ(DrawResult::Unsupported, primary->lock(memory));
}

TEST_F(SurfaceTest, DisplayMemoryRunsOutAndComesBack) {
    driver.display().setVideoMemory(64 * 10);
    // 16 Rgb32 pixels fill exactly one 64-byte pitch. After this, even a 1×1 surface needs another
    // 64-byte row and is refused, and resetting the first surface frees its memory.
    std::unique_ptr<Surface> first = make(16, 10, PixelFormat::Rgb32);  // 10 rows of 64 bytes: all of it
    EXPECT_EQ(uint64_t{640}, driver.display().videoMemoryInUse());
    std::unique_ptr<Surface> second;
    EXPECT_EQ(DrawResult::OutOfVideoMemory, device->createSurface({Kind::OffscreenPlain, 1, 1, 0}, second));
    first.reset();
    EXPECT_EQ(uint64_t{0}, driver.display().videoMemoryInUse());
    EXPECT_EQ(DrawResult::Ok, device->createSurface({Kind::OffscreenPlain, 1, 1, 0}, second));
}

TEST_F(SurfaceTest, ScaledBlitConvertsYuy2ToRgb) {
    // Four pixel pairs, each with its own chroma: black, white, red, blue.
    std::unique_ptr<Surface> source = make(8, 1, PixelFormat::Yuy2);
    // YUY2 stores each pair as Y, U, Y, V, and both pixels of the pair share that U and V. Both
    // luma values in each pair are equal here, so the 8×1 source scaled to 4×2 gives one pixel per
    // pair, with the yuv values listed below and the same values on both rows.
    write(*source, 0, {16, 128, 16, 128, 235, 128, 235, 128, 81, 90, 81, 240, 41, 240, 41, 110});
    std::unique_ptr<Surface> dest = make(4, 2, PixelFormat::Rgb32);
    ASSERT_EQ(DrawResult::Ok, dest->blit(QRect(0, 0, 4, 2), *source, QRect(0, 0, 8, 1)));

    const int yuv[4][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {41, 240, 110}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Rgb expected = bt601(yuv[x][0], yuv[x][1], yuv[x][2]);
            const uint32_t got = rgb32(*dest, x, y);
            EXPECT_NEAR(expected.r, got >> 16, 1.0) << x << "," << y;
            EXPECT_NEAR(expected.g, got >> 8 & 0xFF, 1.0) << x << "," << y;
            EXPECT_NEAR(expected.b, got & 0xFF, 1.0) << x << "," << y;
        }
    }
    // The ends of the range convert exactly: studio black gives 0 and studio white gives 255 on
    // every channel.
    EXPECT_EQ(0x000000u, rgb32(*dest, 0, 0));
    EXPECT_EQ(0xFFFFFFu, rgb32(*dest, 1, 1));
}

TEST_F(SurfaceTest, BlitWritesEachRgbFormatsBytes) {
    std::unique_ptr<Surface> source = make(3, 1, PixelFormat::Rgb32);
    write(*source, 0, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0});  // red, green, blue
    const struct {
        uint32_t format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {PixelFormat::Rgb565, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}},
        {PixelFormat::Rgb24, {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}},
        {PixelFormat::Rgb32, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF}},
    };
    // Rgb565 packs 5-6-5 bits low byte first, so red 0xF800 is 00 F8, green 0x07E0 is E0 07 and
    // blue 0x001F is 1F 00. Rgb24 drops the fourth byte. Rgb32 sets the fourth byte to 0xFF
    // although the source held 0.
    for (const auto& c : cases) {
        std::unique_ptr<Surface> dest = make(3, 1, c.format);
        ASSERT_EQ(DrawResult::Ok, dest->blit(dest->rect(), *source, source->rect()));
        EXPECT_EQ(c.bytes, read(*dest, 0, static_cast<int>(c.bytes.size()))) << "format " << c.format;
    }
}

TEST_F(SurfaceTest, ScaledYuy2BlitRepeatsLumaAndKeepsEachPairsChroma) {
    std::unique_ptr<Surface> source = make(2, 1, PixelFormat::Yuy2);
    write(*source, 0, {10, 20, 30, 40});
    std::unique_ptr<Surface> dest = make(4, 1, PixelFormat::Yuy2);
    ASSERT_EQ(DrawResult::Ok, dest->blit(dest->rect(), *source, source->rect()));
    // Doubling the width gives each source pixel a pair of its own. Both luma values repeat that
    // pixel's luma, and every output pair keeps the source pair's chroma 20 and 40.
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 10, 40, 30, 20, 30, 40}), read(*dest, 0, 8));
    // fastBlit copies the 2×1 source unscaled to x=2, which starts at byte 4, so only the second
    // pair becomes 10, 20, 30, 40.
    ASSERT_EQ(DrawResult::Ok, dest->fastBlit(QPoint(2, 0), *source, QRect(0, 0, 2, 1)));
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 10, 40, 10, 20, 30, 40}), read(*dest, 0, 8));
}

TEST_F(SurfaceTest, BlitRefusesWhatItCannotDo) {
    std::unique_ptr<Surface> rgb = make(4, 4, PixelFormat::Rgb32);
    std::unique_ptr<Surface> yuy2 = make(4, 4, PixelFormat::Yuy2);
    std::unique_ptr<Surface> primary = make(Kind::Primary, 0, 0, 0);
    // Converting Rgb32 into Yuy2 is refused, while Yuy2 into Rgb32 is allowed. Source or
    // destination rects that reach outside their surface, or are empty, are InvalidRect. A primary
    // source, or a surface blitting from itself, is InvalidParams.
    EXPECT_EQ(DrawResult::InvalidPixelFormat, yuy2->blit(yuy2->rect(), *rgb, rgb->rect()));
    EXPECT_EQ(DrawResult::InvalidRect, rgb->blit(rgb->rect(), *yuy2, QRect(1, 1, 4, 4)));
    EXPECT_EQ(DrawResult::InvalidRect, rgb->blit(QRect(-1, 0, 4, 4), *yuy2, yuy2->rect()));
    EXPECT_EQ(DrawResult::InvalidRect, rgb->blit(QRect(0, 0, 0, 4), *yuy2, yuy2->rect()));
    EXPECT_EQ(DrawResult::InvalidParams, rgb->blit(rgb->rect(), *primary, rgb->rect()));
    EXPECT_EQ(DrawResult::InvalidParams, rgb->blit(rgb->rect(), *rgb, rgb->rect()));
    EXPECT_EQ(DrawResult::Unsupported, primary->fastBlit(QPoint(0, 0), *rgb, rgb->rect()));
    Surface::Memory memory;
    ASSERT_EQ(DrawResult::Ok, yuy2->lock(memory));
    // A locked source makes the blit SurfaceBusy; the yuy2 lock is simply left held until the test
    // ends.
    EXPECT_EQ(DrawResult::SurfaceBusy, rgb->blit(rgb->rect(), *yuy2, yuy2->rect()));
}

TEST_F(SurfaceTest, ColorFillWritesTheRawValueIntoExactlyTheRect) {
    std::unique_ptr<Surface> surface = make(4, 3, PixelFormat::Rgb32);
    // The value lands as raw bytes EF CD AB 00 in columns 1–2 of row 1 only; new surfaces start
    // zeroed, as the untouched rows show. A rect past column 3 is InvalidRect rather than clipped.
    ASSERT_EQ(DrawResult::Ok, surface->colorFill(QRect(1, 1, 2, 1), 0x00ABCDEF));
    EXPECT_EQ((std::vector<uint8_t>(16, 0)), read(*surface, 0, 16));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0}),
              read(*surface, 1, 16));
    EXPECT_EQ((std::vector<uint8_t>(16, 0)), read(*surface, 2, 16));
    EXPECT_EQ(DrawResult::InvalidRect, surface->colorFill(QRect(3, 0, 2, 1), 0));
}

TEST_F(SurfaceTest, LostSurfacesRefuseWorkUntilRestoredWithoutTheirContent) {
    std::unique_ptr<Surface> surface = make(4, 1, PixelFormat::Rgb32);
    std::unique_ptr<Surface> other = make(4, 1, PixelFormat::Rgb32);
    ASSERT_EQ(DrawResult::Ok, surface->colorFill(surface->rect(), 0x00FFFFFF));
    int restores = 0;
    // The hook counts restores that actually bring a surface back.
    driver.display().setRestoreHook([&] { ++restores; });

    driver.display().loseAll();
    EXPECT_TRUE(surface->isLost());
    Surface::Memory memory;
    DeviceContext* dc = nullptr;
    EXPECT_EQ(DrawResult::SurfaceLost, surface->lock(memory));
    EXPECT_EQ(DrawResult::SurfaceLost, surface->colorFill(surface->rect(), 0));
    EXPECT_EQ(DrawResult::SurfaceLost, surface->getDC(dc));
    // After loseAll every existing surface is lost. Restoring other brings it back, yet blitting
    // from the still-lost surface into it is SurfaceLost.
    ASSERT_EQ(DrawResult::Ok, other->restore());
    EXPECT_EQ(DrawResult::SurfaceLost, other->blit(other->rect(), *surface, surface->rect()));

    EXPECT_EQ(DrawResult::Ok, surface->restore());
    EXPECT_FALSE(surface->isLost());
    // Restoring gives back zeroed memory, so the white fill is gone.
    EXPECT_EQ((std::vector<uint8_t>(16, 0)), read(*surface, 0, 16));
    EXPECT_EQ(DrawResult::Ok, surface->restore());  // not lost: nothing to do, no hook
    // The two counted restores are other's and surface's first one.
    EXPECT_EQ(2, restores);
    std::unique_ptr<Surface> madeAfter = make(4, 1, PixelFormat::Rgb32);
    // Only surfaces that existed at loseAll were lost; one made afterwards is not.
    EXPECT_FALSE(madeAfter->isLost());
}

TEST_F(SurfaceTest, ModeChangeLeavesOldSurfacesAndDevicesInTheWrongMode) {
    std::unique_ptr<Surface> surface = make(4, 1, PixelFormat::Rgb32);
    driver.display().setMode({QSize(800, 600), PixelFormat::Rgb565});

    EXPECT_TRUE(surface->isLost());
    // After a mode change, restore cannot bring an old surface back: it answers WrongMode and the
    // surface stays lost. The old device answers WrongMode to testCooperativeLevel and to
    // createSurface as well.
    EXPECT_EQ(DrawResult::WrongMode, surface->restore());
    EXPECT_TRUE(surface->isLost());
    EXPECT_EQ(DrawResult::WrongMode, device->testCooperativeLevel());
    std::unique_ptr<Surface> more;
    EXPECT_EQ(DrawResult::WrongMode, device->createSurface({Kind::OffscreenPlain, 4, 1, 0}, more));

    // A fresh device from the driver, bound to the window again, works in the new mode: default
    // surfaces are Rgb565 and the primary is 800 wide.
    ASSERT_EQ(DrawResult::Ok, driver.createDevice(device));
    ASSERT_EQ(DrawResult::Ok, device->setCooperativeLevel(&window));
    EXPECT_EQ(DrawResult::Ok, device->testCooperativeLevel());
    EXPECT_EQ(PixelFormat::Rgb565, make(4, 1, PixelFormat::None)->format());
    EXPECT_EQ(800, make(Kind::Primary, 0, 0, 0)->width());
}

TEST_F(SurfaceTest, BlitOntoThePrimaryLandsInTheClippersWindowCutToIt) {
    std::unique_ptr<Surface> back = make(8, 6, PixelFormat::Rgb32);
    for (int y = 0; y < 6; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 8; ++x) {
            // Each pixel is B=7, G=10·y, R=10·x, so red and green tell which source column and row
            // a pixel came from.
            row.insert(row.end(), {7, static_cast<uint8_t>(10 * y), static_cast<uint8_t>(10 * x), 0});
        }
        write(*back, y, row);
    }
    std::unique_ptr<Surface> primary = make(Kind::Primary, 0, 0, 0);
    std::shared_ptr<Clipper> clipper;
    ASSERT_EQ(DrawResult::Ok, device->createClipper(clipper));
    clipper->setWindow(&window);
    ASSERT_EQ(DrawResult::Ok, primary->setClipper(clipper));
    // Clippers are accepted only on the primary; an offscreen surface answers Unsupported.
    EXPECT_EQ(DrawResult::Unsupported, back->setClipper(clipper));

    // The window's client area starts at (100, 50) on the screen; this lands 4 left and 2 above it.
    ASSERT_EQ(DrawResult::Ok, primary->blit(QRect(96, 48, 8, 6), *back, back->rect()));
    int changed = 0;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The 8×6 source at screen (96,48) covers screen 96–103 by 48–53. Only screen 100–103
            // by 50–53, which is client 0–3 by 0–3, lies inside the window, and source (x+4, y+2)
            // lands on client (x,y). For example, client (0,0) gets R=40, G=20, B=7.
            const uint32_t expected = x < 4 && y < 4 ? (10u * (x + 4)) << 16 | (10u * (y + 2)) << 8 | 7u : 0u;
            EXPECT_EQ(expected, window.rgb(x, y)) << x << "," << y;
            changed += window.rgb(x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(16, changed);
    // The whole cut blit arrives as one present call.
    EXPECT_EQ(1, window.presents);

    // A blit entirely outside the window still succeeds but causes no present.
    EXPECT_EQ(DrawResult::Ok, primary->blit(QRect(0, 0, 8, 6), *back, back->rect()));  // misses the window
    EXPECT_EQ(1, window.presents);
    window.drawable = false;
    // When the window refuses to be drawn on, the blit reports NoClipList.
    EXPECT_EQ(DrawResult::NoClipList, primary->blit(QRect(100, 50, 8, 6), *back, back->rect()));

    ASSERT_EQ(DrawResult::Ok, primary->setClipper(nullptr));
    // Without a clipper the blit goes to the 640×480 screen and must fit inside it. At x=632 the
    // 8-wide rect ends exactly at 640; at x=633 it is InvalidRect.
    EXPECT_EQ(DrawResult::Ok, primary->blit(QRect(632, 474, 8, 6), *back, back->rect()));
    EXPECT_EQ(DrawResult::InvalidRect, primary->blit(QRect(633, 474, 8, 6), *back, back->rect()));
}

TEST_F(SurfaceTest, DeviceContextDrawsStraightIntoTheSurface) {
    std::unique_ptr<Surface> surface = make(4, 2, PixelFormat::Rgb565);
    DeviceContext* dc = nullptr;
    ASSERT_EQ(DrawResult::Ok, surface->getDC(dc));
    ASSERT_NE(nullptr, dc);
    // The DC writes straight into the Rgb565 pixels. The 0x80 alpha is not blended: full green
    // 0x07E0 is stored as E0 07.
    dc->fillRect(QRect(1, 0, 1, 1), 0x8000FF00);
    Surface::Memory memory;
    // While the DC is out the surface counts as busy, yet unlock answers NotLocked, so only
    // releaseDC ends it; releasing null is InvalidParams.
    EXPECT_EQ(DrawResult::SurfaceBusy, surface->lock(memory));
    EXPECT_EQ(DrawResult::NotLocked, surface->unlock());
    EXPECT_EQ(DrawResult::InvalidParams, surface->releaseDC(nullptr));
    ASSERT_EQ(DrawResult::Ok, surface->releaseDC(dc));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0xE0, 0x07, 0, 0, 0, 0}), read(*surface, 0, 8));
    EXPECT_EQ((std::vector<uint8_t>(8, 0)), read(*surface, 1, 8));

    std::unique_ptr<Surface> yuy2 = make(4, 2, PixelFormat::Yuy2);
    // Yuy2 surfaces offer no DC, and getDC leaves the pointer null.
    EXPECT_EQ(DrawResult::Unsupported, yuy2->getDC(dc));
    EXPECT_EQ(nullptr, dc);
}

}  // namespace
}  // namespace vorlan
