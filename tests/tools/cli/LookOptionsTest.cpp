// Looks from the command line: keys and kinds, look files, stock and tint names, and which
// bundle pictures count as stocks and tints.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "LookOptions.h"
#include "engine/Settings.h"
#include "platform/graphics/Bitmap.h"
#include "platform/imageio/ImageDestination.h"

using namespace orvo::cli;
namespace fs = std::filesystem;
namespace gfx = platform::graphics;

namespace {

// A scratch folder named by process id plus a counter, so several TempDirs in one process get
// different folders. It is removed in the destructor, and removal errors are ignored.
class TempDir {
public:
    TempDir() {
        static int n = 0;
        path_ =
            fs::temp_directory_path() / ("orvo-look-options-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name) << text;
        return path_ / name;
    }
    // Writes a blank picture of the given size as name.png. The test catalogue below expects some
    // pictures to count as stocks or tints and others not to.
    void png(const std::string& name, int w, int h) const {
        auto b = gfx::Bitmap::allocate(w, h, gfx::PixelFormat::RGBA8);
        auto dest = platform::imageio::ImageDestination::toFile(path_ / (name + ".png"), platform::imageio::types::png);
        ASSERT_TRUE(dest);
        ASSERT_TRUE(dest->addImage(b));
        ASSERT_TRUE(dest->finalize());
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Each call returns a copy, so a test can change its own look without touching the shared
// defaults.
Dict defaults() { return orvo::defaultFilterSettings().copy(); }

}  // namespace

// errorNames null means the assignment must be accepted. Otherwise it is text the error message
// must contain.
TEST(LookOptions, AssignmentsAreReadByTheKeysKind) {
    struct Case {
        const char* assignment;
        const char* errorNames;  // null: accepted
    };
    const Case cases[] = {
        {"grainStrength=0.5", nullptr},
        {"temp=-500", nullptr},
        {"filmStock=golden", nullptr},
        {"monoTint=", nullptr},
        {"filmStock=12", nullptr},  // a string key takes any text
        {"grainStrength=strong", "grainStrength"},
        {"grainStrength=", "grainStrength"},
        {"grainStrength=0.5x", "grainStrength"},
        {"grainStrength=nan", "grainStrength"},
        {"grainStrenght=0.5", "grainStrenght"},
        {"grainStrength", "key=value"},
        {"=1", "key=value"},
    };
    for (const auto& c : cases) {
        Dict look = defaults();
        const auto e = applyLookAssignment(look, c.assignment);
        if (!c.errorNames) {
            // gtest evaluates the streamed message only when the check fails, so e->message is
            // read only when there is an error.
            EXPECT_FALSE(e) << c.assignment << ": " << e->message;
            continue;
        }
        ASSERT_TRUE(e) << c.assignment;
        EXPECT_NE(e->message.find(c.errorNames), std::string::npos) << e->message;
    }
    // The accepted "temp=-500" must be stored as a number that settingNumber reads back, and
    // filmStock must still be text.
    Dict look = defaults();
    ASSERT_FALSE(applyLookAssignment(look, "temp=-500"));
    EXPECT_EQ(orvo::settingNumber(look, "temp", orvo::defaultFilterSettings()), -500);
    EXPECT_TRUE(look.get("filmStock").isString());
}

// A look file overrides only the keys it names, so contrast keeps its default of 1.0. The bad
// files cover wrong kinds, an array value, a misspelt key, a top level that is not an object,
// cut-off JSON and a missing file.
TEST(LookOptions, LookFilesAreOneObjectOfKnownKeysOfTheRightKind) {
    TempDir dir;
    auto good =
        readLookFile(dir.write("good.json", R"({"filmStock": "noir", "grainStrength": 0.3, "hue": 1})"), defaults());
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(orvo::settingString(*good, "filmStock", {}), "noir");
    EXPECT_FLOAT_EQ(orvo::settingNumber(*good, "grainStrength", {}), 0.3f);
    EXPECT_FLOAT_EQ(orvo::settingNumber(*good, "contrast", {}), 1.0f);  // the rest stays default

    const std::pair<const char*, const char*> bad[] = {
        {R"({"grainStrength": "strong"})", "grainStrength"},
        {R"({"filmStock": 3})", "filmStock"},
        {R"({"halationSize": [25]})", "halationSize"},
        {R"({"grainStrenght": 0.3})", "grainStrenght"},
        {R"([1, 2])", "object"},
        {R"({"grainStrength": )", "JSON"},
    };
    for (const auto& [text, names] : bad) {
        auto r = readLookFile(dir.write("bad.json", text), defaults());
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message.find(names), std::string::npos) << r.error().message;
    }
    EXPECT_FALSE(readLookFile(dir.path() / "missing.json", defaults()));
}

// Seven pictures go into the bundle, but only golden and noir must come out as stocks and only
// sepia as a tint. The stocks come back in name order, and noir is flagged monochrome.
TEST(LookOptions, CatalogueSortsStocksFromTintsAndEngineResources) {
    TempDir dir;
    dir.png("golden", 512, 512);
    dir.png("noir", 512, 512);
    dir.png("sepia", 256, 16);
    dir.png("skinTones", 512, 512);
    dir.png("grain-texture-fine", 512, 512);
    dir.png("halationGradient", 256, 8);
    dir.png("launch", 480, 720);
    const auto c = LookCatalogue::fromBundle(platform::foundation::Bundle(dir.path()));
    ASSERT_EQ(c.stocks.size(), 2u);
    EXPECT_EQ(c.stocks[0].name, "golden");
    EXPECT_FALSE(c.stocks[0].monochrome);
    EXPECT_EQ(c.stocks[1].name, "noir");
    EXPECT_TRUE(c.stocks[1].monochrome);
    EXPECT_EQ(c.tints, std::vector<std::string>{"sepia"});

    // Sets the given keys on a copy of the defaults, then asks whether the look names a stock or
    // tint that is neither in the catalogue nor among the extra names.
    auto check = [&](std::initializer_list<std::pair<const char*, const char*>> entries,
                     std::vector<std::string> extra = {}) {
        Dict look = defaults();
        for (const auto& [k, v] : entries) look.set(k, v);
        return lookResourceError(look, c, extra);
    };
    EXPECT_FALSE(check({{"filmStock", "golden"}, {"monoTint", "sepia"}}));
    // A name passed as an extra, such as a LUT, is accepted as a film stock.
    EXPECT_FALSE(check({{"filmStock", "my-lut"}}, {"my-lut"}));
    // Names must match exactly ("Golden" fails), a picture that is not a stock fails, and the
    // default stock fails because this bundle has no picture for it.
    for (auto e : {check({{"filmStock", "Golden"}}), check({{"filmStock", "skinTones"}}), check({}) /* "stock" */}) {
        ASSERT_TRUE(e);
        EXPECT_NE(e->message.find("unknown film stock"), std::string::npos);
    }
    auto tint = check({{"filmStock", "noir"}, {"monoTint", "teal"}});
    ASSERT_TRUE(tint);
    EXPECT_NE(tint->message.find("\"teal\""), std::string::npos);
}
