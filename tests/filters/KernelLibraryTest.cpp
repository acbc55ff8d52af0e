#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FilterTestSupport.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/foundation/Log.h"
#include "platform/image/KernelLibrary.h"

namespace {

using namespace filtertest;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::image::KernelLibrary;
namespace fs = std::filesystem;

fs::path tempFile(const std::string& name, const std::string& contents) {
    const fs::path p = fs::temp_directory_path() / (name + std::to_string(::getpid()));
    std::ofstream(p) << contents;
    return p;
}

TEST(KernelLibrary, BundleLibraryHoldsTheEdgeSmoothingKernels) {
    auto lib = KernelLibrary::load(platform::foundation::Bundle::main(), "default", "metallib");
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->generalKernel(orvo::EdgeSmooth::kKernelName));
    EXPECT_TRUE(lib->generalKernel(orvo::EdgeSmooth::kWindowKernelName));
}

// Every packaging fault is a logged failure, never the end of the process.
TEST(KernelLibrary, PackagingFaultsAreLoggedFailures) {
    const fs::path text = tempFile("orvo-not-a-library-", "kernel vec4 edgeSmoothKernal() {}\n");
    struct Case {
        fs::path path;
        const char* message;
    } cases[] = {
        {fs::temp_directory_path() / "orvo-no-such-library.metallib", "Kernel library not found: "},
        {text, "Kernel library could not be loaded: "},
        {ORVO_NO_ENTRY_LIBRARY, "Kernel library has no orvoRegisterKernels: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        DiagnosticCapture log;
        EXPECT_FALSE(KernelLibrary::open(c.path));
        EXPECT_EQ(log.contains(c.message + c.path.string()), diagnosticsEnabled()) << log.text();
    }
    fs::remove(text);

    DiagnosticCapture log;
    EXPECT_FALSE(KernelLibrary::load(platform::foundation::Bundle(fs::temp_directory_path()), "../default", "metallib"));
    EXPECT_EQ(log.contains("Kernel library not found: ../default.metallib"), diagnosticsEnabled());
}

TEST(KernelLibrary, LibraryWithoutTheFunctionAnswersNone) {
    auto lib = KernelLibrary::open(ORVO_OTHER_KERNEL_LIBRARY);
    ASSERT_TRUE(lib);
    DiagnosticCapture log;
    EXPECT_FALSE(lib->generalKernel("edgeSmoothKernal"));
    EXPECT_EQ(log.contains("has no function edgeSmoothKernal"), diagnosticsEnabled());

    // What it does hold works as a kernel.
    auto k = lib->generalKernel("quarterKernel");
    ASSERT_TRUE(k);
    const Image in = uniformImage(3, 2, {1, 1, 1, 1});
    const Bitmap b = render(k->apply(in.extent(), {in}, {}, [](int, const Rect& r) { return r; }));
    EXPECT_EQ(at(b, 2, 1).g, 0.25f);
}

}  // namespace
