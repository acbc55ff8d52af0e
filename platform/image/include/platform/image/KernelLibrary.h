#pragma once
// Compiled kernel libraries: shared objects of native general kernels opened at run time (the
// application's "default"."metallib" resource). A library exports one C function,
// `orvoRegisterKernels`, that hands each of its kernels to the registrar it is given; only
// plain C types cross that boundary, so a library needs none of this layer's code to link.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/image/Kernel.h"

extern "C" {
// Pixels of an area, rows bottom-up (row 0 is y), `stride` floats apart; premultiplied RGBA.
struct OrvoKernelInput {
    int x, y, width, height;
    const float* pixels;
    std::size_t stride;
};
struct OrvoKernelOutput {
    int x, y, width, height;
    float* pixels;
    std::size_t stride;
};
// Writes every pixel of `output` from the inputs (each holds at least what the kernel's
// region-of-interest rule asked for) and the numeric arguments.
typedef void (*OrvoGeneralKernelFunction)(const OrvoKernelInput* inputs, std::size_t inputCount,
                                          const OrvoKernelOutput* output, const double* arguments,
                                          std::size_t argumentCount);
struct OrvoKernelRegistrar {
    void* context;
    void (*addGeneralKernel)(void* context, const char* name, OrvoGeneralKernelFunction function);
};
typedef void (*OrvoKernelLibraryEntry)(const OrvoKernelRegistrar* registrar);
}

namespace platform::image {

inline constexpr const char* kKernelLibraryEntryPoint = "orvoRegisterKernels";

// Errors of kernel libraries: domain "platform.image.kernels", these codes. The caller that
// handles one logs it.
inline constexpr const char* kKernelLibraryErrorDomain = "platform.image.kernels";
enum class KernelLibraryError {
    NotFound = 1,        // no such file or resource
    NotALibrary = 2,     // the file cannot be loaded as a shared object
    NoEntryPoint = 3,    // a shared object without the registration function
    NoSuchFunction = 4,  // the library has no kernel of the name asked for
};

// An opened kernel library. The shared object stays loaded for the life of the process, since
// the kernels made from it may be in use anywhere.
class KernelLibrary {
public:
    static foundation::Result<KernelLibrary> open(const std::filesystem::path& path);
    // The resource `name`.`type` of `bundle`.
    static foundation::Result<KernelLibrary> load(const foundation::Bundle& bundle, std::string_view name,
                                                  std::string_view type);

    const std::filesystem::path& path() const;
    std::vector<std::string> functionNames() const;
    // The library's kernel of that name, registered under it so that GeneralKernel::make finds
    // it too (a later library registering the same name replaces it there).
    foundation::Result<GeneralKernel> generalKernel(std::string_view functionName) const;

private:
    struct State;
    explicit KernelLibrary(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace platform::image
