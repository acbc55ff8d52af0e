// The evaluation engine: pixel areas, per-thread scratch, the worker pool, the tile loop and
// the preparation of a render (which intermediates to compute once).
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "Node.h"

namespace platform::image::detail {

namespace {
// Far enough out that sums of coordinates never overflow an int.
constexpr double kPixelLimit = 1 << 28;
int clampCoord(double v) { return static_cast<int>(std::clamp(v, -kPixelLimit, kPixelLimit)); }
}  // namespace

IRect IRect::outset(int dx, int dy) const {
    if (empty()) return {};
    auto c = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -(1 << 28), 1 << 28)); };
    IRect r{c(static_cast<long long>(x0) - dx), c(static_cast<long long>(y0) - dy), c(static_cast<long long>(x1) + dx),
            c(static_cast<long long>(y1) + dy)};
    return r.empty() ? IRect{} : r;
}

IRect pixelsInside(const Rect& r) {
    if (r.isEmpty() || std::isnan(r.x) || std::isnan(r.y)) return {};
    if (r.isInfinite()) return {-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};
    IRect p{clampCoord(std::ceil(r.minX() - 0.5)), clampCoord(std::ceil(r.minY() - 0.5)),
            clampCoord(std::ceil(r.maxX() - 0.5)), clampCoord(std::ceil(r.maxY() - 0.5))};
    return p.empty() ? IRect{} : p;
}

IRect pixelsCovering(const Rect& r) {
    if (r.isEmpty() || std::isnan(r.x) || std::isnan(r.y)) return {};
    if (r.isInfinite()) return {-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};
    IRect p{clampCoord(std::floor(r.minX())), clampCoord(std::floor(r.minY())), clampCoord(std::ceil(r.maxX())),
            clampCoord(std::ceil(r.maxY()))};
    return p.empty() ? IRect{} : p;
}

Rect toRect(const IRect& r) {
    if (r.empty()) return {};
    return {double(r.x0), double(r.y0), double(r.width()), double(r.height())};
}

// ---- per-thread scratch buffers ----

namespace {
// Growing a buffer allocates afresh without clearing or copying: a tile's buffer is written
// before it is read, and the old contents are never needed.
struct ScratchPool {
    std::vector<std::unique_ptr<ScratchBlock>> free;

    // The smallest free block that fits, else the largest one to grow (or a new one).
    ScratchBlock* take(std::size_t floats) {
        std::size_t best = free.size(), largest = free.size();
        for (std::size_t i = 0; i < free.size(); ++i) {
            const std::size_t cap = free[i]->capacity;
            if (cap >= floats && (best == free.size() || cap < free[best]->capacity)) best = i;
            if (largest == free.size() || cap > free[largest]->capacity) largest = i;
        }
        const std::size_t pick = best != free.size() ? best : largest;
        ScratchBlock* block;
        if (pick == free.size()) {
            block = new ScratchBlock();
        } else {
            block = free[pick].release();
            free.erase(free.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        if (block->capacity < floats) {
            block->data.reset();  // the old block goes first: both never live at once
            block->data = std::make_unique_for_overwrite<float[]>(floats);
            block->capacity = floats;
        }
        return block;
    }
};
thread_local ScratchPool tlsPool;
}  // namespace

Scratch::Scratch(std::size_t floats) : block_(tlsPool.take(std::max<std::size_t>(floats, 1))) {
    data_ = block_->data.get();
}

Scratch::~Scratch() { tlsPool.free.emplace_back(block_); }

void copyPixels(const ConstPixelRegion& from, const PixelRegion& to, const IRect& area) {
    const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4 * sizeof(float);
    for (int y = area.y0; y < area.y1; ++y) std::memcpy(to.at(area.x0, y), from.at(area.x0, y), bytes);
}

void clearFloats(float* out, std::size_t floats) { std::memset(out, 0, floats * sizeof(float)); }

void clearOutside(float* out, const IRect& r, const IRect& keep) {
    const IRect k = r.intersect(keep);
    const std::size_t w = static_cast<std::size_t>(r.width());
    if (k.empty()) {
        clearFloats(out, r.area() * 4);
        return;
    }
    if (k == r) return;
    for (int y = r.y0; y < r.y1; ++y) {
        float* row = out + static_cast<std::size_t>(y - r.y0) * w * 4;
        if (y < k.y0 || y >= k.y1) {
            clearFloats(row, w * 4);
            continue;
        }
        clearFloats(row, static_cast<std::size_t>(k.x0 - r.x0) * 4);
        clearFloats(row + static_cast<std::size_t>(k.x1 - r.x0) * 4, static_cast<std::size_t>(r.x1 - k.x1) * 4);
    }
}

namespace {
std::atomic<std::uint64_t> renderCounter{0};

// Per thread: the last few areas of nodes read more than once, so a tile whose stages read
// the same intermediate twice (a blend of a picture with a filtered copy of itself) works it
// out once. Entries of other renders are simply reused. An entry a view is reading is held:
// it is neither replaced nor overwritten until the view ends.
class TileMemo {
public:
    struct Entry {
        std::uint64_t render = 0, lastUse = 0;
        const Node* node = nullptr;
        IRect rect;
        std::unique_ptr<float[]> pixels;
        std::size_t capacity = 0;
        int holds = 0;
        const float* at(const IRect& r) const {
            return pixels.get() + (static_cast<std::size_t>(r.y0 - rect.y0) * static_cast<std::size_t>(rect.width()) +
                                   static_cast<std::size_t>(r.x0 - rect.x0)) *
                                      4;
        }
    };

