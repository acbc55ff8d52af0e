// Compositing and blend modes over two (or three) inputs.
#include <cmath>

#include "FilterRegistry.h"

namespace platform::image::detail {

namespace {

using Combine = std::function<void(float* const*, std::size_t)>;

class LambdaMultiNode final : public MultiPointNode {
public:
    LambdaMultiNode(std::vector<Image> in, Rect e, Combine f) : MultiPointNode(std::move(in), e), f_(std::move(f)) {}
    void combine(const Eval&, float* const* ins, std::size_t n) const override { f_(ins, n); }

private:
    Combine f_;
};

Image multi(std::vector<Image> in, Rect extent, Combine f) {
    return wrap(std::make_shared<LambdaMultiNode>(std::move(in), extent, std::move(f)));
}

// W3C compositing with a separable blend function B(Cb, Cs) on unpremultiplied colours:
// co = αs(1−αb)Cs + αsαb·B(Cb,Cs) + (1−αs)αb·Cb, αo = αs + αb(1−αs).
template <class B>
Combine blend(B b) {
    return [b](float* const* ins, std::size_t n) {
        float* s = ins[0];
        const float* d = ins[1];
        for (std::size_t i = 0; i < n; ++i) {
            float* ps = s + i * 4;
            const float* pb = d + i * 4;
            const float as = ps[3], ab = pb[3];
            for (int c = 0; c < 3; ++c) {
                const float Cs = as != 0 ? ps[c] / as : 0.0f;
                const float Cb = ab != 0 ? pb[c] / ab : 0.0f;
                ps[c] = as * (1 - ab) * Cs + as * ab * b(Cb, Cs) + (1 - as) * ab * Cb;
            }
            ps[3] = as + ab * (1 - as);
        }
    };
}

// A constant colour over an image (a tint or wash): one pass over the background's tile.
class ConstantOverNode final : public Node {
public:
    ConstantOverNode(Color c, Image bg) : color(std::move(c)), bg(std::move(bg)) { extent = Rect::infinite(); }
    Color color;
    Image bg;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(bg), r);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        float c[4];
        constantPixel(color, ev.working, c);
        pull(ev, nodeOf(bg), r, out);
        const float k = 1.0f - c[3];
        const std::size_t n = r.area() * 4;
        for (std::size_t i = 0; i < n; i += 4) {
            out[i] = c[0] + out[i] * k;
            out[i + 1] = c[1] + out[i + 1] * k;
            out[i + 2] = c[2] + out[i + 2] * k;
            out[i + 3] = c[3] + out[i + 3] * k;
        }
    }
};

}  // namespace

Image makeSourceOver(const Image& fg, const Image& bg) {
    if (auto c = constantColorOf(fg)) return wrap(std::make_shared<ConstantOverNode>(*c, bg));
    return multi({fg, bg}, fg.extent().unionWith(bg.extent()), [](float* const* ins, std::size_t n) {
        float* s = ins[0];
        const float* b = ins[1];
        for (std::size_t i = 0; i < n * 4; i += 4) {
            const float k = 1.0f - s[i + 3];
            s[i] += b[i] * k, s[i + 1] += b[i + 1] * k, s[i + 2] += b[i + 2] * k, s[i + 3] += b[i + 3] * k;
        }
    });
}

void registerCompositingFilters(Registry& r) {
    const auto img = imageInput("inputImage");
    const auto bgIn = imageInput("inputBackgroundImage");
    auto two = [&](std::string name, std::function<Image(const Image&, const Image&)> make) {
        add(r, std::move(name), {img, bgIn}, [make](const Inputs& in) -> std::optional<Image> {
            auto s = in.image("inputImage"), b = in.image("inputBackgroundImage");
            if (!s || !b) return std::nullopt;
            return make(*s, *b);
        });
    };
    auto unionOf = [](const Image& a, const Image& b) { return a.extent().unionWith(b.extent()); };

    two("CISourceOverCompositing", [](const Image& s, const Image& b) { return makeSourceOver(s, b); });
    two("CIMultiplyCompositing", [](const Image& s, const Image& b) {
        return multi({s, b}, s.extent().intersection(b.extent()), [](float* const* ins, std::size_t n) {
            for (std::size_t i = 0; i < n * 4; ++i) ins[0][i] *= ins[1][i];
        });
    });
    two("CIMultiplyBlendMode", [=](const Image& s, const Image& b) {
        return multi({s, b}, unionOf(s, b), blend([](float cb, float cs) { return cb * cs; }));
    });
    two("CIScreenBlendMode", [=](const Image& s, const Image& b) {
        return multi({s, b}, unionOf(s, b), blend([](float cb, float cs) { return cb + cs - cb * cs; }));
    });
    two("CIDarkenBlendMode", [=](const Image& s, const Image& b) {
        return multi({s, b}, unionOf(s, b), blend([](float cb, float cs) { return std::min(cb, cs); }));
    });
    two("CILinearDodgeBlendMode", [=](const Image& s, const Image& b) {
        return multi({s, b}, unionOf(s, b), blend([](float cb, float cs) { return cb + cs; }));
    });
    two("CISoftLightBlendMode", [=](const Image& s, const Image& b) {
        return multi({s, b}, unionOf(s, b), blend([](float cb, float cs) {
            if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
            const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(std::max(cb, 0.0f));
            return cb + (2 * cs - 1) * (d - cb);
        }));
    });

    add(r, "CIBlendWithMask", {img, bgIn, imageInput("inputMaskImage")}, [](const Inputs& in) -> std::optional<Image> {
        auto s = in.image("inputImage"), b = in.image("inputBackgroundImage"), m = in.image("inputMaskImage");
        if (!s || !b || !m) return std::nullopt;
        return multi({*s, *b, *m}, s->extent().unionWith(b->extent()), [](float* const* ins, std::size_t n) {
            float* o = ins[0];
            const float* bg = ins[1];
            const float* mk = ins[2];
            for (std::size_t i = 0; i < n; ++i) {
                const float k = mk[i * 4 + 1];
                for (int c = 0; c < 4; ++c) o[i * 4 + c] = bg[i * 4 + c] + (o[i * 4 + c] - bg[i * 4 + c]) * k;
            }
        });
    });
}

}  // namespace platform::image::detail
