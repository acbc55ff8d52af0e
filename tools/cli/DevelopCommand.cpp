// `orvo develop`: existing photos through the capture development road into the album or a folder.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "Command.h"
#include "PhaseTrace.h"
#include "engine/Develop.h"
#include "engine/FilterController.h"
#include "library/AlbumStore.h"
#include "library/SDPhotosHelper.h"
#include "platform/capture/CapturePhotoReader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageSource.h"
#include "platform/photos/PhotoLibrary.h"

namespace orvo::cli {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using platform::foundation::Bytes;
using platform::foundation::DispatchQueue;
using platform::foundation::Error;
using platform::foundation::Result;
using platform::foundation::RunLoop;
using platform::foundation::Value;

// When this fails, runDevelop prints the error's message and exits with status 1.
Result<std::shared_ptr<photos::PhotoLibrary>> useLibrary(const std::optional<fs::path>& folder);  // LibraryCommand.cpp

namespace {

// Always 2, the status for bad usage; runDevelop returns it whenever parse gives nothing.
int usage() {
    std::fprintf(stderr,
                 "usage: orvo develop FILE… [--look FILE.json] [--set key=value …] [--prefs FILE.json]\n"
                 "                   [--preset-name TEXT] [--note TEXT] [--orientation 0-3]\n"
                 "                   [--library DIR | --out DIR]\n");
    return 2;
}

// library and out are mutually exclusive after parse; orientation stays 0 unless --orientation
// gives a digit from 0 to 3.
struct Options {
    std::vector<fs::path> files;
    std::optional<fs::path> look, prefs, library, out;
    std::vector<std::string> sets;
    std::optional<std::string> presetName, note;
    int orientation = 0;
};

// An option takes the next argument only when one exists, so a trailing "--look" falls through to
// the unknown-or-incomplete branch. Anything not starting with "--" is a photo, so files and
// options may interleave. Every failure prints its reason and returns nullopt.
std::optional<Options> parse(Args args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Advances i past the consumed value, so the loop's own ++i lands on the argument after
        // it.
        auto value = [&]() -> const std::string& { return args[++i]; };
        if (a == "--look" && hasValue) {
            o.look = value();
        } else if (a == "--set" && hasValue) {
            o.sets.push_back(value());
        } else if (a == "--prefs" && hasValue) {
            o.prefs = value();
        } else if (a == "--preset-name" && hasValue) {
            o.presetName = value();
        } else if (a == "--note" && hasValue) {
            o.note = value();
        } else if (a == "--library" && hasValue) {
            o.library = value();
        } else if (a == "--out" && hasValue) {
            o.out = value();
        } else if (a == "--orientation" && hasValue) {
            const std::string& v = value();
            // Exactly one character from '0' to '3': "12", "-1" and "" are all refused.
            if (v.size() != 1 || v[0] < '0' || v[0] > '3') {
                std::fprintf(stderr, "orvo develop: --orientation takes 0, 1, 2 or 3, not \"%s\"\n", v.c_str());
                return std::nullopt;
            }
            o.orientation = v[0] - '0';
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "orvo develop: unknown or incomplete option \"%s\"\n", a.c_str());
            return std::nullopt;
        } else {
            o.files.emplace_back(a);
        }
    }
    // Checked after the loop, so a command line of options alone fails here.
    if (o.files.empty()) {
        std::fprintf(stderr, "orvo develop: no photo given\n");
        return std::nullopt;
    }
    // The destination is either a folder or a library, so giving both is refused.
    if (o.library && o.out) {
        std::fprintf(stderr, "orvo develop: --library and --out exclude each other\n");
        return std::nullopt;
    }
    return o;
}

// A JSON object file as a dictionary.
std::optional<Dict> readDictionary(const fs::path& path, const char* what) {
    std::ifstream in(path, std::ios::binary);  // streamed, so a pipe serves as well as a file
    if (!in.is_open()) {
        std::fprintf(stderr, "orvo develop: cannot read %s %s\n", what, path.c_str());
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto json = Value::fromJson(text);
    // A parse failure appends the parser's description; valid JSON that is not an object, such as
    // an array, gets the message with nothing appended.
    if (!json || !json->dict()) {
        std::fprintf(stderr, "orvo develop: %s %s is not a JSON object%s%s\n", what, path.c_str(),
                     json ? "" : ": ", json ? "" : json.error().description.c_str());
        return std::nullopt;
    }
    return json->dict();
}

// "key=value": a number when the value reads whole as one, else the text.
bool applySet(Dict& settings, const std::string& pair) {
    const auto eq = pair.find('=');
    // eq == 0 refuses "=5", which has an empty key; "key=" passes and stores the empty text.
    if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "orvo develop: --set takes key=value, not \"%s\"\n", pair.c_str());
        return false;
    }
    const std::string key = pair.substr(0, eq), text = pair.substr(eq + 1);
    double number = 0;
    // The parse must consume the whole text: "1.5" is stored as the number 1.5, while "1.5x" stops
    // at the x and is stored as the text "1.5x".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && ec == std::errc{} && end == text.data() + text.size())
        settings.set(key, number);
    else
        settings.set(key, text);
    return true;
}

