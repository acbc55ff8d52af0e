// Each case needs a process of its own: the kernels are loaded, or found missing, once per
// process. Under CTest every case runs alone; run together, the later ones skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FilterTestSupport.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

using namespace filtertest;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
namespace fs = std::filesystem;

class EdgeSmoothPackaging : public testing::Test {
protected:
    void SetUp() override {
        if (orvo::EdgeSmooth::kernelsRequested()) GTEST_SKIP() << "kernels already loaded in this process";
        bundle_ = fs::temp_directory_path() / ("orvo-bundle-" + std::to_string(::getpid()));
        fs::create_directories(bundle_);
        platform::foundation::Bundle::setMainRoot(bundle_);
    }
    void TearDown() override {
        if (!bundle_.empty()) fs::remove_all(bundle_);
    }
    fs::path library() const { return bundle_ / "default.metallib"; }

    // Without usable kernels the filter answers none (the depth stage then skips itself), says
    // why once, and the process goes on.
    void expectNoneLoggedOnce(const std::string& why) {
        DiagnosticCapture log;
        orvo::EdgeSmooth f;
        f.setInputImage(uniformImage(4, 4, {1, 1, 1, 1}));
        EXPECT_FALSE(f.outputImage());
        EXPECT_FALSE(f.outputImage());
        orvo::EdgeSmooth other;
        other.setInputImage(uniformImage(2, 2, {1, 1, 1, 1}));
        EXPECT_FALSE(other.outputImage());
        EXPECT_TRUE(orvo::EdgeSmooth::kernelsRequested());
        const std::string text = log.text();
        const auto first = text.find("EdgeSmooth unavailable: " + why);
        EXPECT_EQ(first != std::string::npos, diagnosticsEnabled()) << text;
        EXPECT_EQ(text.find("EdgeSmooth unavailable", first + 1), std::string::npos) << text;
    }

    fs::path bundle_;
};

TEST_F(EdgeSmoothPackaging, MissingLibrary) { expectNoneLoggedOnce("Kernel library not found"); }

TEST_F(EdgeSmoothPackaging, FileThatIsNotALibrary) {
    std::ofstream(library()) << "not a shared object\n";
    expectNoneLoggedOnce("Kernel library could not be loaded");
}

TEST_F(EdgeSmoothPackaging, LibraryWithoutEntryPoint) {
    fs::copy_file(ORVO_NO_ENTRY_LIBRARY, library());
    expectNoneLoggedOnce("Kernel library has no orvoRegisterKernels");
}

TEST_F(EdgeSmoothPackaging, LibraryWithoutTheFunction) {
    fs::copy_file(ORVO_OTHER_KERNEL_LIBRARY, library());
    expectNoneLoggedOnce("Kernel library " + library().string() + " has no function edgeSmoothKernal");
}

}  // namespace
