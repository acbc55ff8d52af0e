// `orvo library`: lists the product album and copies its photos out.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "Command.h"
#include "library/SDPhotosHelper.h"
#include "platform/foundation/Value.h"
#include "platform/photos/PhotoLibrary.h"

namespace orvo::cli {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::Result;
using platform::foundation::Value;

// Opens the library in `folder` (the platform's default folder when none) and makes it the one
// the album operations use.
Result<std::shared_ptr<photos::PhotoLibrary>> useLibrary(const std::optional<fs::path>& folder) {
    auto library = photos::PhotoLibrary::open(folder.value_or(photos::PhotoLibrary::defaultFolder()));
    // Only a library that opened becomes the shared one. On failure the error is returned and the
    // shared library is left as it was.
    if (library) photos::PhotoLibrary::setShared(*library);
    return library;
}

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: orvo library list [--json] [--library DIR]\n"
                 "       orvo library export DIR [--library DIR]\n");
    return 2;
}

// The album's photos, oldest first, each with its file.
struct AlbumPhoto {
    photos::Asset asset;
    fs::path file;
};

Result<std::vector<AlbumPhoto>> albumPhotos(const photos::PhotoLibrary& library) {
    std::vector<AlbumPhoto> out;
    auto album = SDPhotosHelper::findAlbum(kProductAlbumTitle);
    // A missing album is not an error: list prints zero photos and export copies nothing.
    if (!album) return out;
    photos::FetchOptions options;
    // Sorting by creation date in the ascending direction gives the oldest-first order that
    // AlbumPhoto promises.
    options.sortDescriptors = {{photos::AssetKey::CreationDate, true}};
    auto assets = library.fetchAssets(*album, options);
    if (!assets) return assets.error();
    for (const auto& asset : *assets) {
        auto file = library.photoFile(asset);
        // One photo whose file cannot be found fails the whole listing, so neither list nor export
        // works from a partial album.
        if (!file) return file.error();
        out.push_back({asset, *file});
    }
    return out;
}

int list(const photos::PhotoLibrary& library, bool json) {
    auto all = albumPhotos(library);
    if (!all) {
        std::fprintf(stderr, "orvo library: %s\n", all.error().message().c_str());
        return 1;
    }
    if (json) {
        Array items;
        for (const auto& p : *all) {
            Dict d{{"localIdentifier", p.asset.localIdentifier},
                   {"pixelWidth", p.asset.pixelWidth},
                   {"pixelHeight", p.asset.pixelHeight},
                   {"file", p.file.string()}};
            // The creationDate key is left out entirely for assets without a date, rather than set
            // to an empty value.
            if (p.asset.creationDate) d.set("creationDate", *p.asset.creationDate);
            items.append(d);
        }
        std::printf("%s\n", Value(items).toJson(2).c_str());
        return 0;
    }
    std::printf("album \"%s\" in %s: %zu photo%s\n", kProductAlbumTitle, library.folder().c_str(), all->size(),
                all->size() == 1 ? "" : "s");
    for (const auto& p : *all) {
        std::string date = p.asset.creationDate ? Value(*p.asset.creationDate).toJson() : "";
        // The date is formatted through Value's JSON form, which is a quoted string. The size
        // check keeps a result shorter than two characters from being cut.
        if (date.size() >= 2) date = date.substr(1, date.size() - 2);  // the JSON string's quotes
        std::printf("  %s  %5d x %-5d  %s  %s\n", p.asset.localIdentifier.c_str(), p.asset.pixelWidth,
                    p.asset.pixelHeight, date.c_str(), p.file.c_str());
    }
    return 0;
}

// `name` in `dir`, or with "-2", "-3"… before the extension when taken: nothing is overwritten.
fs::path freeName(const fs::path& dir, const fs::path& name) {
    fs::path candidate = dir / name;
    // For example, if photo.jpg and photo-2.jpg exist in dir, the loop tries photo-2.jpg and then
    // returns photo-3.jpg.
    for (int i = 2; fs::exists(candidate); ++i)
        candidate = dir / (name.stem().string() + "-" + std::to_string(i) + name.extension().string());
    return candidate;
}

int exportTo(const photos::PhotoLibrary& library, const fs::path& dir) {
    auto all = albumPhotos(library);
    if (!all) {
        std::fprintf(stderr, "orvo library: %s\n", all.error().message().c_str());
        return 1;
    }
    std::error_code ec;
    // create_directories also succeeds when dir already exists, so exporting into an existing
    // folder is allowed.
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "orvo library: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    int failures = 0;
    for (const auto& p : *all) {
        // copy_file with default options refuses an existing target, and freeName supplies one
        // that did not exist when it checked.
        const fs::path target = freeName(dir, p.file.filename());
        fs::copy_file(p.file, target, ec);
        if (ec) {
            std::fprintf(stderr, "orvo library: %s not exported: %s\n", p.asset.localIdentifier.c_str(),
                         ec.message().c_str());
            ++failures;
            // One failed copy does not stop the others. Each exported path goes to standard
            // output, and any failure makes the exit status 1.
            continue;
        }
        std::printf("%s\n", target.c_str());
    }
    return failures ? 1 : 0;
}

int runLibrary(Args args) {
    if (args.empty()) return usage();
    const std::string verb = args[0];
    std::optional<fs::path> folder, exportDir;
    bool json = false;
    // Arguments after the verb are read in any order. "--library" without a following value falls
    // through and is reported as unexpected.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--library" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (verb == "export" && !exportDir && !args[i].starts_with("--")) {
            exportDir = args[i];
        } else {
            std::fprintf(stderr, "orvo library: unexpected argument \"%s\"\n", args[i].c_str());
            return usage();
        }
    }
    // Export refuses --json because it prints only paths. An unknown verb or a missing export
    // folder also gives usage status 2.
    if ((verb != "list" && verb != "export") || (verb == "export" && (!exportDir || json))) return usage();
    auto library = useLibrary(folder);
    if (!library) {
        std::fprintf(stderr, "orvo library: %s\n", library.error().message().c_str());
        return 1;
    }
    return verb == "list" ? list(**library, json) : exportTo(**library, *exportDir);
}

}  // namespace
ORVO_COMMAND("library", "list the album's photos or copy them into a folder", runLibrary);
}  // namespace orvo::cli