// Each byte goes through unsigned char so bytes above 127 never reach std::tolower as negative
// values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Writes the finished files into a folder: "<photo>.jpg|.heic", the unstyled copy as
// "<photo>-original…"; an existing file is never replaced.
class FolderStore {
public:
    explicit FolderStore(fs::path dir) : dir_(std::move(dir)) {}

    // The returned store names files by the photo's stem, so "IMG_1.dng" gives "IMG_1" and its
    // unstyled copy "IMG_1-original". The extension comes from the bytes: sniffed JPEG gets .jpg,
    // anything else .heic.
    CopyStore forPhoto(const fs::path& photo) {
        return [this, stem = photo.stem().string()](Bytes data, const SavedCopy& copy, CopyStoreDone done) {
            const auto type = platform::imageio::sniffType(data.data(), data.size());
            const std::string ext = type == platform::imageio::types::jpeg ? ".jpg" : ".heic";
            done(write(stem + (copy.isOriginal ? "-original" : ""), ext, data));
        };
    }

private:
    // The lock spans the name search, the write and the rename, so two copies from this store
    // never claim the same free name. If IMG_1.jpg exists it tries IMG_1-2.jpg, then IMG_1-3.jpg.
    // The bytes go to "<target>.partial" and are renamed, so the target only appears once
    // complete; on failure the partial file is removed and an Error with code 3 is returned.
    Result<std::string> write(const std::string& base, const std::string& ext, const Bytes& data) {
        std::lock_guard lock(mutex_);
        fs::path target = dir_ / (base + ext);
        for (int i = 2; fs::exists(target); ++i) target = dir_ / (base + "-" + std::to_string(i) + ext);
        fs::path partial = target;
        partial += ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
            out.flush();
            if (!out) {
                std::error_code ec;
                fs::remove(partial, ec);
                return Error{"Develop", 3, "cannot write " + target.string()};
            }
        }
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) {
            fs::remove(partial, ec);
            return Error{"Develop", 3, "cannot write " + target.string() + ": " + ec.message()};
        }
        return target.string();
    }

    fs::path dir_;
    std::mutex mutex_;
};

// A bar on a terminal, one line per photo otherwise. Main thread only.
class Progress {
public:
    // Whether standard error is a terminal decides between the bar and plain lines; on a terminal
    // the bar is drawn at once, showing 0 of the total.
    explicit Progress(std::size_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1) { draw(""); }

    void photoDone(const fs::path& file, const std::vector<SavedCopy>& copies) {
        ++done_;
        for (const auto& c : copies) {
            const char* which = c.isOriginal ? " (unstyled)" : "";
            // Clears the bar's line first, so the message never runs into the bar's text.
            if (terminal_) std::fprintf(stderr, "\r\033[K");
            if (c.saved) {
                std::printf("saved %s%s: %s\n", file.c_str(), which, c.localIdentifier.c_str());
            } else {
                std::fprintf(stderr, "FAILED %s%s: %s\n", file.c_str(), which, c.failureReason.c_str());
                // Any unsaved copy, unstyled ones included, makes the command exit 1.
                failed_ = true;
            }
        }
        std::fflush(stdout);
        draw(file.filename().string());
    }

    bool anyFailed() const { return failed_; }

private:
    void draw(const std::string& last) {
        if (!terminal_) return;
        constexpr int kWidth = 30;
        // done/total scaled to 30 characters: 3 of 4 done gives 30*3/4 = 22 '#' and 8 '-'. An
        // empty total draws a full bar.
        const int filled = total_ ? int(kWidth * done_ / total_) : kWidth;
        std::fprintf(stderr, "\r\033[K[%s%s] %zu/%zu %s", std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(kWidth - filled), '-').c_str(), done_, total_, last.c_str());
        // Ends the bar's line once the last photo is in, so later output starts on a fresh line.
        if (done_ == total_) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }

    std::size_t total_, done_ = 0;
    bool terminal_;
    bool failed_ = false;
};

