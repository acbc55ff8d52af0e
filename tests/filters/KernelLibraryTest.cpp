/*
 * Loads kernel libraries through KernelLibrary. The bundle's default library must hold both
 * edge-smoothing kernels. Each packaging fault must come back as an error value with domain, code
 * and the file's path: a missing file, a file that is not a library, a library without the entry
 * point, or a name that climbs out of the bundle. A library lacking a requested function answers
 * NoSuchFunction, yet its other kernels still apply.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FilterTestSupport.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/image/KernelLibrary.h"

namespace {

using namespace filtertest;
using platform::image::KernelLibrary;
using platform::image::KernelLibraryError;
namespace fs = std::filesystem;

TEST(KernelLibrary, BundleLibraryHoldsTheEdgeSmoothingKernels) {
    auto lib = KernelLibrary::load(platform::foundation::Bundle::main(), "default", "metallib");
    ASSERT_TRUE(lib) << lib.error().message();
    EXPECT_TRUE(lib->generalKernel(orvo::EdgeSmooth::kKernelName));
    EXPECT_TRUE(lib->generalKernel(orvo::EdgeSmooth::kWindowKernelName));
}

// Every packaging fault is an error value naming the file, never the end of the process.
TEST(KernelLibrary, PackagingFaultsAreErrors) {
    const fs::path text = fs::temp_directory_path() / ("orvo-not-a-library-" + std::to_string(::getpid()));
    // The file holds text that looks like kernel source but is not a loadable library, so it must
    // give NotALibrary rather than NotFound.
    std::ofstream(text) << "kernel vec4 edgeSmoothKernal() {}\n";
    struct Case {
        fs::path path;
        KernelLibraryError code;
    } cases[] = {
        {fs::temp_directory_path() / "orvo-no-such-library.metallib", KernelLibraryError::NotFound},
        {text, KernelLibraryError::NotALibrary},
        {ORVO_NO_ENTRY_LIBRARY, KernelLibraryError::NoEntryPoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto lib = KernelLibrary::open(c.path);
        ASSERT_FALSE(lib);
        EXPECT_EQ(lib.error().domain, platform::image::kKernelLibraryErrorDomain);
        EXPECT_EQ(lib.error().code, int(c.code));
        // The description must name the offending path so a packaging fault can be traced to its
        // file.
        EXPECT_NE(lib.error().description.find(c.path.string()), std::string::npos);
    }
    fs::remove(text);
    // A resource name never leaves the bundle folder.
    auto outside =
        KernelLibrary::load(platform::foundation::Bundle(fs::temp_directory_path()), "../default", "metallib");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, int(KernelLibraryError::NotFound));
}

TEST(KernelLibrary, LibraryWithoutTheFunctionAnswersAnError) {
    auto lib = KernelLibrary::open(ORVO_OTHER_KERNEL_LIBRARY);
    ASSERT_TRUE(lib) << lib.error().message();
    auto missing = lib->generalKernel("edgeSmoothKernal");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, int(KernelLibraryError::NoSuchFunction));

    // What it does hold works as a kernel.
    auto k = lib->generalKernel("quarterKernel");
    ASSERT_TRUE(k);
    const Image in = uniformImage(3, 2, {1, 1, 1, 1});
    // Applied over the input's extent with one input and no arguments; the region callback hands
    // back each requested rect unchanged, so every output pixel reads the same place in the input.
    const Bitmap b = render(k->apply(in.extent(), {in}, {}, [](int, const Rect& r) { return r; }));
    // Every input channel is 1, so a green of 0.25 at the bottom-right pixel shows the kernel ran
    // and scaled the value.
    EXPECT_EQ(at(b, 2, 1).g, 0.25f);
}

}  // namespace
