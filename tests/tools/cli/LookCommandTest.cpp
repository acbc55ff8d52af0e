// `orvo look` and `orvo looks` as a user runs them: real photos in, pictures out by extension,
// refusals with exit status 2 that name what is wrong, and one-line reasons for bad photos.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/imageio/ImageSource.h"

namespace fs = std::filesystem;
namespace io = platform::imageio;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

class LookCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvo-look-command-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    Outcome orvo(const std::vector<std::string>& args) const {
        std::string cmd = quote(ORVO_BINARY);
        for (const auto& a : args) cmd += " " + quote(a);
        cmd += " >" + quote((dir_ / "stdout").string()) + " 2>" + quote((dir_ / "stderr").string());
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
    }
    static fs::path smallPhoto() { return fs::path(ORVO_SHARED_DIR) / "testdata/jpeg/canon_40d_exif_small.jpg"; }
    std::string out(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

#define REQUIRE_FILE(p) \
    if (!fs::exists(p)) GTEST_SKIP() << "no " << (p)

TEST_F(LookCommand, EveryRealPhotoGivesAPictureOrAOneLineReason) {
    const fs::path testdata = fs::path(ORVO_SHARED_DIR) / "testdata";
    REQUIRE_FILE(testdata);
    int written = 0;
    for (const char* folder : {"heic", "dng", "jpeg"}) {
        if (!fs::is_directory(testdata / folder)) continue;
        for (const auto& entry : fs::directory_iterator(testdata / folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string target = out("developed.jpg");
            fs::remove(target);
            const auto r = orvo({"look", entry.path().string(), target, "--stock", "golden", "--set",
                                 "grainStrength=0.3", "--set", "halationStrength=0.5"});
            if (r.status == 0) {
                auto written_ = io::ImageSource::fromFile(target);
                ASSERT_TRUE(written_);
                EXPECT_EQ(written_->type(), io::types::jpeg);
                ++written;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_FALSE(fs::exists(target));
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_TRUE(r.err.starts_with("orvo look: ")) << r.err;
            }
        }
    }
    EXPECT_GT(written, 0);
}

TEST_F(LookCommand, OutputTypeFollowsTheExtension) {
    REQUIRE_FILE(smallPhoto());
    const std::pair<const char*, std::string_view> cases[] = {
        {"a.png", io::types::png}, {"a.JPEG", io::types::jpeg}, {"a.heic", io::types::heic}};
    for (const auto& [name, type] : cases) {
        const auto r = orvo({"look", smallPhoto().string(), out(name), "--stock", "noir", "--original"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        auto source = io::ImageSource::fromFile(out(name));
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(source->type(), type) << name;
    }
}

TEST_F(LookCommand, RefusalsNameTheFaultWithStatusTwo) {
    REQUIRE_FILE(smallPhoto());
    const std::string photo = smallPhoto().string();
    std::ofstream(dir_ / "look.json") << R"({"grainStrength": "heavy"})";
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"look", photo, out("x.jpg"), "--set", "grainStrength=heavy"}, "grainStrength"},
        {{"look", photo, out("x.jpg"), "--set", "grain=1"}, "\"grain\""},
        {{"look", photo, out("x.jpg"), "--stock", "velvia"}, "\"velvia\""},
        {{"look", photo, out("x.jpg"), "--look", (dir_ / "look.json").string()}, "grainStrength"},
        {{"look", photo, out("x.tiff")}, "OUTPUT"},
        {{"look", photo, out("x.jpg"), "--scale", "2"}, "--scale"},
        {{"look", photo, out("x.jpg"), "--frobnicate"}, "--frobnicate"},
        {{"look", photo}, "INPUT and OUTPUT"},
    };
    for (const auto& [args, names] : cases) {
        const auto r = orvo(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out("x.jpg")));
    }
    const auto missing = orvo({"look", out("nothing.jpg"), out("x.jpg")});
    EXPECT_EQ(missing.status, 1) << missing.err;
}

TEST_F(LookCommand, HelpAndTheListOfLooks) {
    for (const char* command : {"look", "looks"}) {
        const auto help = orvo({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with(std::string("usage: orvo ") + command)) << help.out;
    }
    const auto looks = orvo({"looks"});
    ASSERT_EQ(looks.status, 0) << looks.err;
    if (looks.out.empty()) GTEST_SKIP() << "no looks in the bundle";
    EXPECT_NE(looks.out.find("stock stock\n"), std::string::npos) << looks.out;
    EXPECT_NE(looks.out.find("stock noir (monochrome)\n"), std::string::npos) << looks.out;
    EXPECT_NE(looks.out.find("tint sepia\n"), std::string::npos) << looks.out;
}

}  // namespace