int runDevelop(Args args) {
    PhaseTrace trace("orvo develop");
    auto options = parse(args);
    if (!options) return usage();

    // Settings start from a copy of the defaults; the look file's keys override them, then each
    // --set in the order given, so --set wins over --look.
    Dict filterSettings = defaultFilterSettings().copy();
    if (options->look) {
        auto look = readDictionary(*options->look, "look");
        if (!look) return 2;
        // A look file may hold its settings under "filterSettings" or at its top level.
        if (auto wrapped = look->get("filterSettings").dict()) look = *wrapped;
        for (const auto& [key, value] : look->entries()) filterSettings.set(key, value);
    }
    for (const auto& s : options->sets)
        if (!applySet(filterSettings, s)) return 2;
    Dict preferences;
    if (options->prefs) {
        auto prefs = readDictionary(*options->prefs, "preferences");
        if (!prefs) return 2;
        preferences = *prefs;
    }
    Dict presetExtraData;
    // Only options actually given are added, so presetExtraData stays empty without them.
    if (options->presetName) presetExtraData.set("presetName", *options->presetName);
    if (options->note) presetExtraData.set("exifUserNote", *options->note);

    std::unique_ptr<FolderStore> folder;
    std::string destination;
    if (options->out) {
        std::error_code ec;
        fs::create_directories(*options->out, ec);
        if (ec) {
            std::fprintf(stderr, "orvo develop: cannot create %s: %s\n", options->out->c_str(), ec.message().c_str());
            return 1;
        }
        folder = std::make_unique<FolderStore>(*options->out);
        // destination is used only in the closing summary line.
        destination = options->out->string();
    } else {
        auto library = useLibrary(options->library);
        if (!library) {
            std::fprintf(stderr, "orvo develop: %s\n", library.error().message().c_str());
            return 1;
        }
        destination = "album \"" + std::string(kProductAlbumTitle) + "\" of " + (*library)->folder().string();
    }

    auto controller = std::make_shared<FilterController>();
    controller->updateFilterSettings(filterSettings);
    // Skin-tone protection is on only when this setting reads exactly 1.
    const bool skinTones = settingNumber(preferences, "protectSkinTones", defaultUserPreferences()) == 1.0f;
    trace.mark("setup");

    // One photo at a time on a queue of its own, as the camera develops; completions come back
    // to the main run loop.
    Progress progress(options->files.size());
    // Counts reports handled on the main run loop; the wait below ends when it equals the number
    // of files, so each file's report has to come back for the command to finish.
    std::size_t arrived = 0;
    const auto renderQueue = DispatchQueue::serial("DevelopQueue");
    for (const auto& file : options->files) {
        // file is captured by value; progress and arrived by reference, which stay alive because
        // runUntil below does not return before every report has arrived.
        auto report = [&progress, &arrived, file](std::vector<SavedCopy> copies) {
            progress.photoDone(file, copies);
            ++arrived;
        };
        const CopyStore store = folder ? folder->forPhoto(file) : albumStore();
        // The serial queue develops the photos one at a time in the order given. The block
        // captures by copy, including the controller pointer, the store, preferences and
        // presetExtraData.
        renderQueue.async([=] {
            auto data = platform::foundation::readFile(file);
            if (!data) {
                SavedCopy copy;
                copy.failureReason = "cannot read the file";
                // Read failures post their report to the main queue, so Progress is still touched
                // only on the main thread.
                DispatchQueue::main().async([report, copy] { report({copy}); });
                return;
            }
            auto photo = platform::capture::readCapturePhoto(*data);
            // Bytes that read as no capture photo still develop, with a default-constructed
            // CapturePhoto and its empty metadata.
            const platform::capture::CapturePhoto captured = photo ? std::move(*photo) : platform::capture::CapturePhoto{};
            // Only a ".dng" extension, in any letter case, is developed as ProRAW; every other
            // file as JPEG.
            const std::string type = lower(file.extension().string()) == ".dng" ? "ProRAW" : "JPEG";
            const float resolution = settingNumber(preferences, "photoResolution", defaultUserPreferences());
            developAndSavePhoto(*controller, captured, *data, *data, type, options->orientation, 0.5, 0.5, resolution,
                                deepMutableCopy(preferences), captured.metadata, std::nullopt, presetExtraData,
                                skinTones, report, store);
        });
    }
    // A year-long timeout leaves the wait bounded only by the reports coming back, while the main
    // loop runs the posted completions.
    RunLoop::main().runUntil([&] { return arrived == options->files.size(); }, std::chrono::hours(24 * 365));
    trace.mark("photos");
    trace.total();
    std::printf("%zu photo%s developed into %s\n", options->files.size(), options->files.size() == 1 ? "" : "s",
                destination.c_str());
    // Exit status 1 when any copy failed, even though the summary line is printed first.
    return progress.anyFailed() ? 1 : 0;
}

}  // namespace
// Registers at static initialisation, so `orvo develop` is listed with the other commands.
ORVO_COMMAND("develop", "develop photos through a look into the album or a folder", runDevelop);
}  // namespace orvo::cli
