/*
 * Exercises RenderView: how its drawable size follows frame, scale and the auto-resize flag, and
 * how draw() hands drawRect one drawable from a pool. It also shows how the compositor, the main
 * run loop and another dispatch queue see presented frames. ProbeView counts each drawRect call,
 * records its rect, and notes whether two currentDrawable() calls within one call return the same
 * drawable. When `paint` is set, it fills the whole drawable with that colour on its own command
 * queue, presents it, and waits for completion before returning.
 */
#include "platform/ui/RenderView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/gpu/RenderContext.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;

// Records every draw and, when asked, renders one colour into the drawable and presents it.
class ProbeView : public RenderView {
public:
    using RenderView::RenderView;
    // Atomic because one test draws on another queue while the main thread polls the count.
    std::atomic<int> draws{0};
    std::vector<Rect> rects;
    // Stays true only while every pair of currentDrawable() calls within a draw has matched.
    bool sameDrawableWithinDraw = true;
    // When unset, drawRect records the call but renders and presents nothing.
    std::optional<image::Color> paint;
    std::shared_ptr<gpu::CommandQueue> queue = gpu::Device::systemDefault()->makeCommandQueue();

    void drawRect(Rect rect) override {
        ++draws;
        rects.push_back(rect);
        auto drawable = currentDrawable();
        sameDrawableWithinDraw = sameDrawableWithinDraw && drawable == currentDrawable();
        // With no colour or no drawable, nothing is rendered or presented.
        if (!paint || !drawable) return;
        const auto [w, h] = drawableLayer()->drawableSize();
        auto buffer = queue->makeCommandBuffer();
        gpu::RenderContext(queue).render(image::Image::constantColor(*paint), drawable->texture(), buffer.get(),
                                         {0, 0, double(w), double(h)}, graphics::ColorSpace::sRGB());
        buffer->presentDrawable(drawable);
        buffer->commit();
        // Because of this wait, a caller that reads presentedCount or composites right after
        // draw() sees this frame.
        buffer->waitUntilCompleted();
    }
};

TEST(RenderView, DrawableSizeIsTheBoundsTimesTheScale) {
    struct Case {
        Rect frame;
        double scale;
        Size pixels;
    };
    // The last case checks rounding: 10.5 × 3 = 31.5 becomes 32 pixels.
    const Case cases[] = {
        {{0, 0, 390, 844}, 3, {1170, 2532}},
        {{7, 9, 100, 50}, 2, {200, 100}},
        {{0, 0, 10.5, 3}, 3, {32, 9}},  // rounded to whole pixels
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<RenderView>(c.frame, gpu::Device::systemDefault());
        view->setContentScaleFactor(c.scale);
        EXPECT_EQ(view->drawableSize(), c.pixels);
    }
    auto view = std::make_shared<RenderView>(Rect{0, 0, 10, 20});
    // Before any setContentScaleFactor call, the size uses the main screen's scale.
    EXPECT_EQ(view->drawableSize(), (Size{10 * Screen::main().scale(), 20 * Screen::main().scale()}));
    view->setContentScaleFactor(2);
    view->setFrame({0, 0, 30, 40});
    // The size follows the new frame after layout: 30 × 40 points at scale 2 gives 60 × 80, and
    // the next drawable's texture has that size.
    view->layoutIfNeeded();
    EXPECT_EQ(view->drawableSize(), (Size{60, 80}));
    auto drawable = view->currentDrawable();
    ASSERT_TRUE(drawable);
    EXPECT_EQ(drawable->texture()->width(), 60);
    EXPECT_EQ(drawable->texture()->height(), 80);
    // With auto-resize off, later layouts keep the last size even though the frame shrinks.
    view->setAutoResizeDrawable(false);
    view->setFrame({0, 0, 5, 5});
    view->layoutIfNeeded();
    EXPECT_EQ(view->drawableSize(), (Size{60, 80}));
}

