// The demo end to end, as ./run.sh runs it: the app headless, its camera screen driven through
// the script, the photos developed into the album of a library of its own, the screens written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/SDPhotosHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageSource.h"
#include "platform/photos/PhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace photos = platform::photos;
namespace imageio = platform::imageio;

// Flags after the CLI path. The output directory and the redirections are appended in the test.
constexpr const char* kDemoCommand = " demo --looks 1";

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Counts matches that do not overlap, because the search resumes after each match: 'aa' in
    // 'aaa' counts once.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The spread of a picture's grey levels: a blank or one-colour screen has none.
double greySpread(const platform::graphics::Bitmap& b) {
    // Samples every fourth pixel each way and returns the standard deviation of grey, the mean of
    // R, G and B, as sqrt(E[g²] − mean²). The clamp at zero absorbs rounding, and a flat screen
    // gives 0.
    double sum = 0, squares = 0;
    std::size_t n = 0;
    for (int y = 0; y < b.height(); y += 4)
        for (int x = 0; x < b.width(); x += 4) {
            const auto* p = b.row(y) + 4 * x;
            const double g = (p[0] + p[1] + p[2]) / 3.0;
            sum += g;
            squares += g * g;
            ++n;
        }
    const double mean = sum / static_cast<double>(n);
    return std::sqrt(std::max(0.0, squares / static_cast<double>(n) - mean * mean));
}

class CameraDemo : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bundle = fnd::executableDirectory() / "bundle";
        if (!fs::exists(bundle / "main.jsbundle") || !fs::exists(bundle / "stock.png") ||
            !fs::exists(bundle / "scenes" / "default"))
            GTEST_SKIP() << "the bundle lacks the script, the looks or the scene";
        // Clears leftovers from an earlier run with the same process id.
        fs::remove_all(out);
    }
    void TearDown() override { fs::remove_all(out); }

    // The process id in the name keeps separate runs of the test binary from sharing output.
    const fs::path out = fs::temp_directory_path() / ("orvo-camera-demo-test-" + std::to_string(::getpid()));
};

TEST_F(CameraDemo, ShootsFourPhotosIntoTheAlbumAndWritesItsScreens) {
    const fs::path console = out.string() + ".console";
    const std::string command =
        std::string(ORVO_CLI) + kDemoCommand + " --out " + out.string() + " > " + out.string() + ".stdout 2> " +
        console.string();
    // Both captured streams are read before the status check, so a failure prints them.
    const int status = std::system(command.c_str());
    const std::string script = readText(console);
    const std::string printed = readText(out.string() + ".stdout");
    fs::remove(console);
    fs::remove(out.string() + ".stdout");
    ASSERT_EQ(status, 0) << printed << script;

    // One capture and one save per shutter press, and no failure among them.
    EXPECT_EQ(occurrences(script, "Camera: captured photo"), 4u) << script;
    EXPECT_EQ(occurrences(script, "Camera: saved photo"), 4u) << script;
    EXPECT_EQ(occurrences(script, "Camera: photo not saved"), 0u) << script;
    EXPECT_EQ(occurrences(script, "script error"), 0u) << script;

    // The album, oldest first: three auto shots upright, turned left, turned right, then the
    // portrait-mode one upright.
    auto library = photos::PhotoLibrary::open(out / "Library");
    ASSERT_TRUE(library) << library.error().message();
    auto albums = (*library)->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAny);
    ASSERT_TRUE(albums);
    std::vector<fnd::Bytes> files;
    for (const auto& album : *albums) {
        // Only the product's album counts; assets in any other album are ignored.
        if (album.localizedTitle != std::string(orvo::kProductAlbumTitle)) continue;
        photos::FetchOptions options;
        // Ascending creation date, oldest first, so the files line up with expected[].
        options.sortDescriptors = {{photos::AssetKey::CreationDate, true}};
        auto assets = (*library)->fetchAssets(album, options);
        ASSERT_TRUE(assets);
        for (const auto& asset : *assets) {
            auto data = (*library)->photoData(asset);
            ASSERT_TRUE(data);
            files.push_back(*data);
        }
    }
    const struct {
        bool upright;   // taller than wide
        int sceneType;  // 2 for portrait mode
    } expected[] = {{true, 1}, {false, 1}, {false, 1}, {true, 2}};
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("photo " + std::to_string(i + 1));
        auto source = imageio::ImageSource::fromData(files[i]);
        ASSERT_TRUE(source);
        auto properties = source->properties();
        ASSERT_TRUE(properties);
        const auto width = properties->get(imageio::keys::pixelWidth).integer().value_or(0);
        const auto height = properties->get(imageio::keys::pixelHeight).integer().value_or(0);
        ASSERT_GT(width, 0);
        EXPECT_EQ(height > width, expected[i].upright) << width << " x " << height;
        const auto exif = properties->get(imageio::keys::exif).dict().value_or(fnd::Dict());
        EXPECT_EQ(exif.get("LensModel"), fnd::Value("Orvo stock"));
        EXPECT_EQ(exif.get("UserComment"), fnd::Value("Shot with Orvo"));
        EXPECT_EQ(exif.get("SceneType").integer(), expected[i].sceneType);
        // Only the portrait-mode shot is checked for an f-number of 2.8.
        if (expected[i].sceneType == 2) {
            EXPECT_NEAR(exif.get("FNumber").number().value_or(0), 2.8, 1e-3);
        }
    }

    // The album as the script listed it back, and the screens, none of them blank.
    EXPECT_NE(printed.find("lens \"Orvo stock\""), std::string::npos) << printed;
    for (const char* name : {"camera-viewfinder.png", "camera-album.png", "look-preview.png"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(printed.find((out / name).string()), std::string::npos) << printed;
        auto png = imageio::ImageSource::fromFile(out / name);
        ASSERT_TRUE(png);
        auto pixels = png->decode();
        ASSERT_TRUE(pixels);
        // A spread above 10 grey levels rules out a blank or one-colour screen.
        EXPECT_GT(greySpread(*pixels), 10.0);
    }
}

}  // namespace
