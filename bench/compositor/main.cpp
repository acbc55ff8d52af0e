// Composing a phone window: a full-screen image view of an already-rendered picture, then the
// same window with a dark veil and a half-transparent control group over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ui/Compositor.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {

graphics::Bitmap picture(int w, int h) {
    auto b = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.row(y) + 4 * x;
            // Red rises from 0 to 255 across the picture and green from top to bottom, while blue
            // is the low byte of x XOR y. max(1, ...) keeps a one-pixel-wide or one-pixel-tall
            // picture from dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
            p[3] = 255;
        }
    return b;
}

double msPerFrame(ui::Compositor& compositor, ui::Window& window, graphics::Bitmap& fb, int frames) {
    // Makes one untimed render first, then returns the mean of `frames` timed renders into the
    // same framebuffer. Any failed render gives -1, which main turns into exit status 1.
    if (!compositor.render(window, fb)) return -1;  // warm: buffers resident
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        if (!compositor.render(window, fb)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int winW = smoke ? 60 : 1179, winH = smoke ? 120 : 2556;
    const int picW = smoke ? 40 : 1008, picH = smoke ? 30 : 756;
    const int frames = smoke ? 1 : 20;
    const double s = ui::Screen::main().scale();
    // The frame is in points, the pixel size divided by the screen scale: at scale 3, 1179 × 2556
    // becomes 393 × 852.
    const ui::Rect frame{0, 0, winW / s, winH / s};

    auto window = std::make_shared<ui::Window>(frame);
    auto view = std::make_shared<ui::ImageView>(ui::Rect{0, 0, frame.width, frame.height});
    view->setContentMode(ui::ContentMode::ScaleAspectFill);
    view->setBitmap(picture(picW, picH));
    window->addSubview(view);

    ui::Compositor compositor;
    graphics::Bitmap fb;
    const double plain = msPerFrame(compositor, *window, fb, frames);
    // The size printed is read from the framebuffer after rendering, not from winW and winH.
    std::printf("compositor: %dx%d window, full-screen image view of a %dx%d bitmap: %.2f ms per frame\n", fb.width(),
                fb.height(), picW, picH, plain);

    auto veil = std::make_shared<ui::VisualEffectView>(ui::BlurStyle::Dark,
                                                       ui::Rect{0, frame.height * 0.8, frame.width, frame.height * 0.2});
    window->addSubview(veil);
    // The white group sits at 0.85 of the height, 40 points tall and 0.8 of the width, so it lies
    // over the veil.
    auto controls = std::make_shared<ui::View>(ui::Rect{frame.width * 0.1, frame.height * 0.85, frame.width * 0.8, 40});
    controls->setBackgroundColor(ui::Color{1, 1, 1, 1});
    controls->setAlpha(0.5);
    window->addSubview(controls);
    // Uses the same compositor and framebuffer as before, so the difference from plain is the cost
    // of the two added layers.
    const double layered = msPerFrame(compositor, *window, fb, frames);
    std::printf("compositor: the same with a dark veil over a fifth and a half-transparent group: %.2f ms per frame\n",
                layered);
    return plain >= 0 && layered >= 0 ? 0 : 1;
}
