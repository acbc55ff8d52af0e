// Opens kernel libraries (shared objects) and hands their kernels to the kernel registry.
#include "platform/image/KernelLibrary.h"

#include <dlfcn.h>

#include <array>
#include <map>
#include <system_error>

namespace platform::image {

namespace fs = std::filesystem;
using foundation::Error;

namespace {
// Tags the code with the kernel library error domain.
Error kernelError(KernelLibraryError code, std::string description) {
    return Error{kKernelLibraryErrorDomain, static_cast<int>(code), std::move(description)};
}

using GeneralTable = std::map<std::string, OrvoGeneralKernelFunction, std::less<>>;

// The registrar callback ignores a null or empty name and a null function. A repeated name
// overwrites the earlier function.
void addGeneral(void* context, const char* name, OrvoGeneralKernelFunction function) {
    if (!name || !*name || !function) return;
    (*static_cast<GeneralTable*>(context))[name] = function;
}

// Copies each region into the C input struct. Up to four inputs use a stack array, and more use a
// vector; both live only for the duration of the call.
GeneralKernelFunction adapt(OrvoGeneralKernelFunction fn) {
    return [fn](std::span<const ConstPixelRegion> in, const PixelRegion& out, std::span<const double> args) {
        std::array<OrvoKernelInput, 4> few{};
        std::vector<OrvoKernelInput> many;
        OrvoKernelInput* inputs = few.data();
        if (in.size() > few.size()) {
            many.resize(in.size());
            inputs = many.data();
        }
        for (std::size_t i = 0; i < in.size(); ++i)
            inputs[i] = {in[i].x, in[i].y, in[i].width, in[i].height, in[i].pixels, in[i].stride};
        const OrvoKernelOutput o{out.x, out.y, out.width, out.height, out.pixels, out.stride};
        fn(inputs, in.size(), &o, args.data(), args.size());
    };
}
}  // namespace

struct KernelLibrary::State {
    fs::path path;
    void* handle = nullptr;  // never closed: kernels made from it may outlive this object
    GeneralTable general;
};

foundation::Result<KernelLibrary> KernelLibrary::open(const fs::path& path) {
    std::error_code ec;
    // Checking for a regular file first turns a missing path into NotFound rather than a loader
    // message.
    if (!fs::is_regular_file(path, ec))
        return kernelError(KernelLibraryError::NotFound, "Kernel library not found: " + path.string());
    // RTLD_NOW resolves every symbol here, so an unresolved one fails the load now rather than on
    // a first call. RTLD_LOCAL keeps the library's symbols from serving later loads.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, and a fallback text covers that case.
        const char* why = dlerror();
        return kernelError(KernelLibraryError::NotALibrary, "Kernel library could not be loaded: " + path.string() +
                                                                ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<OrvoKernelLibraryEntry>(dlsym(handle, kKernelLibraryEntryPoint));
    if (!entry) {
        dlclose(handle);  // nothing of it was used
        return kernelError(KernelLibraryError::NoEntryPoint,
                           std::string("Kernel library has no ") + kKernelLibraryEntryPoint + ": " + path.string());
    }
    auto state = std::make_shared<State>();
    state->path = path;
    state->handle = handle;
    // The entry point gets the table as its context and addGeneral as its callback. The table is
    // filled only during this call.
    const OrvoKernelRegistrar registrar{&state->general, &addGeneral};
    entry(&registrar);
    return KernelLibrary(std::move(state));
}

foundation::Result<KernelLibrary> KernelLibrary::load(const foundation::Bundle& bundle, std::string_view name,
                                                      std::string_view type) {
    auto path = bundle.pathForResource(name, type);
    if (!path)
        return kernelError(KernelLibraryError::NotFound, "Kernel library not found: " + std::string(name) + "." +
                                                             std::string(type) + " in " + bundle.root().string());
    // The bundle resolves name and type to a path, and open does the rest.
    return open(*path);
}

const fs::path& KernelLibrary::path() const { return state_->path; }

// Names come out in the map's sorted order.
std::vector<std::string> KernelLibrary::functionNames() const {
    std::vector<std::string> names;
    for (const auto& [name, fn] : state_->general) names.push_back(name);
    return names;
}

foundation::Result<GeneralKernel> KernelLibrary::generalKernel(std::string_view functionName) const {
    auto it = state_->general.find(functionName);
    if (it == state_->general.end())
        return kernelError(KernelLibraryError::NoSuchFunction,
                           "Kernel library " + state_->path.string() + " has no function " + std::string(functionName));
    // Each call registers the function in the global registry under its name, replacing any kernel
    // of that name from another library or from registerGeneralKernel, and then looks it back up.
    registerGeneralKernel(it->first, adapt(it->second));
    auto kernel = GeneralKernel::make(functionName);
    if (!kernel)
        return kernelError(KernelLibraryError::NoSuchFunction,
                           "Kernel " + std::string(functionName) + " did not register");
    return std::move(*kernel);
}

}  // namespace platform::image
