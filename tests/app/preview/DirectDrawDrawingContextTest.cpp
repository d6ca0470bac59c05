/*
 * Runs one suite of tests against both the plain DirectDraw context and its overlay variant, each
 * built on a scripted display driver and a fake 32 x 16 window placed at (300, 200). The fixture's
 * start builds the context anew with zeroed counters and a grey client area, so a test can restart
 * part-way through. Tests draw a YUV picture, call update to present it, and then count colours in
 * the window. The driver's creation count and its list of pauses show when the device and surfaces
 * were made again and how long the context waited before each attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/preview/DirectDrawDrawingContext.h"
#include "app/preview/DirectDrawOverlayDrawingContext.h"
#include "tests/app/preview/YuvPicture.h"
#include "tests/platform/draw/FakeDrawingWindow.h"
#include "tests/platform/draw/ScriptedDisplayDriver.h"

namespace vorlan {
namespace {

using testing::FakeDrawingWindow;
using testing::ScriptedDisplayDriver;
using testing::YuvPicture;

// The display turns (16, 128, 128) into black and (235, 128, 128) into white: 298 x 219 + 128 = 65390,
// shifted right by 8, is 255.
constexpr uint32_t Black = 0x000000;
constexpr uint32_t White = 0xFFFFFF;
// The pictures never produce grey, so any grey pixel left after an update is one that the update
// did not touch.
constexpr uint32_t Grey = 0x808080;

struct Kind {
    const char* name;
    std::function<std::unique_ptr<DirectDrawDrawingContext>(IDisplayDriver&)> make;
    // Surfaces a frame and its update restore after every surface was lost: the source, the back
    // buffer and the primary, and the overlay where there is one.
    int surfacesRestoredPerFrame;
};

// Every TEST_P below runs once for each kind, and the name generator at the instantiation turns
// each kind's name into the test-name suffix.
const Kind Kinds[] = {
    {"DirectDraw", [](IDisplayDriver& d) { return std::make_unique<DirectDrawDrawingContext>(d); }, 3},
    {"Overlay", [](IDisplayDriver& d) { return std::make_unique<DirectDrawOverlayDrawingContext>(d); }, 4},
};

// Names the kind in the test's listing instead of dumping its bytes.
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

class DirectDrawDrawingContextTest : public ::testing::TestWithParam<Kind> {
protected:
    // Each test starts from the same state that a restarting loop iteration gets by calling start
    // itself.
    void SetUp() override { start(); }

    // A new context on a grey window, with every count at zero.
    void start() {
        // The old context is destroyed before the counters are zeroed, so nothing its teardown
        // does with the driver is counted against the new context.
        context.reset();
        driver.creations = 0;
        driver.sleeps.clear();
        restores = 0;
        window.client.fill(Grey);
        window.presents = 0;
        context = GetParam().make(driver);
        ASSERT_TRUE(context->init(&window, window.clientSize()));
        // The hook is installed after init, so surfaces made by init are not counted as restores;
        // it also replaces any hook an earlier iteration installed.
        driver.display().setRestoreHook([this] { ++restores; });
    }

    // 16 x 2: black on the left, white on the right (or the other way round).
    static YuvPicture halves(bool whiteOnLeft = false) {
        // Each half is 8 of the 16 columns, so when the picture is scaled to the 32-pixel-wide
        // window each half covers 16 columns, which is what showsHalves expects.
        YuvPicture picture(16, 2);
        picture.paint(QRect(0, 0, 8, 2), whiteOnLeft ? 235 : 16, 128, 128);
        picture.paint(QRect(8, 0, 8, 2), whiteOnLeft ? 16 : 235, 128, 128);
        return picture;
    }
    void draw(const YuvPicture& picture) { draw(picture, Whole); }
    void draw(const YuvPicture& picture, const QRect& target) {
        context->drawYUV(target, picture.width, picture.height, picture.y.data(), picture.u.data(),
                         picture.v.data(), picture.yStride, 0, true);
    }
    // The window shows the halves picture scaled to all of its 32 x 16 pixels.
    bool showsHalves(bool whiteOnLeft = false) const {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                // (x < 16) == whiteOnLeft selects White for the left half when white is on the
                // left and for the right half otherwise; for example, with whiteOnLeft false and x
                // = 20, false == false gives White.
                if (window.rgb(x, y) != ((x < 16) == whiteOnLeft ? White : Black)) return false;
            }
        }
        return true;
    }
    int pixelsOf(uint32_t rgb) const {
        int count = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) count += window.rgb(x, y) == rgb ? 1 : 0;
        }
        return count;
    }

    // Matches the window's client size, so drawing into it and updating it covers every pixel.
    const QRect Whole{0, 0, 32, 16};
    ScriptedDisplayDriver driver;
    FakeDrawingWindow window{QSize(32, 16), QPoint(300, 200)};
    std::unique_ptr<DirectDrawDrawingContext> context;
    int restores = 0;
};

TEST_P(DirectDrawDrawingContextTest, DrawsThePictureScaledAndUpdatePresentsIt) {
    draw(halves());
    // drawYUV only fills the back buffer; nothing reaches the window until update.
    EXPECT_EQ(0, window.presents);
    context->update(Whole);
    EXPECT_TRUE(showsHalves());
    EXPECT_EQ(1, driver.creations);
    EXPECT_TRUE(driver.sleeps.empty());
    // format and reserved are checked by value only: 2 here, against 8 for the GDI context.
    EXPECT_EQ(2u, context->format());
    EXPECT_EQ(0, context->reserved());
}

TEST_P(DirectDrawDrawingContextTest, UpdatePresentsJustItsRectangleInPlace) {
    draw(halves());
    context->update(QRect(12, 4, 8, 8));
    // The 8 x 8 rectangle at (12, 4) straddles the middle at x = 16, so it shows 4 x 8 = 32 black
    // and 32 white pixels, and everything outside it stays grey.
    EXPECT_EQ(32, pixelsOf(Black));
    EXPECT_EQ(32, pixelsOf(White));
    EXPECT_EQ(Black, window.rgb(12, 4));
    EXPECT_EQ(White, window.rgb(19, 11));
    EXPECT_EQ(Grey, window.rgb(11, 4));
    EXPECT_EQ(Grey, window.rgb(20, 11));
}

TEST_P(DirectDrawDrawingContextTest, LostSurfacesAreRestoredAndTheFrameDrawn) {
    driver.display().loseAll();
    draw(halves());
    context->update(Whole);
    EXPECT_TRUE(showsHalves());
    // Restores are counted through the hook, one per surface of the kind, and no new device is
    // made because creations stays at 1.
    EXPECT_EQ(GetParam().surfacesRestoredPerFrame, restores);
    EXPECT_EQ(1, driver.creations);
}

TEST_P(DirectDrawDrawingContextTest,
       ASurfaceLostAgainRightAfterItsRestoreMakesEverythingAgainAndDropsTheFrame) {
    // The restore after which the memory goes again: the source's, before its second lock, or that of
    // the first blit's destination, before the blit is tried again.
    for (int losingRestore : {1, 2}) {
        start();
        draw(halves());
        context->update(Whole);
        // From here on the hook loses every surface again on the losingRestore-th restore, undoing
        // that restore right after it happens.
        driver.display().setRestoreHook([this, losingRestore] {
            if (++restores == losingRestore) driver.display().loseAll();
        });
        driver.display().loseAll();

        // This draw finds everything lost again after a restore, so the context makes the device
        // and surfaces anew (creations 2) after a single pause of 10.
        draw(halves(true));
        EXPECT_EQ(2, driver.creations) << "restore " << losingRestore;
        EXPECT_EQ(std::vector<uint32_t>{10}, driver.sleeps) << "restore " << losingRestore;
        context->update(Whole);
        EXPECT_EQ(32 * 16, pixelsOf(Black)) << "restore " << losingRestore;  // a new, empty back buffer

        // The next frame goes through the new surfaces normally and needs no further creation.
        draw(halves(true));
        context->update(Whole);
        EXPECT_TRUE(showsHalves(true)) << "restore " << losingRestore;
        EXPECT_EQ(2, driver.creations) << "restore " << losingRestore;
    }
}

TEST_P(DirectDrawDrawingContextTest, ADisplayModeChangeMakesDeviceAndSurfacesAgainInTheNewMode) {
    // A mode change rather than a loss: the next draw makes the device again after one pause of 10
    // and restores nothing.
    driver.display().setMode({QSize(1024, 768), PixelFormat::Rgb565});
    draw(halves());
    EXPECT_EQ(2, driver.creations);
    EXPECT_EQ(std::vector<uint32_t>{10}, driver.sleeps);
    EXPECT_EQ(0, restores);

    draw(halves());
    context->update(Whole);
    EXPECT_TRUE(showsHalves());
    EXPECT_EQ(2, driver.creations);
    DeviceContext* dc = context->getDC();
    ASSERT_NE(nullptr, dc);
    // In the Rgb565 mode the device context's image is 16-bit.
    EXPECT_EQ(QImage::Format_RGB16, dc->image().format());
    context->releaseDC(dc);
}

TEST_P(DirectDrawDrawingContextTest,
       ReCreationThatKeepsFailingGivesUpAfterTheBoundAndRetriesOncePerOperation) {
    driver.failCreations = true;
    driver.display().setMode({QSize(1024, 768), PixelFormat::Rgb32});
    draw(halves());
    // One successful creation in init plus RecreateAttempts failed ones.
    EXPECT_EQ(1 + DirectDrawDrawingContext::RecreateAttempts, driver.creations);
    std::vector<uint32_t> pauses;
    // Every failed attempt except the last pauses 10 and then 40, and the last pauses only 10;
    // with 3 attempts, for instance, the list would be 10, 40, 10, 40, 10.
    for (int attempt = 1; attempt < DirectDrawDrawingContext::RecreateAttempts; ++attempt) {
        pauses.insert(pauses.end(), {10, 40});
    }
    pauses.push_back(10);
    EXPECT_EQ(pauses, driver.sleeps);

    // Given up: each operation makes one attempt of its own, and draws nothing while it fails.
    driver.sleeps.clear();
    draw(halves());
    context->update(Whole);
    // Once the context has given up, draw and update each make one more creation with a pause of
    // 10, and nothing is presented.
    EXPECT_EQ(3 + DirectDrawDrawingContext::RecreateAttempts, driver.creations);
    EXPECT_EQ((std::vector<uint32_t>{10, 10}), driver.sleeps);
    EXPECT_EQ(0, window.presents);

    driver.failCreations = false;
    draw(halves());
    context->update(Whole);
    EXPECT_TRUE(showsHalves());
    // When creation works again, the next operation's single attempt succeeds and the frame shows.
    EXPECT_EQ(4 + DirectDrawDrawingContext::RecreateAttempts, driver.creations);
}

TEST_P(DirectDrawDrawingContextTest, DrawsNothingForPicturesThePackerOrTheSourceCannotHold) {
    const struct {
        int width, height, yStride;
    } cases[] = {
        {24, 2, 24},                // not a multiple of 16
        {16, 3, 16},                // odd height
        {736, 2, 736},              // wider than the source surface
        {16, 578, 16},              // taller than it
        {0, 2, 16},    {16, 2, 8},  // a Y stride shorter than a row
    };
    for (const auto& c : cases) {
        // A zero width is allocated as 16 so the planes are not empty, and each row is as long as
        // the wider of width and stride.
        YuvPicture picture(c.width > 0 ? c.width : 16, c.height, std::max(c.width, c.yStride));
        picture.paint(235, 128, 128);
        context->drawYUV(Whole, c.width, c.height, picture.y.data(), picture.u.data(), picture.v.data(),
                         c.yStride, 0, true);
        context->update(Whole);
        // A rejected picture draws nothing, so update shows only the back buffer's black.
        EXPECT_EQ(32 * 16, pixelsOf(Black)) << c.width << "x" << c.height << " stride " << c.yStride;
    }
    // Rejected pictures never cause the device to be made again.
    EXPECT_EQ(1, driver.creations);

    // 720 x 576 is the largest picture the source accepts, and it fills the whole window with
    // white.
    YuvPicture largest(720, 576);
    largest.paint(235, 128, 128);
    draw(largest);
    context->update(Whole);
    EXPECT_EQ(32 * 16, pixelsOf(White));
}

TEST_P(DirectDrawDrawingContextTest, ClearFillsTheRectangleWithBlack) {
    YuvPicture white(16, 2);
    white.paint(235, 128, 128);
    draw(white);
    context->clear(QRect(16, 0, 8, 16));
    context->update(Whole);
    // Only the 8 x 16 strip at columns 16 to 23 turns black; the rest of the white picture stays.
    EXPECT_EQ(8 * 16, pixelsOf(Black));
    EXPECT_EQ(Black, window.rgb(16, 0));
    EXPECT_EQ(Black, window.rgb(23, 15));
    EXPECT_EQ(White, window.rgb(24, 0));
}

TEST_P(DirectDrawDrawingContextTest, DrawingThroughTheDeviceContextSetsExactPixels) {
    context->fillRect(QRect(5, 3, 1, 1), 0xFFFF0000);
    context->drawRect(QRect(20, 4, 4, 3), 0xFF00FF00);
    context->update(Whole);
    EXPECT_EQ(1, pixelsOf(0xFF0000));
    EXPECT_EQ(0xFF0000u, window.rgb(5, 3));
    // The outline of a 4 x 3 rectangle has 4 + 4 + 1 + 1 = 10 pixels, including its far corner at
    // (23, 6).
    EXPECT_EQ(10, pixelsOf(0x00FF00));
    EXPECT_EQ(0x00FF00u, window.rgb(23, 6));
}

TEST_P(DirectDrawDrawingContextTest, GetDCRestoresALostSurfaceAndGivesItOutOnceUntilReleased) {
    driver.display().loseAll();
    DeviceContext* dc = context->getDC();
    ASSERT_NE(nullptr, dc);
    // getDC restores the lost surface before handing it out, which counts as exactly one restore.
    EXPECT_EQ(1, restores);
    dc->fillRect(QRect(0, 0, 2, 2), 0xFFFFFFFF);
    EXPECT_EQ(nullptr, context->getDC());  // the surface is out already
    // Releasing null must be harmless and must not stand in for the real release that follows.
    context->releaseDC(nullptr);
    context->releaseDC(dc);
    context->update(Whole);
    EXPECT_EQ(4, pixelsOf(White));

    // After the release the surface can be handed out again.
    dc = context->getDC();
    ASSERT_NE(nullptr, dc);
    context->releaseDC(dc);
}

TEST_P(DirectDrawDrawingContextTest, DrawPixelsCopiesRowsOfPackedYuv) {
    std::vector<uint8_t> rows;
    for (int row = 0; row < 2; ++row) {
        for (int pair = 0; pair < 8; ++pair) {
            const uint8_t luma = pair < 4 ? 235 : 16;
            // Each pair is packed as Y0 U Y1 V with neutral chroma; the first four pairs (8
            // pixels) are white, so the picture is white on the left.
            rows.insert(rows.end(), {luma, 128, luma, 128});
        }
    }
    context->drawPixels(Whole, 16, 2, rows.data());
    context->update(Whole);
    EXPECT_TRUE(showsHalves(true));
}

TEST_P(DirectDrawDrawingContextTest, ResizeMakesTheSurfacesForTheNewSize) {
    FakeDrawingWindow other(QSize(16, 8), QPoint(0, 0));
    context->resize(QSize(16, 8), &other);
    draw(halves(), QRect(0, 0, 16, 8));
    context->update(QRect(0, 0, 16, 8));
    EXPECT_EQ(White, other.rgb(15, 7));
    EXPECT_EQ(Black, other.rgb(7, 7));
    // Presents go only to the new window, and the resize makes new surfaces without making a new
    // device.
    EXPECT_EQ(0, window.presents);
    EXPECT_EQ(1, driver.creations);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectDrawDrawingContextTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

TEST(DirectDrawDrawingContextInitTest, FailsWithoutADeviceOrAWindow) {
    ScriptedDisplayDriver driver;
    FakeDrawingWindow window(QSize(32, 16));
    driver.failCreations = true;
    DirectDrawDrawingContext noDevice(driver);
    EXPECT_FALSE(noDevice.init(&window, window.clientSize()));
    // release is called even after a failed init.
    noDevice.release();

    driver.failCreations = false;
    DirectDrawOverlayDrawingContext noWindow(driver);
    EXPECT_FALSE(noWindow.init(nullptr, QSize(32, 16)));
    noWindow.release();

    driver.display().setVideoMemory(128 * 16);  // the 32 x 16 back buffer fits; the source does not
    DirectDrawDrawingContext noMemory(driver);
    EXPECT_FALSE(noMemory.init(&window, window.clientSize()));
    noMemory.release();
    // A failed init must give back all the video memory it took and never pause.
    EXPECT_EQ(uint64_t{0}, driver.display().videoMemoryInUse());
    EXPECT_TRUE(driver.sleeps.empty());
}

}  // namespace
}  // namespace vorlan