    // The kept area of node containing r, or null.
    Entry* find(const Eval& ev, const Node& node, const IRect& r) {
        for (Entry& e : entries_)
            if (e.render == ev.render && e.node == &node && e.rect.contains(r)) {
                e.lastUse = ++clock_;
                return &e;
            }
        return nullptr;
    }
    // Copies r from a kept area of node containing it; false when there is none.
    bool find(const Eval& ev, const Node& node, const IRect& r, float* out) {
        const Entry* e = find(ev, node, r);
        if (!e) return false;
        copyPixels(constTileView(e->rect, e->pixels.get()), tileView(r, out), r);
        return true;
    }
    // Copies r from kept areas of node that together cover it: bands of whole rows, as readers
    // that stream through an input in row chunks leave them. False (nothing copied) otherwise.
    bool gather(const Eval& ev, const Node& node, const IRect& r, float* out, std::size_t stride) {
        Entry* pieces[kMaxEntries];
        std::size_t n = 0;
        for (Entry& e : entries_)
            if (e.render == ev.render && e.node == &node && e.rect.x0 <= r.x0 && e.rect.x1 >= r.x1 &&
                e.rect.y0 < r.y1 && e.rect.y1 > r.y0 && n < kMaxEntries)
                pieces[n++] = &e;
        if (n < 2) return false;
        // Rows bottom-up, each from the piece reaching highest above it.
        Entry* from[kMaxEntries];
        IRect bands[kMaxEntries];
        std::size_t used = 0;
        for (int y = r.y0; y < r.y1;) {
            Entry* best = nullptr;
            for (std::size_t i = 0; i < n; ++i)
                if (pieces[i]->rect.y0 <= y && pieces[i]->rect.y1 > y && (!best || pieces[i]->rect.y1 > best->rect.y1))
                    best = pieces[i];
            if (!best || used == kMaxEntries) return false;
            const int top = std::min(r.y1, best->rect.y1);
            from[used] = best;
            bands[used++] = IRect{r.x0, y, r.x1, top};
            y = top;
        }
        const PixelRegion to{r.x0, r.y0, r.width(), r.height(), out, stride};
        for (std::size_t i = 0; i < used; ++i) {
            copyPixels(constTileView(from[i]->rect, from[i]->pixels.get()), to, bands[i]);
            from[i]->lastUse = ++clock_;
        }
        return true;
    }
    // A held entry with room for `floats`, its old area forgotten; null when none may be had.
    Entry* claim(const Eval& ev, const Node& node, std::size_t floats) {
        // A free slot, else what another render left, else this node's own oldest area (so the
        // row chunks of one pull stay together for gather), else the least recently used.
        Entry* slot = entries_.size() < kEntries ? &entries_.emplace_back() : nullptr;
        auto oldest = [&](auto&& eligible) {
            for (Entry& e : entries_)
                if (!e.holds && eligible(e) && (!slot || e.lastUse < slot->lastUse)) slot = &e;
        };
        if (!slot) oldest([&](const Entry& e) { return e.render != ev.render; });
        if (!slot) oldest([&](const Entry& e) { return e.node == &node; });
        if (!slot) oldest([](const Entry&) { return true; });
        // Every entry held by views: a few more, never many.
        if (!slot && entries_.size() < kMaxEntries) slot = &entries_.emplace_back();
        if (!slot) return nullptr;
        if (slot->capacity < floats) {
            // Tiles and strips, never whole pictures: past the bound the area is not kept.
            if (held_ - slot->capacity + floats > kMaxFloats) return nullptr;
            held_ -= slot->capacity;
            slot->pixels.reset();
            slot->capacity = 0;
            slot->pixels = std::make_unique_for_overwrite<float[]>(floats);
            slot->capacity = floats;
            held_ += floats;
        }
        slot->render = 0;  // not found while it is being filled
        slot->holds = 1;
        return slot;
    }
    // The claimed entry now holds node's pixels of r.
    void publish(Entry* e, const Eval& ev, const Node& node, const IRect& r) {
        e->render = ev.render, e->node = &node, e->rect = r, e->lastUse = ++clock_;
    }
    void keep(const Eval& ev, const Node& node, const IRect& r, const float* px) {
        const std::size_t floats = r.area() * 4;
        Entry* e = claim(ev, node, floats);
        if (!e) return;
        std::memcpy(e->pixels.get(), px, floats * sizeof(float));
        publish(e, ev, node, r);
        e->holds = 0;
    }

private:
    static constexpr std::size_t kEntries = 4, kMaxEntries = 8;
    static constexpr std::size_t kMaxFloats = std::size_t(4) << 20;  // 16 MB held at most per thread
    std::deque<Entry> entries_;  // never shrinks: views keep pointers into it
    std::size_t held_ = 0;       // floats allocated over all entries
    std::uint64_t clock_ = 0;
};
thread_local TileMemo tileMemo;
}  // namespace

Eval::Eval() : render(++renderCounter) {}

void evaluateCached(const Eval& ev, const Node& node, const IRect& r, float* out) {
    if (r.empty()) return;
    if (!ev.readTwice.empty() && ev.readTwice.contains(&node)) {
        if (tileMemo.find(ev, node, r, out)) return;
        if (tileMemo.gather(ev, node, r, out, static_cast<std::size_t>(r.width()) * 4)) return;
        node.evaluate(ev, r, out);
        tileMemo.keep(ev, node, r, out);
        return;
    }
    if (!ev.cache.empty()) {
        auto it = ev.cache.find(&node);
        if (it != ev.cache.end()) {
            const Materialized& m = *it->second;
            if (m.rect.contains(r)) {
                copyPixels(constTileView(m.rect, m.pixels.get()), tileView(r, out), r);
                return;
            }
            // Beyond the pixels its extent touches (and one more) a node is clear: an area
            // reaching out there is the stored pixels and zeros, not a fresh computation.
            const IRect touched = r.intersect(pixelsCovering(node.extent).outset(1, 1));
            if (m.rect.contains(touched)) {
                clearOutside(out, r, touched);
                copyPixels(constTileView(m.rect, m.pixels.get()), tileView(r, out), touched);
                return;
            }
        }
    }
    node.evaluate(ev, r, out);
}

InputView::InputView(const Eval& ev, const Node& node, const IRect& r) : r_(r) {
    if (r.empty()) return;
    if (!ev.readTwice.empty() && ev.readTwice.contains(&node)) {
        TileMemo::Entry* e = tileMemo.find(ev, node, r);
        if (!e) {
            // Kept in pieces: copied together, not worked out again.
            own_ = std::make_unique<Scratch>(r.area() * 4);
            stride_ = static_cast<std::size_t>(r.width()) * 4;
            if (tileMemo.gather(ev, node, r, own_->data(), stride_)) {
                px_ = own_->data();
                return;
            }
            own_.reset();
            // Evaluated straight into the memo: the later reads of this tile find it there.
            e = tileMemo.claim(ev, node, r.area() * 4);
            if (e) {
                node.evaluate(ev, r, e->pixels.get());
                tileMemo.publish(e, ev, node, r);
                --e->holds;
            }
        }
        if (e) {
            ++e->holds;
            pin_ = &e->holds;
            px_ = e->at(r);
            stride_ = static_cast<std::size_t>(e->rect.width()) * 4;
            return;
        }
    } else if (!ev.cache.empty()) {
        auto it = ev.cache.find(&node);
        if (it != ev.cache.end() && it->second->rect.contains(r)) {
            const Materialized& m = *it->second;
            px_ = constTileView(m.rect, m.pixels.get()).at(r.x0, r.y0);
            stride_ = static_cast<std::size_t>(m.rect.width()) * 4;
            return;
        }
    }
    own_ = std::make_unique<Scratch>(r.area() * 4);
    evaluateCached(ev, node, r, own_->data());
    px_ = own_->data();
    stride_ = static_cast<std::size_t>(r.width()) * 4;
}

InputView::~InputView() {
    if (pin_) --*pin_;
}

// ---- worker pool ----

namespace {
struct Job {
    const std::function<void(std::size_t)>* fn;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;  // guarded by m

