// `orvo demo`: the app started headless as the phone starts it (delegate, script host, bundle),
// its camera screen shooting into an album of its own through the script (CameraDemo), then its
// look preview stepped through every sample picture with a few looks by the same keys a person
// presses in the window, and the screen written as a PNG after each step.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CameraDemo.h"
#include "Command.h"
#include "app/AppDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Compositor.h"
#include "preview/FilterPreview.h"

namespace orvo::cli {

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

constexpr double kSettleSeconds = 30;
constexpr int kMaxSamples = 64;

FilterPreview* findPreview(ui::View& view) {
    if (auto* p = dynamic_cast<FilterPreview*>(&view)) return p;
    for (const auto& child : view.subviews())
        if (auto* p = findPreview(*child)) return p;
    return nullptr;
}

void pressKey(const std::string& key) {
    platform::foundation::NotificationCenter::defaultCenter().post(ui::kKeyPressNotification, {{"key", key}});
}

std::string filmStockOf(const FilterPreview& preview) {
    const auto stock = preview.filterSettings().get("filmStock");
    return stock.isString() ? *stock.string() : std::string("stock");
}

// Ends the app on every way out of the command.
struct RunningApp {
    ~RunningApp() { ui::Application::terminate(); }
};

int usage(FILE* out) {
    std::fprintf(out,
                 "usage: orvo demo [--out DIR] [--looks N]\n"
                 "  starts the app headless, shoots four photos with its camera screen into the photo\n"
                 "  library DIR/Library, lists them back, writes DIR/camera-viewfinder.png,\n"
                 "  DIR/camera-album.png and DIR/look-preview.png; then shows every sample picture\n"
                 "  through N looks (default 3) and writes the screen of each as\n"
                 "  DIR/NN-SAMPLE-STOCK.png (default DIR: orvo-demo)\n");
    return out == stderr ? 2 : 0;
}

}  // namespace

int runDemo(Args args) {
    fs::path out = "orvo-demo";
    int looks = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "-h" || a == "--help") return usage(stdout);
        if (a == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (a == "--looks" && i + 1 < args.size()) {
            looks = std::atoi(args[++i].c_str());
            if (looks < 1 || looks > 16) {
                std::fprintf(stderr, "orvo demo: --looks takes 1 to 16\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "orvo demo: unknown argument \"%s\"\n", a.c_str());
            return usage(stderr);
        }
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "orvo demo: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }

    // The photos go into a library of the demo's own; the script's console is kept to wait on.
    if (!useDemoLibrary(out / "Library")) return 1;
    ScriptConsole console;
    // Launch runs from the main run loop, as the platform's launch callback does.
    ui::Application* app = nullptr;
    auto& loop = platform::foundation::RunLoop::main();
    loop.post([&] { app = ui::Application::launch(AppDelegate::runtimeClassName(), std::nullopt); });
    loop.runPending();
    RunningApp running;
    if (!app) {
        std::fprintf(stderr, "orvo demo: the app did not launch\n");
        return 1;
    }
    auto settle = [&] {
        if (!ui::waitUntilSettled(kSettleSeconds)) std::fprintf(stderr, "orvo demo: the screen did not settle\n");
    };
    settle();
    auto* delegate = dynamic_cast<AppDelegate*>(app->delegate());
    auto* host = delegate && delegate->scriptHostFactory() ? delegate->scriptHostFactory()->host() : nullptr;
    auto window = app->keyWindow();
    FilterPreview* preview = window ? findPreview(*window) : nullptr;
    if (!host || !window || !preview || preview->loadedImagePath().empty()) {
        std::fprintf(stderr, "orvo demo: the app shows no look preview%s\n",
                     host && !host->errors().empty() ? (": " + host->errors().front().text()).c_str() : "");
        return 1;
    }

    if (!runCameraDemo(*window, *host, console, out)) return 1;
    settle();
    std::printf("look preview:\n");

    platform::graphics::Bitmap framebuffer;
    ui::Compositor compositor;
    const std::string first = preview->loadedImagePath();
    int shot = 0;
    platform::foundation::DispatchGroup writes;
    std::atomic<bool> failed{false};
    std::vector<fs::path> written;
    // Waits for the writes in flight however the steps end.
    const int status = [&] {
        for (int sample = 0; sample < kMaxSamples; ++sample) {
            if (sample > 0) {
                pressKey("right");
                settle();
                if (preview->loadedImagePath() == first) break;  // every sample shown
            }
            for (int look = 0; look < looks; ++look) {
                // Each shot a new look: the looks run on from one sample to the next.
                if (shot > 0) {
                    pressKey("down");
                    settle();
                }
                const std::string name = preview->loadedImagePath();
                const std::string stock = filmStockOf(*preview);
                if (!preview->shownSettings() || *preview->shownSettings() != preview->filterSettings()) {
                    std::fprintf(stderr, "orvo demo: %s through %s did not reach the screen\n", name.c_str(),
                                 stock.c_str());
                    return 1;
                }
                if (auto st = compositor.render(*window, framebuffer); !st) {
                    std::fprintf(stderr, "orvo demo: %s\n", st.error().message().c_str());
                    return 1;
                }
                char prefix[16];
                std::snprintf(prefix, sizeof prefix, "%02d-", ++shot);
                const fs::path png = out / (prefix + name + "-" + stock + ".png");
                // Encoding a phone-sized PNG takes longer than the next render: it runs beside it.
                writes.async(platform::foundation::DispatchQueue::global(),
                             [pixels = framebuffer.clone(), png, &failed] {
                                 if (auto st = ui::writePng(pixels, png.string()); !st) {
                                     std::fprintf(stderr, "orvo demo: cannot write %s: %s\n", png.c_str(),
                                                  st.error().message().c_str());
                                     failed = true;
                                 }
                             });
                written.push_back(png);
            }
        }
        return 0;
    }();
    writes.wait();
    if (status != 0 || failed) return 1;
    for (const auto& png : written) std::printf("%s\n", png.c_str());
    if (!host->errors().empty()) {
        std::fprintf(stderr, "orvo demo: the app's script reported: %s\n", host->errors().front().text().c_str());
        return 1;
    }
    return 0;
}

ORVO_COMMAND("demo", "start the app headless and write its look preview of every sample as PNGs", runDemo);

}  // namespace orvo::cli
