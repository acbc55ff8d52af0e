// Registered native kernels: per-pixel colour kernels and neighbourhood (general) kernels.
#include "platform/image/Kernel.h"

#include <cctype>
#include <map>
#include <mutex>

#include "Nodes.h"
#include "platform/image/CustomNode.h"

namespace platform::image {

using namespace detail;

namespace {
// Pairs a native function with whether it writes a separate output or works in place on input 0's
// buffer.
struct ColorKernelEntry {
    ColorKernelFunction fn;
    ColorKernelOutput output = ColorKernelOutput::Separate;
};
// One mutex guards both maps. std::less<> lets a string_view be looked up without building a
// std::string.
struct KernelRegistry {
    std::mutex m;
    std::map<std::string, ColorKernelEntry, std::less<>> color;
    std::map<std::string, GeneralKernelFunction, std::less<>> general;
};
// A function-local static, so the registry is built on first use, and that first construction is
// thread-safe.
KernelRegistry& kernels() {
    static KernelRegistry registry;
    return registry;
}

// Per-pixel native code over the same tile of every input. No tile is copied: a separate-output
// kernel reads input 0 from a scratch buffer and writes the node's output directly; an in-place
// kernel gets the output buffer as input 0.
class ColorKernelNode final : public Node {
public:
    // The extent is taken from the caller, not derived from the inputs.
    ColorKernelNode(std::vector<Image> in, Rect e, ColorKernelFunction fn, ColorKernelOutput output,
                    std::vector<double> args)
        : inputs_(std::move(in)), fn_(std::move(fn)), output_(output), args_(std::move(args)) {
        extent = e;
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        // Every input is read over exactly the output rect, with no neighbourhood.
        for (auto& in : inputs_) out.emplace_back(&nodeOf(in), r);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const std::size_t n = r.area();
        const bool inPlace = output_ == ColorKernelOutput::InPlace;
        std::vector<std::unique_ptr<Scratch>> buffers;
        std::vector<const float*> ins(inputs_.size());
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            float* px = out;
            // In place, input 0 is evaluated straight into out. Every other input, and input 0
            // when the output is separate, gets its own scratch of n·4 floats.
            if (i > 0 || !inPlace) {
                buffers.push_back(std::make_unique<Scratch>(n * 4));
                px = buffers.back()->data();
            }
            evaluateCached(ev, nodeOf(inputs_[i]), r, px);
            ins[i] = px;
        }
        // The function sees the input pointers, the output, the pixel count and the stored
        // arguments.
        fn_(ins, out, n, args_);
        // Pixels outside a finite extent are cleared after the kernel runs, whatever it wrote
        // there.
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }

private:
    std::vector<Image> inputs_;
    ColorKernelFunction fn_;
    ColorKernelOutput output_;
    std::vector<double> args_;
};

// A general kernel is a custom node whose code and region rule come from its registration.
class GeneralKernelStage final : public CustomNode {
public:
    GeneralKernelStage(std::vector<Image> in, Rect e, GeneralKernelFunction fn, std::vector<double> args,
                       RegionOfInterest roi, GeneralKernelOptions options)
        : inputs_(std::move(in)),
          extent_(e),
          fn_(std::move(fn)),
          args_(std::move(args)),
          roi_(std::move(roi)),
          options_(options) {}
    Rect extent() const override { return extent_; }
    std::vector<Image> inputs() const override { return inputs_; }
    Rect regionOfInterest(int index, const Rect& destination) const override {
        // Without a region callback, each input is read over the destination rect itself.
        return roi_ ? roi_(index, destination) : destination;
    }
    void evaluate(std::span<const ConstPixelRegion> inputs, const PixelRegion& out, const RenderInfo&) const override {
        fn_(inputs, out, args_);
    }
    bool computeOnce() const override { return options_.computeOnce; }

private:
    std::vector<Image> inputs_;
    Rect extent_;
    GeneralKernelFunction fn_;
    std::vector<double> args_;
    RegionOfInterest roi_;
    GeneralKernelOptions options_;
};
}  // namespace

// Registering a name again replaces the entry. Kernels already made keep the function they copied
// in make.
void registerColorKernel(const std::string& name, ColorKernelFunction function, ColorKernelOutput output) {
    std::lock_guard lock(kernels().m);
    kernels().color[name] = ColorKernelEntry{std::move(function), output};
}
void registerGeneralKernel(const std::string& name, GeneralKernelFunction function) {
    std::lock_guard lock(kernels().m);
    kernels().general[name] = std::move(function);
}

// For example, "kernel vec4 blend (" gives "blend": the spaces before '(' are skipped, then the
// identifier is read backwards. An empty string results when there is no whitespace-followed
// keyword, no '(' after it, or no identifier, or the identifier starts with a digit.
std::string kernelFunctionName(std::string_view src) {
    // "kernel <type> <name>(": the identifier before the first '(' after the word "kernel".
    std::size_t k = src.find("kernel");
    while (k != std::string_view::npos) {
        // "mykernel " fails the word-start test and "kernel_x" fails the word-end test, so the
        // search moves on to the next occurrence.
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

// The source is only parsed for a function name, which must already be registered as a colour
// kernel; otherwise the result is nullopt.
std::optional<ColorKernel> ColorKernel::make(std::string_view source) {
    std::string name = kernelFunctionName(source);
    if (name.empty()) return std::nullopt;
    std::lock_guard lock(kernels().m);
    auto it = kernels().color.find(name);
    if (it == kernels().color.end()) return std::nullopt;
    ColorKernel k;
    k.name_ = std::move(name);
    // The function is copied out under the lock, so a later re-registration does not change this
    // kernel.
    k.fn_ = it->second.fn;
    k.output_ = it->second.output;
    return k;
}

Image ColorKernel::apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments) const {
    std::vector<Image> in = inputs;
    // An empty input list gets one empty image, so input 0 always exists; the in-place path
    // evaluates it into the output.
    if (in.empty()) in.push_back(Image{});
    return imageOf(std::make_shared<ColorKernelNode>(std::move(in), extent, fn_, output_, std::move(arguments)));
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
    // The same as the full overload, with default options.
    return apply(extent, inputs, std::move(arguments), std::move(roi), GeneralKernelOptions{});
}

Image GeneralKernel::apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments,
                           RegionOfInterest roi, GeneralKernelOptions options) const {
    return makeImage(
        std::make_shared<GeneralKernelStage>(inputs, extent, fn_, std::move(arguments), std::move(roi), options));
}

}  // namespace platform::image