    // Runs items until none is left; answers whether this call completed the job.
    void work() {
        std::size_t completed = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            (*fn)(i);
            ++completed;
        }
        if (completed && done.fetch_add(completed) + completed == count) {
            std::lock_guard lock(m);
            finished = true;
            cv.notify_all();
        }
    }
};

class Pool {
public:
    Pool() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        // The caller works too, so n − 1 helpers keep every core busy.
        for (unsigned i = 0; i + 1 < n; ++i) threads_.emplace_back([this] { loop(); });
        size_ = n;
    }
    ~Pool() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    unsigned size() const { return size_; }

    void run(std::size_t count, const std::function<void(std::size_t)>& fn) {
        if (count == 0) return;
        if (count == 1 || threads_.empty()) {
            for (std::size_t i = 0; i < count; ++i) fn(i);
            return;
        }
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->count = count;
        {
            std::lock_guard lock(m_);
            jobs_.push_back(job);
        }
        cv_.notify_all();
        job->work();
        std::unique_lock lock(job->m);
        job->cv.wait(lock, [&] { return job->finished; });
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = jobs_.front();
                // Drop a job once all of its items are taken.
                if (job->next.load() >= job->count) {
                    jobs_.pop_front();
                    continue;
                }
            }
            job->work();
            std::lock_guard lock(m_);
            if (!jobs_.empty() && jobs_.front() == job) jobs_.pop_front();
        }
    }

    std::vector<std::thread> threads_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    unsigned size_ = 1;
};

