// The command-line inspect tool's output for good and bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "TestImages.h"

using namespace imageio_test;
namespace fs = std::filesystem;

namespace {

// Outcome of one run of the command: exit status, or -1, plus the separately captured standard
// output and standard error.
struct CliRun {
    int status;
    std::string out, err;
};

// popen captures only standard output, so standard error goes to a per-process temporary file that
// is read back and removed, keeping JSON and error lines apart.
CliRun inspect(const std::string& args) {
    const fs::path err = fs::temp_directory_path() / ("orvo-inspect-err-" + std::to_string(::getpid()));
    FILE* p = popen((std::string(ORVO_CLI) + " inspect " + args + " 2>" + err.string()).c_str(), "r");
    CliRun r{-1, {}, {}};
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    // Read only after pclose, once the child has finished writing.
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(err);
    return r;
}

}  // namespace

TEST(InspectCommand, PrintsJsonForGoodFilesAndOneLinePerBadFile) {
    const fs::path dir = fs::temp_directory_path() / ("orvo-inspect-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Bytes jpeg = encode(types::jpeg, photoLike(40, 30), Dict{{keys::exif, Dict{{"LensModel", "Inspect Lens"}}}});
    std::ofstream(dir / "good.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // Text that no container claims, under an image extension.
    std::ofstream(dir / "bad.heic", std::ios::binary) << "not a picture";
    // A 300-byte prefix of a valid JPEG gives a file that is recognised but cut short.
    std::ofstream(dir / "cut.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), 300);

    CliRun good = inspect((dir / "good.jpg").string());
    EXPECT_EQ(good.status, 0) << good.err;
    auto json = Value::fromJson(good.out);
    ASSERT_TRUE(json.ok()) << good.out;
    const Dict d = *json->dict();
    EXPECT_EQ(d.get("type"), Value("public.jpeg"));
    EXPECT_EQ(d.get("imageCount"), Value(1));
    const Dict image = *(*d.get("images").array())[0].dict();
    EXPECT_EQ(image.get("pixelWidth"), Value(40));
    EXPECT_EQ(image.get("properties").dict()->get(keys::exif).dict()->get("LensModel"), Value("Inspect Lens"));

    // The missing file is never created, so the run also covers an open failure.
    CliRun mixed = inspect((dir / "bad.heic").string() + " " + (dir / "good.jpg").string() + " " +
                           (dir / "cut.jpg").string() + " " + (dir / "missing.png").string());
    EXPECT_NE(mixed.status, 0);
    // One failing argument must not stop output for the others.
    EXPECT_TRUE(Value::fromJson(mixed.out).ok());  // the good file still printed
    std::vector<std::string> lines;
    // Splits at newlines; a trailing newline adds no empty line, because the loop ends once a
    // reaches the size, e.g. "x\ny\n" gives two lines.
    for (std::size_t a = 0, b; a < mixed.err.size(); a = b + 1) {
        b = mixed.err.find('\n', a);
        if (b == std::string::npos) b = mixed.err.size();
        lines.push_back(mixed.err.substr(a, b - a));
    }
    // Exactly one line per bad file, in argument order.
    ASSERT_EQ(lines.size(), 3u) << mixed.err;
    EXPECT_NE(lines[0].find("bad.heic: "), std::string::npos);
    EXPECT_NE(lines[1].find("cut.jpg: "), std::string::npos);
    EXPECT_NE(lines[2].find("missing.png: "), std::string::npos);
    fs::remove_all(dir);
}
