#include "platform/image/Kernel.h"

#include <cctype>
#include <map>
#include <mutex>

#include "Nodes.h"

namespace platform::image {

using namespace detail;

namespace {
struct KernelRegistry {
    std::mutex m;
    std::map<std::string, ColorKernelFunction, std::less<>> color;
    std::map<std::string, GeneralKernelFunction, std::less<>> general;
};
KernelRegistry& kernels() {
    static KernelRegistry r;
    return r;
}

class ColorKernelNode final : public MultiPointNode {
public:
    ColorKernelNode(std::vector<Image> in, Rect e, ColorKernelFunction fn, std::vector<double> args)
        : MultiPointNode(std::move(in), e), fn_(std::move(fn)), args_(std::move(args)) {}
    void combine(const Eval&, float* const* ins, std::size_t n) const override {
        std::vector<const float*> cin(ins, ins + inputs_.size());
        Scratch out(n * 4);
        fn_(cin, out.data(), n, args_);
        std::copy(out.data(), out.data() + n * 4, ins[0]);
    }

private:
    ColorKernelFunction fn_;
    std::vector<double> args_;
};

class GeneralKernelNode final : public Node {
public:
    GeneralKernelNode(std::vector<Image> in, Rect e, GeneralKernelFunction fn, std::vector<double> args, RegionOfInterest roi)
        : inputs_(std::move(in)), fn_(std::move(fn)), args_(std::move(args)), roi_(std::move(roi)) {
        extent = e;
    }
    IRect need(int i, const IRect& r) const {
        Rect want = roi_ ? roi_(i, toRect(r)) : toRect(r);
        return pixelsCovering(want).intersect(pixelsCovering(inputs_[static_cast<std::size_t>(i)].extent()).outset(1, 1));
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        for (std::size_t i = 0; i < inputs_.size(); ++i) out.emplace_back(&nodeOf(inputs_[i]), need(int(i), r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        std::vector<std::unique_ptr<Scratch>> bufs;
        std::vector<ConstPixelRegion> regions;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            const IRect a = need(int(i), r);
            bufs.push_back(std::make_unique<Scratch>(std::max<std::size_t>(1, a.area() * 4)));
            pull(ev, nodeOf(inputs_[i]), a, bufs.back()->data());
            regions.push_back({a.x0, a.y0, a.width(), a.height(), bufs.back()->data(), static_cast<std::size_t>(a.width()) * 4});
        }
        zero(out, r.area() * 4);
        fn_(regions, PixelRegion{r.x0, r.y0, r.width(), r.height(), out, static_cast<std::size_t>(r.width()) * 4}, args_);
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }

private:
    std::vector<Image> inputs_;
    GeneralKernelFunction fn_;
    std::vector<double> args_;
    RegionOfInterest roi_;
};
}  // namespace

void registerColorKernel(const std::string& name, ColorKernelFunction function) {
    std::lock_guard lock(kernels().m);
    kernels().color[name] = std::move(function);
}
void registerGeneralKernel(const std::string& name, GeneralKernelFunction function) {
    std::lock_guard lock(kernels().m);
    kernels().general[name] = std::move(function);
}

std::string kernelFunctionName(std::string_view src) {
    // "kernel <type> <name>(": the identifier before the first '(' after the word "kernel".
    std::size_t k = src.find("kernel");
    while (k != std::string_view::npos) {
        const bool wordStart = k == 0 || !(std::isalnum(static_cast<unsigned char>(src[k - 1])) || src[k - 1] == '_');
        const bool wordEnd = k + 6 < src.size() && std::isspace(static_cast<unsigned char>(src[k + 6]));
        if (wordStart && wordEnd) break;
        k = src.find("kernel", k + 6);
    }
    if (k == std::string_view::npos) return {};
    const std::size_t paren = src.find('(', k);
    if (paren == std::string_view::npos) return {};
    std::size_t e = paren;
    while (e > k && std::isspace(static_cast<unsigned char>(src[e - 1]))) --e;
    std::size_t b = e;
    while (b > k && (std::isalnum(static_cast<unsigned char>(src[b - 1])) || src[b - 1] == '_')) --b;
    if (b == e || std::isdigit(static_cast<unsigned char>(src[b]))) return {};
    return std::string(src.substr(b, e - b));
}

std::optional<ColorKernel> ColorKernel::make(std::string_view source) {
    std::string name = kernelFunctionName(source);
    if (name.empty()) return std::nullopt;
    std::lock_guard lock(kernels().m);
    auto it = kernels().color.find(name);
    if (it == kernels().color.end()) return std::nullopt;
    ColorKernel k;
    k.name_ = std::move(name);
    k.fn_ = it->second;
    return k;
}

Image ColorKernel::apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments) const {
    std::vector<Image> in = inputs;
    if (in.empty()) in.push_back(Image{});
    return wrap(std::make_shared<ColorKernelNode>(std::move(in), extent, fn_, std::move(arguments)));
}

std::optional<GeneralKernel> GeneralKernel::make(std::string_view functionName) {
    std::lock_guard lock(kernels().m);
    auto it = kernels().general.find(functionName);
    if (it == kernels().general.end()) return std::nullopt;
    GeneralKernel k;
    k.name_ = std::string(functionName);
    k.fn_ = it->second;
    return k;
}

Image GeneralKernel::apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments,
                           RegionOfInterest roi) const {
    return wrap(std::make_shared<GeneralKernelNode>(inputs, extent, fn_, std::move(arguments), std::move(roi)));
}

}  // namespace platform::image