Pool& pool() {
    static Pool p;
    return p;
}
}  // namespace

void forEachTile(const IRect& area, int tileW, int tileH, const std::function<void(const IRect&)>& fn) {
    if (area.empty()) return;
    tileW = std::max(1, tileW);
    tileH = std::max(1, tileH);
    const std::size_t nx = static_cast<std::size_t>((area.width() + tileW - 1) / tileW);
    const std::size_t ny = static_cast<std::size_t>((area.height() + tileH - 1) / tileH);
    parallelFor(nx * ny, [&](std::size_t i) {
        const int ix = static_cast<int>(i % nx), iy = static_cast<int>(i / nx);
        fn(IRect{area.x0 + ix * tileW, area.y0 + iy * tileH, std::min(area.x1, area.x0 + (ix + 1) * tileW),
                 std::min(area.y1, area.y0 + (iy + 1) * tileH)});
    });
}

void evaluateTiled(const Eval& ev, const Node& node, const IRect& r, float* out, int tileW, int tileH) {
    if (r.empty()) return;
    if (tileW <= 0) tileW = kTileWidth;
    if (tileH <= 0) tileH = kTileHeight;
    const std::size_t stride = static_cast<std::size_t>(r.width()) * 4;
    forEachTile(r, tileW, tileH, [&](const IRect& t) {
        if (t.x0 == r.x0 && t.x1 == r.x1) {
            // Full-width strips are contiguous in the destination: no copy needed.
            evaluateCached(ev, node, t, out + static_cast<std::size_t>(t.y0 - r.y0) * stride);
            return;
        }
        Scratch s(t.area() * 4);
        evaluateCached(ev, node, t, s.data());
        copyPixels(constTileView(t, s.data()), tileView(r, out), t);
    });
}