TEST(RenderView, EachDrawHasOneDrawableAndLetsItGoUnlessPresented) {
    auto view = std::make_shared<ProbeView>(Rect{0, 0, 4, 3}, gpu::Device::systemDefault());
    // The colour pixel format is compared as its raw enum value.
    EXPECT_EQ(static_cast<unsigned>(view->colorPixelFormat()), 80u);
    // More draws than the pool holds: unpresented drawables go back after each draw.
    for (int i = 0; i < 10; ++i) view->draw();
    // Ten draws all got a drawable without any present, which shows that each unpresented drawable
    // was returned after its draw.
    EXPECT_EQ(view->draws.load(), 10);
    EXPECT_TRUE(view->sameDrawableWithinDraw);
    EXPECT_EQ(view->rects.back(), (Rect{0, 0, 4, 3}));
    EXPECT_EQ(view->drawableLayer()->presentedCount(), 0u);

    view->paint = image::Color{0, 0, 1, 1, graphics::ColorSpace::sRGB()};
    for (int i = 0; i < 10; ++i) view->draw();
    EXPECT_EQ(view->drawableLayer()->presentedCount(), 10u);
    EXPECT_TRUE(view->currentDrawable());  // presented ones came back too
}

TEST(RenderView, TheWindowShowsTheLastPresentedDrawable) {
    auto window = std::make_shared<Window>(Rect{0, 0, 20, 10});
    auto view = std::make_shared<ProbeView>(Rect{10, 0, 10, 10}, gpu::Device::systemDefault());
    // Paused, so only the explicit draw() calls below produce frames.
    view->setPaused(true);
    window->addSubview(view);
    const double scale = Screen::main().scale();
    auto pixel = [&](const graphics::Bitmap& fb, double x, double y) {
        const auto* p = fb.row(static_cast<int>(y * scale)) + 4 * static_cast<int>(x * scale);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Two passes with different colours check that the window shows the newest frame, not the
    // first.
    for (auto [colour, expected] : {std::pair{image::Color{1, 0, 0, 1, {}}, std::array<int, 3>{255, 0, 0}},
                                    std::pair{image::Color{0, 1, 0, 1, {}}, std::array<int, 3>{0, 255, 0}}}) {
        view->paint = colour;
        view->draw();
        auto fb = Compositor().render(*window);
        ASSERT_TRUE(fb.ok());
        EXPECT_EQ(pixel(*fb, 15, 5), expected);
        EXPECT_EQ(pixel(*fb, 5, 5), (std::array<int, 3>{0, 0, 0}));  // outside the view
    }
}

// A serial queue draws and presents 30 frames while the main thread composites the window in a
// loop. Every render must succeed, all 30 presents must be counted, and a final render must read
// blue.
TEST(RenderView, FramesDrawnOnAnotherQueueWhileTheWindowComposes) {
    auto window = std::make_shared<Window>(Rect{0, 0, 8, 8});
    auto view = std::make_shared<ProbeView>(Rect{0, 0, 8, 8}, gpu::Device::systemDefault());
    view->setPaused(true);
    view->paint = image::Color{0, 0, 1, 1, {}};
    window->addSubview(view);
    std::atomic<bool> done{false};
    auto frames = foundation::DispatchQueue::serial("frames");
    frames.async([&] {
        for (int i = 0; i < 30; ++i) view->draw();
        done = true;
    });
    Compositor compositor;
    while (!done.load()) ASSERT_TRUE(compositor.render(*window).ok());
    EXPECT_EQ(view->drawableLayer()->presentedCount(), 30u);
    auto fb = compositor.render(*window);
    ASSERT_TRUE(fb.ok());
    // Third byte of the first pixel in row 1, the blue channel.
    EXPECT_EQ(fb->row(1)[2], 255);  // blue
}

TEST(RenderView, DrawsByItselfOnlyWhenNotPausedOrOnDemand) {
    auto window = std::make_shared<Window>(Rect{0, 0, 20, 10});
    auto view = std::make_shared<ProbeView>(Rect{0, 0, 4, 4}, gpu::Device::systemDefault());
    view->setPaused(true);
    window->addSubview(view);
    // The predicate never holds, so this simply runs the main loop for the full 50 ms.
    foundation::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(view->draws.load(), 0);

    // In on-demand mode, setNeedsDisplay schedules a draw on the run loop.
    view->setEnableSetNeedsDisplay(true);
    view->setNeedsDisplay();
    view->setNeedsDisplay();  // coalesced with the first
    foundation::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(view->draws.load(), 1);

    view->setEnableSetNeedsDisplay(false);
    view->setPreferredFramesPerSecond(100);
    view->setPaused(false);
    // Unpaused at 100 frames per second, at least four draws must happen within 5 s.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return view->draws.load() >= 4; }, 5s));
    view->setPaused(true);
    // Runs work already queued before the count is taken, so a draw scheduled just before pausing
    // is not counted as drawing while paused.
    foundation::RunLoop::main().runPending();
    const int stopped = view->draws.load();
    foundation::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(view->draws.load(), stopped);
}

}  // namespace
}  // namespace platform::ui
