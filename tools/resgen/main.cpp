// orvo-resgen OUTPUT_DIR PARAM_FILE…
// Bakes each parameter file into OUTPUT_DIR/<file stem>.png, a ".scene" file into
// OUTPUT_DIR/scenes/<file stem>/ (picture.png, depth.png). Deterministic: the same files
// give the same bytes, so the build can regenerate the bundle at will.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/imageio/ImageDestination.h"
#include "tools/resgen/Generators.h"
#include "tools/resgen/Scene.h"

namespace fs = std::filesystem;
using namespace orvo::resgen;

namespace {

bool writePng(const fs::path& out, const Bitmap& bitmap) {
    auto dest = platform::imageio::ImageDestination::toFile(out, platform::imageio::types::png);
    platform::foundation::Status st = dest ? dest->addImage(bitmap) : platform::foundation::Status(dest.error());
    if (st) st = dest->finalize();
    if (!st) std::fprintf(stderr, "%s: %s\n", out.string().c_str(), st.error().message().c_str());
    return bool(st);
}

// A scene is a folder of two pictures: what the camera sees and how far away it is.
bool bakeScene(const fs::path& in, const ParamFile& params, const fs::path& outDir) {
    std::string error;
    auto scene = generateScene(params, error);
    if (!scene) {
        std::fprintf(stderr, "%s: %s\n", in.string().c_str(), error.c_str());
        return false;
    }
    const fs::path folder = outDir / "scenes" / in.stem();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return writePng(folder / "picture.png", scene->picture) && writePng(folder / "depth.png", scene->depth);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvo-resgen OUTPUT_DIR PARAM_FILE...\n");
        return 2;
    }
    const fs::path outDir = argv[1];
    std::error_code ec;
    fs::create_directories(outDir, ec);
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path in = argv[i];
        std::ifstream file(in);
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        auto params = file ? ParamFile::parse(text.str(), error) : std::nullopt;
        if (!file) error = "cannot be read";
        if (params && in.extension() == ".scene") {
            if (!bakeScene(in, *params, outDir)) ++failures;
            continue;
        }
        std::optional<Bitmap> bitmap;
        if (params) bitmap = generate(*params, error);
        if (!bitmap) {
            std::fprintf(stderr, "%s: %s\n", in.string().c_str(), error.c_str());
            ++failures;
            continue;
        }
        if (!writePng(outDir / (in.stem().string() + ".png"), *bitmap)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
