/*
 * Checks that a CommandQueue makes CommandBuffers, which take work as closures returning Status. A
 * buffer may carry a drawable from a DrawableLayer to present, and commit hands it to the queue.
 * Buffers run in commit order, and each presentation comes after its buffer's work and before its
 * completed handlers. A failed closure skips the rest of its buffer and returns the drawable to
 * the pool. DrawableLayer lends from a fixed pool, and RenderContext draws images into a
 * drawable's texture.
 */
#include "platform/gpu/CommandQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/Drawable.h"
#include "platform/gpu/RenderContext.h"

namespace platform::gpu {
namespace {

using foundation::Error;
using foundation::Status;

class Queue : public ::testing::Test {
protected:
    // Each test gets a fresh queue from the default device and a 4 × 4 layer.
    std::shared_ptr<CommandQueue> queue = Device::systemDefault()->makeCommandQueue("test queue");
    std::shared_ptr<DrawableLayer> layer = std::make_shared<DrawableLayer>();
    void SetUp() override { layer->setDrawableSize(4, 4); }
};

TEST_F(Queue, BuffersRunInCommitOrderAndPresentAfterTheirWork) {
    std::mutex mutex;
    std::vector<std::string> log;
    auto note = [&](std::string s) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(s));
    };
    layer = std::make_shared<DrawableLayer>(PixelFormat::BGRA8Unorm, 5);  // room for four in flight
    layer->setDrawableSize(4, 4);
    layer->setPresentationHandler([&] { note("present"); });
    std::vector<std::shared_ptr<CommandBuffer>> buffers;
    for (int i = 0; i < 20; ++i) {
        auto b = queue->makeCommandBuffer();
        b->encode([&, i] {
            note("work " + std::to_string(i));
            return Status();
        });
        // Buffers 4, 9, 14 and 19 present a drawable, four presents in all.
        if (i % 5 == 4) {
            auto d = layer->nextDrawable();
            ASSERT_TRUE(d);
            EXPECT_TRUE(b->presentDrawable(d));
        }
        b->addCompletedHandler([&, i](CommandBuffer&) { note("done " + std::to_string(i)); });
        buffers.push_back(b);
    }
    // All buffers are committed in creation order after encoding; waiting on the last is enough
    // because buffers complete in commit order.
    for (auto& b : buffers) b->commit();
    buffers.back()->waitUntilCompleted();

    std::vector<std::string> expected;
    // For each buffer in turn the log must show its work, then its present if any, then its
    // completed handler.
    for (int i = 0; i < 20; ++i) {
        expected.push_back("work " + std::to_string(i));
        if (i % 5 == 4) expected.push_back("present");
        expected.push_back("done " + std::to_string(i));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(layer->presentedCount(), 4u);
    for (auto& b : buffers) EXPECT_EQ(b->status(), CommandBufferStatus::Completed);
}

TEST_F(Queue, AFailedBufferStopsItsWorkPresentsNothingAndReportsTheError) {
    int ran = 0;
    auto b = queue->makeCommandBuffer();
    // The first closure fails with code 7, so the second must never run.
    b->encode([] { return Status(Error{"test", 7, "broken"}); });
    b->encode([&] {
        ++ran;
        return Status();
    });
    // The fixture's layer yields three drawables below, so this unpresented one must have gone
    // back to the pool.
    b->presentDrawable(layer->nextDrawable());
    bool handled = false;
    // Completed handlers still run after a failure and can read the error.
    b->addCompletedHandler([&](CommandBuffer& done) { handled = done.error().has_value(); });
    b->commit();
    b->waitUntilCompleted();
    EXPECT_EQ(b->status(), CommandBufferStatus::Error);
    ASSERT_TRUE(b->error());
    EXPECT_EQ(b->error()->code, 7);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(handled);
    EXPECT_EQ(layer->presentedCount(), 0u);
    // The unpresented drawable went back: the whole pool is free again.
    std::vector<std::shared_ptr<Drawable>> all;
    while (auto d = layer->nextDrawable()) all.push_back(d);
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(Queue, ABufferTakesWorkOnlyUntilCommittedAndCommitsOnce) {
    auto never = queue->makeCommandBuffer();
    never->waitUntilCompleted();  // never committed: returns at once
    EXPECT_EQ(never->status(), CommandBufferStatus::NotEnqueued);

    int runs = 0;
    auto b = queue->makeCommandBuffer();
    b->encode([&] {
        ++runs;
        return Status();
    });
    b->commit();
    // After commit, encode and presentDrawable return false and add nothing.
    EXPECT_FALSE(b->encode([] { return Status(); }));
    EXPECT_FALSE(b->presentDrawable(layer->nextDrawable()));
    // A second commit must not run the work again; runs stays 1.
    b->commit();
    b->waitUntilCompleted();
    // One more committed and awaited buffer gives any duplicate run of b time to happen before
    // runs is checked.
    auto last = queue->makeCommandBuffer();
    last->commit();
    last->waitUntilCompleted();
    EXPECT_EQ(runs, 1);
}

TEST(DrawablePool, ExhaustsAndRecoversOnPresentationOrRelease) {
    // A pool of three drawables, each 8 × 6.
    DrawableLayer layer(PixelFormat::BGRA8Unorm, 3);
    layer.setDrawableSize(8, 6);
    auto a = layer.nextDrawable(), b = layer.nextDrawable(), c = layer.nextDrawable();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->texture()->width(), 8);
    EXPECT_EQ(a->texture()->height(), 6);
    EXPECT_EQ(a->texture()->pixelFormat(), PixelFormat::BGRA8Unorm);
    EXPECT_FALSE(layer.nextDrawable());  // all three lent

    a->present();  // on screen: still counts against the pool
    EXPECT_FALSE(layer.nextDrawable());
    b.reset();  // dropped unpresented: back in the pool
    auto d = layer.nextDrawable();
    ASSERT_TRUE(d);
    EXPECT_FALSE(layer.nextDrawable());

    c->present();  // replaces a on screen, a comes back
    auto e = layer.nextDrawable();
    ASSERT_TRUE(e);
    // The drawable handed out reuses a's texture.
    EXPECT_EQ(e->texture(), a->texture());
    EXPECT_FALSE(layer.nextDrawable());

    // A new size: drawables lent from now on have it.
    d.reset();
    e.reset();
    layer.setDrawableSize(5, 5);
    auto f = layer.nextDrawable();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->texture()->width(), 5);

