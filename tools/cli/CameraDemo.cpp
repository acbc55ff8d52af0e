/*
 * Drives the app's camera screen through its script host and writes PNG snapshots and an album
 * listing. It starts the session, takes three shots in three simulated phone poses, waits for them
 * to develop, then shoots again in portrait mode. It then parses the album listing and captures
 * the album strip and the look preview. Progress is read from the script console: ScriptConsole
 * stores each line behind a mutex, and each step compares a prefix count against one taken before
 * the step, running the main loop while it waits. Snapshots composes on the calling thread and
 * encodes each PNG on a global queue.
 */
#include "CameraDemo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"

namespace orvo::cli {

namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace ui = platform::ui;
using platform::motion::Acceleration;
using platform::motion::SimulatedAccelerometer;

// Generous: a step runs for seconds; this only ends a demo that hangs (sanitizer builds are slow).
constexpr double kStepSeconds = 240;
constexpr const char* kLensModel = "Orvo";  // the script's preset name starts with it

// The three poses of the first three shots.
struct Pose {
    const char* what;
    Acceleration gravity;
};
// deviceOrientationFor turns these into PORTRAIT for {0, −1, 0}, LANDSCAPE-LEFT for {−1, 0, 0} and
// LANDSCAPE-RIGHT for {1, 0, 0}.
constexpr Pose kPoses[] = {
    {"upright", {0, -1, 0}},
    {"turned to the left", {-1, 0, 0}},
    {"turned to the right", {1, 0, 0}},
};

// The condition is never true, so the main loop always runs the full time, handling whatever
// events arrive.
void pump(double seconds) {
    fnd::RunLoop::main().runUntil([] { return false; },
                                  std::chrono::duration_cast<fnd::Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Returns false so callers can end with return fail(...).
bool fail(const std::string& what) {
    std::fprintf(stderr, "orvo demo: %s\n", what.c_str());
    return false;
}

// A single-quoted script string literal: quotes and backslashes get a backslash, so PORTRAIT
// becomes 'PORTRAIT'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Runs a statement in the app's script and waits until the host has run it.
void script(platform::script::ScriptHost& host, const std::string& code) {
    // Waits at most ten seconds and does not report a timeout; later steps detect a stalled script
    // through the console.
    host.evaluate(code, "demo.js");
    fnd::RunLoop::main().runUntil([&] { return !host.busy(); }, std::chrono::seconds(10));
}

// Writes the rows [top, bottom) of the framebuffer (all of it by default).
bool writeRows(const platform::graphics::Bitmap& frame, const fs::path& png, int top = 0, int bottom = -1) {
    // A negative bottom means the full height.
    if (bottom < 0) bottom = frame.height();
    top = std::clamp(top, 0, frame.height() - 1);
    // Both are clamped so at least one row is written. With height 100 and top 150, top becomes 99
    // and bottom 100.
    bottom = std::clamp(bottom, top + 1, frame.height());
    // Wraps a pointer into the frame at row top, with the frame's own row stride, so the PNG holds
    // bottom − top rows.
    auto rows = platform::graphics::Bitmap::wrap(const_cast<std::uint8_t*>(frame.row(top)), frame.width(),
                                                 bottom - top, frame.format(), frame.bytesPerRow(),
                                                 frame.colorSpace(), frame.alphaMode());
    if (auto st = ui::writePng(rows, png.string()); !st)
        return fail("cannot write " + png.string() + ": " + st.error().message());
    return true;
}

// Composes the screen now and writes rows from `fromTop` (a fraction of the height) down beside
// the next steps: a phone-sized PNG takes seconds to encode.
class Snapshots {
public:
    // Composes on the calling thread, then encodes on a global queue from a clone of the frame, so
    // the local frame may go out of scope. The path is listed at once, before its write finishes.
    bool take(ui::Window& window, const fs::path& png, double fromTop = 0) {
        platform::graphics::Bitmap frame;
        if (auto st = compositor_.render(window, frame); !st) return fail(st.error().message());
        // The fraction becomes a row: 0.25 of an 800-row frame starts at row 200.
        const int top = static_cast<int>(std::lround(fromTop * frame.height()));
        writes_.async(fnd::DispatchQueue::global(), [this, frame = frame.clone(), png, top] {
            // Atomic because writes on other threads set it while finish reads it.
            if (!writeRows(frame, png, top)) failed_ = true;
        });
        written_.push_back(png);
        return true;
    }
    // Waits for the writes; false when one failed.
    bool finish() {
        // Prints every listed path, even when a write failed, then reports the failure through the
        // return value.
        writes_.wait();
        for (const auto& png : written_) std::printf("  wrote %s\n", png.c_str());
        return !failed_;
    }
    // The queued writes capture this, so destruction waits for them; that covers runCameraDemo's
    // early returns.
    ~Snapshots() { writes_.wait(); }

private:
    ui::Compositor compositor_;
    fnd::DispatchGroup writes_;
    std::atomic<bool> failed_{false};
    std::vector<fs::path> written_;
};

// One line per photo of a getPhotos answer.
void printAlbum(const fnd::Array& photos) {
    for (const auto& item : photos.items()) {
        // Missing fields read as empty strings or 0.
        const auto info = item.dict().value_or(fnd::Dict());
        const auto exif = info.get("exifData").dict().value_or(fnd::Dict());
        auto text = [](const fnd::Value& v) { return v.isString() ? *v.string() : std::string(); };
        std::printf("  %s  %lld x %lld  lens \"%s\"  note \"%s\"  %s", text(info.get("localIdentifier")).c_str(),
                    static_cast<long long>(info.get("width").integer().value_or(0)),
                    static_cast<long long>(info.get("height").integer().value_or(0)),
                    text(exif.get("LensModel")).c_str(), text(exif.get("UserComment")).c_str(),
                    text(exif.get("ShootingMode")).c_str());
        // −1 stands for a missing FNumber, so only positive values are printed.
        const double f = exif.get("FNumber").number().value_or(-1);
        if (f > 0) std::printf(" f/%.1f", f);
        std::printf("\n");
    }
}

}  // namespace

ScriptConsole::ScriptConsole() {
    // The sink captures this; the destructor clears it, so the host cannot call into a destroyed
    // console.
    platform::script::ScriptHost::setConsoleSink([this](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        // Kept without the level tag ("[log] ") the host puts in front.
        const auto tag = line.rfind("[", 0) == 0 ? line.find("] ") : std::string::npos;
        std::lock_guard lock(mutex_);
        lines_.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
    });
}

ScriptConsole::~ScriptConsole() { platform::script::ScriptHost::setConsoleSink(nullptr); }

// Counts every stored line with the prefix since the console was made, so callers add their own
// baseline.
std::size_t ScriptConsole::count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The newest matching line, or nothing.
std::optional<std::string> ScriptConsole::last(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return std::nullopt;
}

// Runs the main loop while waiting, so script work and console lines keep arriving. Returns false
// on timeout.
bool ScriptConsole::waitFor(const std::string& prefix, std::size_t n, double seconds) const {
    return fnd::RunLoop::main().runUntil(
        [&] { return count(prefix) >= n; },
        std::chrono::duration_cast<fnd::Clock::duration>(std::chrono::duration<double>(seconds)));
}

std::string deviceOrientationFor(const Acceleration& gravity) {
    // Ties go to portrait: gravity {0.5, −0.5, 0} gives PORTRAIT.
    if (std::abs(gravity.y) >= std::abs(gravity.x)) return gravity.y <= 0 ? "PORTRAIT" : "PORTRAIT-UPSIDEDOWN";
    return gravity.x < 0 ? "LANDSCAPE-LEFT" : "LANDSCAPE-RIGHT";
}

bool useDemoLibrary(const fs::path& folder) {
    std::error_code ec;
    // A failure to create the folder is ignored here; opening the library then reports it.
    fs::create_directories(folder, ec);
    auto library = platform::photos::PhotoLibrary::open(folder);
    if (!library) return fail("cannot open the photo library in " + folder.string() + ": " + library.error().message());
    platform::photos::PhotoLibrary::setShared(*library);
    return true;
}

bool runCameraDemo(ui::Window& window, platform::script::ScriptHost& host, const ScriptConsole& console,
                   const fs::path& out) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    // Baselines, so console lines from before the demo do not count.
    const std::size_t savedBefore = console.count("Camera: saved photo");
    const std::size_t capturedBefore = console.count("Camera: captured photo");
    Snapshots snapshots;

    std::printf("camera: the camera screen, film stock from the look preview, HEIF photos\n");
    script(host, "Orvo.camera.showScreen('camera');");
    // Photos developed at a phone-screen width keep four developments well inside a minute.
    script(host, "Orvo.camera.setPreferences({ fileExt: 'heic', saveOriginal: 0, shootingMode: 'auto', "
                 "photoResolution: 1280 });");
    // Each wait allows kStepSeconds; a missing line ends the demo with a message.
    if (!console.waitFor("Camera: session ok", 1, kStepSeconds)) return fail("the camera session did not start");
    if (!console.waitFor("Camera: ready", 1, kStepSeconds)) return fail("the camera view never said it was ready");
    std::printf("  session ok, camera ready after %.1f s\n", seconds());
    pump(0.5);  // a few viewfinder frames
    if (!snapshots.take(window, out / "camera-viewfinder.png")) return false;

    std::size_t shots = 0;
    // shots grows before the wait, so the third shot waits for capturedBefore + 3 captured lines.
    auto shoot = [&](const std::string& what) {
        ++shots;
        script(host, "Orvo.camera.shoot();");
        if (!console.waitFor("Camera: captured photo", capturedBefore + shots, kStepSeconds))
            return fail("shot " + std::to_string(shots) + " was not taken");
        std::printf("  shot %zu: %s (%.1f s)\n", shots, what.c_str(), seconds());
        return true;
    };
    for (const auto& pose : kPoses) {
        // Delivers gravity, reads it back and passes the derived orientation name to the script.
        SimulatedAccelerometer::deliver(pose.gravity);
        const std::string orientation = deviceOrientationFor(SimulatedAccelerometer::acceleration());
        script(host, "Orvo.camera.setOrientation(" + quoted(orientation) + ");");
        if (!shoot(std::string("phone ") + pose.what + ", " + orientation)) return false;
    }
    // Each photo develops with the settings of its development: the shots in auto mode are
    // saved before the mode changes.
    auto waitForSaves = [&] {
        if (!fnd::RunLoop::main().runUntil(
                [&] {
                    return console.count("Camera: saved photo") + console.count("Camera: photo not saved") >=
                           savedBefore + shots;
                },
                std::chrono::seconds(static_cast<int>(kStepSeconds))))
            return fail("not every photo was saved");
        if (auto failed = console.last("Camera: photo not saved")) return fail(*failed);
        std::printf("  %zu photos developed and saved (%.1f s)\n", shots, seconds());
        return true;
    };
    // The viewfinder rests while the photos develop: on a small machine it would take the cores.
    script(host, "Orvo.camera.pause(true);");
    if (!waitForSaves()) return false;
    script(host, "Orvo.camera.pause(false);");

    // Back to upright before portrait mode, so the fourth shot is taken in portrait.
    SimulatedAccelerometer::deliver(kPoses[0].gravity);
    script(host, "Orvo.camera.setOrientation(" + quoted(deviceOrientationFor(kPoses[0].gravity)) + ");");
    // Portrait mode restarts the session; the shutter waits for the new start.
    const std::size_t oks = console.count("Camera: session ok");
    script(host, "Orvo.camera.setMode('portrait');");
    if (!console.waitFor("Camera: session ok", oks + 1, kStepSeconds))
        return fail("the session did not start again in portrait mode");
    std::printf("  portrait mode: session ok again (%.1f s)\n", seconds());
    if (!shoot("portrait mode, PORTRAIT")) return false;
    script(host, "Orvo.camera.pause(true);");
    if (!waitForSaves()) return false;
    script(host, "Orvo.camera.pause(false);");

    const std::size_t listings = console.count("Camera: album");
    script(host, "Orvo.camera.listAlbum();");
    if (!console.waitFor("Camera: album", listings + 1, kStepSeconds)) return fail("the album did not answer");
    const std::string listing = *console.last("Camera: album");
    // The JSON starts at the first '['. A line without one counts as an empty list, and a parse
    // failure ends the demo.
    const auto json = listing.find('[');
    auto photos = json == std::string::npos ? fnd::Result<fnd::Value>(fnd::Value(fnd::Array()))
                                             : fnd::Value::fromJson(std::string_view(listing).substr(json));
    const auto list = photos ? photos->array() : std::nullopt;
    if (!list) return fail("the album's answer is not a list: " + listing);
    std::printf("album, as the script lists it (getPhotos around the latest photo):\n");
    printAlbum(*list);
    // Only photos whose LensModel starts with kLensModel count; there must be at least as many as
    // shots, four here.
    const auto ours = std::count_if(list->items().begin(), list->items().end(), [](const fnd::Value& v) {
        const auto exif = v.dict().value_or(fnd::Dict()).get("exifData").dict().value_or(fnd::Dict());
        const auto lens = exif.get("LensModel");
        return lens.isString() && lens.string()->rfind(kLensModel, 0) == 0;
    });
    if (ours < static_cast<std::ptrdiff_t>(shots)) return fail("the album lacks photos the demo took");

    // The album strip (and the latest photo over the shutter) once the app has looked again.
    script(host, "Orvo.camera.refreshAlbum();");
    pump(1.0);
    // Keeps the bottom 214 points. For a window 844 high the fraction is 1 − 214/844 ≈ 0.746, so a
    // 2532-row frame is written from row 1890.
    const double panel = 1.0 - (150.0 + 64.0) / window.bounds().height;
    if (!snapshots.take(window, out / "camera-album.png", panel)) return false;
    script(host, "Orvo.camera.showScreen('look preview');");
    pump(0.5);
    if (!snapshots.take(window, out / "look-preview.png")) return false;
    // Waits for every queued PNG before reporting done.
    if (!snapshots.finish()) return false;
    std::printf("camera: done in %.1f s\n", seconds());
    return true;
}

}  // namespace orvo::cli
