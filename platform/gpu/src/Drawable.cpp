/*
 * A layer and its drawables share one Pool, which the layer owns and each drawable only watches
 * through a weak pointer. Once the layer is gone, presenting or dropping a drawable touches
 * nothing. nextDrawable lends a pooled or new texture and counts it in lent. present moves a
 * texture on screen and sends the previous on-screen one back to the free list, and dropping an
 * unpresented drawable returns its texture. Textures that no longer match the current size and
 * format are dropped instead of pooled.
 */
#include "platform/gpu/Drawable.h"

#include <algorithm>

namespace platform::gpu {

struct Drawable::Pool {
    mutable std::mutex mutex;
    int width = 0, height = 0;
    PixelFormat format = PixelFormat::BGRA8Unorm;
    int capacity = DrawableLayer::kDefaultMaximumDrawableCount;
    std::vector<std::shared_ptr<Texture>> free;
    // Drawables handed out and neither presented nor destroyed; together with onScreen they are
    // checked against capacity.
    int lent = 0;
    std::shared_ptr<Texture> onScreen;
    std::uint64_t presented = 0;
    std::uint64_t nextID = 1;
    std::function<void()> onPresent;

    bool fits(const Texture& t) const {
        return t.width() == width && t.height() == height && t.pixelFormat() == format;
    }
    // Textures of an older size or format, and the null moved from an empty onScreen, are dropped
    // here.
    void giveBack(std::shared_ptr<Texture> t) {
        if (t && fits(*t)) free.push_back(std::move(t));
    }
};

Drawable::~Drawable() {
    if (presented_.load()) return;
    if (auto pool = pool_.lock()) {
        std::lock_guard lock(pool->mutex);
        --pool->lent;
        pool->giveBack(std::move(texture_));
    }
}

void Drawable::present() {
    // exchange makes presentation happen once, even with racing callers, and marks the drawable so
    // its destructor no longer counts it as lent.
    if (presented_.exchange(true)) return;
    auto pool = pool_.lock();
    if (!pool) return;
    std::function<void()> handler;
    {
        std::lock_guard lock(pool->mutex);
        --pool->lent;
        pool->giveBack(std::move(pool->onScreen));
        pool->onScreen = texture_;
        ++pool->presented;
        handler = pool->onPresent;
    }
    // The handler is copied under the lock and called after the lock is released, so it may call
    // back into the layer.
    if (handler) handler();
}

DrawableLayer::DrawableLayer(PixelFormat format, int maximumDrawableCount) : pool_(std::make_shared<Drawable::Pool>()) {
    pool_->format = format;
    // Any count below one becomes one, so a drawable can always be lent when nothing is on screen.
    pool_->capacity = std::max(1, maximumDrawableCount);
}

DrawableLayer::~DrawableLayer() = default;

void DrawableLayer::setDrawableSize(int width, int height) {
    std::lock_guard lock(pool_->mutex);
    pool_->width = std::max(0, width);
    pool_->height = std::max(0, height);
    // Pooled textures of the old size are dropped now; lent ones are filtered by giveBack when
    // they return.
    pool_->free.clear();
}

std::pair<int, int> DrawableLayer::drawableSize() const {
    std::lock_guard lock(pool_->mutex);
    return {pool_->width, pool_->height};
}

void DrawableLayer::setPixelFormat(PixelFormat format) {
    std::lock_guard lock(pool_->mutex);
    pool_->format = format;
    pool_->free.clear();
}

PixelFormat DrawableLayer::pixelFormat() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->format;
}

int DrawableLayer::maximumDrawableCount() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->capacity;
}

std::shared_ptr<Drawable> DrawableLayer::nextDrawable() {
    std::lock_guard lock(pool_->mutex);
    auto& p = *pool_;
    // Example: with capacity 3 and a frame on screen, two drawables may be lent, and a third
    // request gets null until one is presented or dropped.
    if (p.lent + (p.onScreen ? 1 : 0) >= p.capacity) return nullptr;
    std::shared_ptr<Texture> texture;
    if (!p.free.empty()) {
        texture = std::move(p.free.back());
        p.free.pop_back();
    } else {
        texture = Texture::make(p.width, p.height, p.format);
        // A zero size or an unsupported format makes Texture::make fail, and then nothing is
        // counted as lent.
        if (!texture) return nullptr;
    }
    ++p.lent;
    return std::shared_ptr<Drawable>(new Drawable(std::move(texture), pool_, p.nextID++));
}

std::optional<graphics::Bitmap> DrawableLayer::presentedContents() const {
    // The texture on screen is never lent out, so copying under the lock reads a still frame.
    std::lock_guard lock(pool_->mutex);
    if (!pool_->onScreen) return std::nullopt;
    return pool_->onScreen->bitmap().clone();
}

std::uint64_t DrawableLayer::presentedCount() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->presented;
}

void DrawableLayer::setPresentationHandler(std::function<void()> handler) {
    std::lock_guard lock(pool_->mutex);
    pool_->onPresent = std::move(handler);
}

}  // namespace platform::gpu
