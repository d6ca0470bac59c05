/*
 * Checks that DrawingContextChooser calls its factories in order and initialises each context on
 * the given window and size. It keeps the first context whose init succeeds, releases and deletes
 * each one that fails, and returns null when none works. CountingContext writes into shared Counts
 * how often each kind was built, initialised, released and deleted, and appends every init's
 * arguments to a shared list. The standard kinds are checked against a scripted driver: DirectDraw
 * is chosen when device creation works, and GDI when it fails.
 */
#include <gtest/gtest.h>

#include <typeinfo>
#include <utility>
#include <vector>

#include "app/preview/DirectDrawDrawingContext.h"
#include "app/preview/DrawingContextChooser.h"
#include "app/preview/GdiDrawingContext.h"
#include "tests/platform/draw/FakeDrawingWindow.h"
#include "tests/platform/draw/ScriptedDisplayDriver.h"

namespace vorlan {
namespace {

using testing::FakeDrawingWindow;
using testing::ScriptedDisplayDriver;

// What happened to each kind's context.
struct Counts {
    int constructed = 0;
    int inits = 0;
    int released = 0;
    int deleted = 0;

    // Lets EXPECT_TRUE compare a whole row of expected counts at once.
    bool operator==(const Counts& other) const {
        return constructed == other.constructed && inits == other.inits && released == other.released &&
               deleted == other.deleted;
    }
};

// A context whose init succeeds or fails as told, counting what the chooser does with it.
class CountingContext : public GdiDrawingContext {
public:
    // Every init call appends its window and size to `inits`.
    using InitCalls = std::vector<std::pair<IDrawingWindow*, QSize>>;

    // counts and inits are held by reference, so they must outlive the context; each test keeps
    // them outside the chooser.
    CountingContext(bool works, Counts& counts, InitCalls& inits)
        : _works(works), _counts(counts), _inits(inits) {
        ++_counts.constructed;
    }
    // Deletion is counted in the destructor, so the test can see that the chooser freed a failed
    // context.
    ~CountingContext() override { ++_counts.deleted; }

    bool init(IDrawingWindow* window, const QSize& size) override {
        ++_counts.inits;
        _inits.emplace_back(window, size);
        return _works;
    }
    // Only counts the call and does not chain to GdiDrawingContext::release.
    void release() override { ++_counts.released; }

private:
    bool _works;
    Counts& _counts;
    InitCalls& _inits;
};

TEST(DrawingContextChooserTest, TriesTheKindsInOrderAndReleasesAndDeletesEachThatFails) {
    const struct {
        std::vector<bool> works;
        // Each counts entry reads {constructed, inits, released, deleted} for one kind; the chosen
        // kind shows {1, 1, 0, 0}, and the kinds after it are never built.
        int chosen;  // -1: none
        std::vector<Counts> counts;
    } cases[] = {
        {{true, true, true}, 0, {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {{false, true, true}, 1, {{1, 1, 1, 1}, {1, 1, 0, 0}, {0, 0, 0, 0}}},
        {{false, false, true}, 2, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}}},
        {{false, false, false}, -1, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
    };
    FakeDrawingWindow window(QSize(234, 159));
    for (const auto& c : cases) {
        std::vector<Counts> counts(3);
        CountingContext::InitCalls inits;
        // Records each context's address so the chosen one can be matched by identity.
        std::vector<CountingContext*> made(3, nullptr);
        std::vector<DrawingContextChooser::Factory> kinds;
        for (size_t i = 0; i < 3; ++i) {
            // Captures i by value and everything else by reference, which stays valid because
            // choose runs within this iteration.
            kinds.push_back([&, i] {
                auto context = std::make_unique<CountingContext>(c.works[i], counts[i], inits);
                made[i] = context.get();
                return context;
            });
        }
        std::unique_ptr<DrawingContext> chosen =
            DrawingContextChooser(kinds).choose(&window, QSize(234, 159));

        const std::string label = "case choosing " + std::to_string(c.chosen);
        if (c.chosen < 0) {
            EXPECT_EQ(nullptr, chosen) << label;
        } else {
            EXPECT_EQ(made[static_cast<size_t>(c.chosen)], chosen.get()) << label;
        }
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(c.counts[i] == counts[i])
                << label << ", kind " << i << ": constructed " << counts[i].constructed << " inits "
                << counts[i].inits << " released " << counts[i].released << " deleted " << counts[i].deleted;
        }
        // Every init call, across all kinds, received the same window and size.
        for (const auto& [initWindow, initSize] : inits) {
            EXPECT_EQ(&window, initWindow);
            EXPECT_EQ(QSize(234, 159), initSize);
        }
    }
}

TEST(DrawingContextChooserTest, StandardKindsStartWithDirectDrawAndFallBackToGdiWithoutADisplay) {
    FakeDrawingWindow window(QSize(32, 16));
    ScriptedDisplayDriver driver;
    std::unique_ptr<DrawingContext> chosen =
        DrawingContextChooser(DrawingContextChooser::standardKinds(driver))
            .choose(&window, window.clientSize());
    ASSERT_NE(nullptr, chosen);
    // typeid of *chosen compares the dynamic type, so a subclass of DirectDrawDrawingContext would
    // not pass.
    EXPECT_EQ(typeid(DirectDrawDrawingContext), typeid(*chosen));
    EXPECT_EQ(1, driver.creations);

    driver.failCreations = true;
    chosen = DrawingContextChooser(DrawingContextChooser::standardKinds(driver))
                 .choose(&window, window.clientSize());
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(typeid(GdiDrawingContext), typeid(*chosen));
    EXPECT_EQ(3, driver.creations);  // once for each DirectDraw kind
}

TEST(DrawingContextChooserTest, SkipsAKindThatCannotBeMade) {
    Counts counts;
    CountingContext::InitCalls inits;
    // A factory that returns null is skipped without ending the search, and the next kind is still
    // initialised once.
    DrawingContextChooser chooser({[] { return std::unique_ptr<DrawingContext>(); },
                                   [&] { return std::make_unique<CountingContext>(true, counts, inits); }});
    FakeDrawingWindow window(QSize(8, 8));
    EXPECT_NE(nullptr, chooser.choose(window, QSize(8, 8)));
    EXPECT_EQ(1, counts.inits);
}

}  // namespace
}  // namespace vorlan