void Node::materialize(const Eval& ev, const IRect& r, float* out) const { evaluateTiled(ev, *this, r, out); }

MaterializedBuffer takeBuffer(std::size_t floats) {
    return foundation::BufferPool::shared().allocateArray<float>(floats);
}

namespace {
// The wide-margin node the render may compute in its own strips: reached from the root only
// through nodes whose inputs keep to the area asked of them (checked on the edge rows and
// columns), and read by nothing else.
const Node* stripNode(const Node& root, const IRect& r, const std::unordered_map<const Node*, int>& readers) {
    const IRect probes[] = {{r.x0, r.y0, r.x1, r.y0 + 1},
                            {r.x0, r.y1 - 1, r.x1, r.y1},
                            {r.x0, r.y0, r.x0 + 1, r.y1},
                            {r.x1 - 1, r.y0, r.x1, r.y1}};
    std::vector<const Node*> todo{&root};
    std::vector<std::pair<const Node*, IRect>> a;
    std::vector<int> keeps;
    while (!todo.empty()) {
        const Node* n = todo.back();
        todo.pop_back();
        if (n != &root) {
            auto it = readers.find(n);
            if (it == readers.end() || it->second != 1) continue;
        }
        if (n->materializes()) {
            if (n->stripMargin() >= 0) return n;
            continue;
        }
        keeps.clear();
        for (const IRect& p : probes) {
            a.clear();
            n->inputRegions(p, a);
            keeps.resize(a.size(), 1);
            for (std::size_t i = 0; i < a.size() && i < keeps.size(); ++i)
                keeps[i] = keeps[i] && p.contains(a[i].second);
        }
        for (std::size_t i = 0; i < a.size() && i < keeps.size(); ++i)
            if (keeps[i]) todo.push_back(a[i].first);
    }
    return nullptr;
}
}  // namespace

CarriedIntermediates*& carriedOnThisThread() {
    thread_local CarriedIntermediates* carried = nullptr;
    return carried;
}

namespace {
// The rows of `area` (full rows of it) that the carried pixels of n hold, or an empty area.
IRect carriedRows(const Eval& ev, const Node* n, const IRect& area) {
    if (!ev.carry) return {};
    auto it = ev.carry->stored.find(n);
    if (it == ev.carry->stored.end()) return {};
    const IRect& old = it->second->rect;
    if (old.x0 != area.x0 || old.x1 != area.x1) return {};
    return old.intersect(area);
}

// n's pixels over `area`, stored for the render. Rows a band session carried over are moved
// (their old block goes back to the pool before the new one is taken); the rest is computed.
// Null when memory could not be had.
std::shared_ptr<Materialized> store(Eval& ev, const Node& n, const IRect& area) {
    const IRect kept = carriedRows(ev, &n, area);
    const std::size_t stride = static_cast<std::size_t>(area.width()) * 4;
    MaterializedBuffer moved;
    if (!kept.empty()) {
        const Materialized& old = *ev.carry->stored.at(&n);
        moved = takeBuffer(kept.area() * 4);
        if (moved)
            std::memcpy(moved.get(), old.pixels.get() + static_cast<std::size_t>(kept.y0 - old.rect.y0) * stride,
                        kept.area() * 4 * sizeof(float));
    }
    if (ev.carry) ev.carry->stored.erase(&n);
    auto m = std::make_shared<Materialized>();
    m->rect = area;
    m->pixels = takeBuffer(area.area() * 4);
    if (!m->pixels) return nullptr;
    if (!moved) {
        n.materialize(ev, area, m->pixels.get());
        return m;
    }
    std::memcpy(m->pixels.get() + static_cast<std::size_t>(kept.y0 - area.y0) * stride, moved.get(),
                kept.area() * 4 * sizeof(float));
    moved.reset();
    // Any tiling gives the same bits, so the rows below and above are computed on their own.
    for (const IRect rest : {IRect{area.x0, area.y0, area.x1, kept.y0}, IRect{area.x0, kept.y1, area.x1, area.y1}})
        if (!rest.empty())
            n.materialize(ev, rest, m->pixels.get() + static_cast<std::size_t>(rest.y0 - area.y0) * stride);
    return m;
}
}  // namespace