    layer.setDrawableSize(0, 5);
    // A zero width yields no drawable.
    EXPECT_FALSE(layer.nextDrawable());
}

// Which colour the texture holds at (x, y), top row first, as RGBA bytes.
std::array<int, 4> texel(const Texture& t, int x, int y) {
    // Texels are stored as 4 bytes in BGRA order, reordered here to RGBA.
    const auto* p = t.bitmap().row(y) + 4 * x;
    return {p[2], p[1], p[0], p[3]};
}

image::Image patch(double r, double g, double b, image::Rect where) {
    // An opaque rectangle of one colour: a constant colour cropped to where.
    return image::Image::constantColor({r, g, b, 1, graphics::ColorSpace::sRGB()}).cropped(where);
}

TEST_F(Queue, ARenderContextDrawsTheBoundsIntoTheDrawablesTextureTopLeftFirst) {
    // The picture is a green row at y 20, x 10 to 13, composited over red at x 10 to 11 and blue
    // at x 12 to 13, both spanning y 20 to 23.
    RenderContext context(queue);
    // Red left half, blue right half, a green bottom row (y up).
    const image::Image picture =
        patch(0, 1, 0, {10, 20, 4, 1})
            .composited(patch(1, 0, 0, {10, 20, 2, 4}).composited(patch(0, 0, 1, {12, 20, 2, 4})));
    auto drawable = layer->nextDrawable();
    auto buffer = queue->makeCommandBuffer();
    // Bounds {10, 20, 4, 4} put image y 20 on the bottom texture row. With rows read top first,
    // row 0 shows red then blue and row 3 is green.
    ASSERT_TRUE(
        context.render(picture, drawable->texture(), buffer.get(), {10, 20, 4, 4}, graphics::ColorSpace::sRGB()));
    buffer->presentDrawable(drawable);
    buffer->commit();
    buffer->waitUntilCompleted();
    ASSERT_EQ(buffer->status(), CommandBufferStatus::Completed);
    const Texture& t = *drawable->texture();
    EXPECT_EQ(texel(t, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(texel(t, 3, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(texel(t, 1, 3), (std::array<int, 4>{0, 255, 0, 255}));
    auto shown = layer->presentedContents();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->row(3)[1], 255);  // the green bottom row, in BGRA

    // Without a buffer the context commits one of its own; bad requests are refused.
    auto other = layer->nextDrawable();
    ASSERT_TRUE(context.render(patch(1, 1, 1, {0, 0, 4, 4}), other->texture(), nullptr, {0, 0, 4, 4},
                               graphics::ColorSpace::sRGB()));
    // An empty buffer committed after the context's own buffer; waiting on it means the render is
    // done, since buffers complete in commit order.
    auto fence = queue->makeCommandBuffer();
    fence->commit();
    fence->waitUntilCompleted();
    EXPECT_EQ(texel(*other->texture(), 2, 2), (std::array<int, 4>{255, 255, 255, 255}));
    // Each of the three must be refused: no texture, a bounds of zero width, and a buffer already
    // committed.
    EXPECT_FALSE(context.render(picture, nullptr, nullptr, {0, 0, 4, 4}, graphics::ColorSpace::sRGB()));
    EXPECT_FALSE(context.render(picture, other->texture(), nullptr, {0, 0, 0, 4}, graphics::ColorSpace::sRGB()));
    EXPECT_FALSE(context.render(picture, other->texture(), buffer.get(), {0, 0, 4, 4}, graphics::ColorSpace::sRGB()));
}

}  // namespace
}  // namespace platform::gpu
