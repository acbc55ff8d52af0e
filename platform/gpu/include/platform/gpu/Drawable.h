#pragma once
// Drawables: textures lent by a layer to draw one frame into. A layer keeps a small pool;
// the drawable on screen and those being drawn all count against it, so a renderer that runs
// ahead of presentation gets none until one is presented (or dropped unpresented).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {

class DrawableLayer;

class Drawable {
public:
    ~Drawable();  // a drawable dropped unpresented goes back to its layer's pool
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    const std::shared_ptr<Texture>& texture() const { return texture_; }
    std::uint64_t drawableID() const { return id_; }
    // Shows the texture on the layer now; later calls change nothing.
    void present();
    bool isPresented() const { return presented_.load(); }

private:
    friend class DrawableLayer;
    struct Pool;
    Drawable(std::shared_ptr<Texture> texture, std::weak_ptr<Pool> pool, std::uint64_t id)
        : texture_(std::move(texture)), pool_(std::move(pool)), id_(id) {}

    std::shared_ptr<Texture> texture_;
    std::weak_ptr<Pool> pool_;
    std::uint64_t id_;
    std::atomic<bool> presented_{false};
};

// What a render view draws through: drawable size, pixel format and the pool. Thread-safe.
class DrawableLayer {
public:
    static constexpr int kDefaultMaximumDrawableCount = 3;
    explicit DrawableLayer(PixelFormat format = PixelFormat::BGRA8Unorm,
                           int maximumDrawableCount = kDefaultMaximumDrawableCount);
    ~DrawableLayer();

    // Pixels. Drawables of an older size are not lent again.
    void setDrawableSize(int width, int height);
    std::pair<int, int> drawableSize() const;
    void setPixelFormat(PixelFormat format);
    PixelFormat pixelFormat() const;
    int maximumDrawableCount() const;

    // None when the pool is used up, the size is empty or the format unsupported.
    std::shared_ptr<Drawable> nextDrawable();

    // A copy of the texture on screen (none before the first presentation).
    std::optional<graphics::Bitmap> presentedContents() const;
    std::uint64_t presentedCount() const;
    // Called on the presenting thread after each presentation.
    void setPresentationHandler(std::function<void()> handler);

private:
    std::shared_ptr<Drawable::Pool> pool_;
};

}  // namespace platform::gpu