bool prepare(Eval& ev, const Node& root, const IRect& r, bool mayStrip) {
    // Post-order over the graph, then needed areas from the root down.
    std::vector<const Node*> order;
    std::unordered_map<const Node*, int> state, readers, reads;
    std::vector<std::pair<const Node*, IRect>> ins;
    std::function<void(const Node*)> visit = [&](const Node* n) {
        if (state[n]) return;
        state[n] = 1;
        ins.clear();
        n->inputRegions(IRect{0, 0, 1, 1}, ins);
        auto inputs = ins;
        for (const auto& in : inputs) ++reads[in.first];
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            bool seen = false;  // one reader however many times it reads
            for (std::size_t j = 0; j < i; ++j) seen = seen || inputs[j].first == inputs[i].first;
            if (!seen) ++readers[inputs[i].first];
        }
        for (auto& [in, _] : inputs) visit(in);
        order.push_back(n);
    };
    visit(&root);
    for (const auto& [n, count] : reads)
        if (count > 1 && !n->materializes()) ev.readTwice.insert(n);
    bool any = false;
    for (auto* n : order) any = any || n->materializes();
    if (!any) return true;
    const Node* strip = mayStrip ? stripNode(root, r, readers) : nullptr;
    if (strip) {
        // Tall tiles: the margin recomputed at their edges stays small next to them, every
        // worker still gets several, and a tile's rows stay in cache.
        const int m = strip->stripMargin();
        const int perWorker = (r.height() + int(2 * workerCount()) - 1) / int(2 * workerCount());
        // Equal shares: rows no fewer than that, columns no wider than that.
        auto share = [](int length, int size, bool atLeast) {
            size = std::max(1, size);
            const int parts = std::max(1, atLeast ? length / size : (length + size - 1) / size);
            return (length + parts - 1) / parts;
        };
        ev.stripHeight = share(r.height(), std::max({64, 4 * m, perWorker}), true);
        ev.stripWidth = share(r.width(), std::max(1024, 8 * m), false);
    }
    std::unordered_map<const Node*, IRect> need;
    need[&root] = r;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const IRect area = need[*it];
        if (area.empty()) continue;
        ins.clear();
        (*it)->inputRegions(area, ins);
        for (auto& [in, a] : ins) need[in] = need[in].unite(a);
    }
    std::vector<std::pair<const Node*, IRect>> stores;
    for (auto* n : order) {
        if (!n->materializes() || n == strip) continue;
        const IRect area = need[n].intersect(pixelsCovering(n->extent).outset(1, 1));
        if (!area.empty()) stores.emplace_back(n, area);
    }
    if (ev.carry) {
        // What this render cannot use goes back to the pool before it takes memory.
        std::unordered_map<const Node*, std::shared_ptr<Materialized>> usable;
        for (const auto& [n, area] : stores)
            if (!carriedRows(ev, n, area).empty()) usable[n] = ev.carry->stored.at(n);
        ev.carry->stored = std::move(usable);
    }
    for (const auto& [n, area] : stores) {
        auto m = store(ev, *n, area);
        if (!m) return false;
        ev.cache[n] = std::move(m);
    }
    return true;
}

}  // namespace platform::image::detail

namespace platform::image {
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) { detail::pool().run(count, fn); }
unsigned workerCount() { return detail::pool().size(); }
}  // namespace platform::image
