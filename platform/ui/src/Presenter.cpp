/*
 * Shows the launched app in the way the presentation mode asks. It can run the main loop with no
 * window until SIGINT or SIGTERM, write one PNG of the key window, or hand off to the desktop
 * window. Each path answers a process exit status: 0 on success and 1 on any failure.
 */
#include "src/Presenter.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Compositor.h"

namespace platform::ui {

namespace {

std::atomic<bool> gStopRequested{false};
extern "C" void onStopSignal(int) { gStopRequested = true; }

int runHeadless() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // Signal handlers may not touch the run loop; a timer looks at the flag instead.
    auto watcher = foundation::Timer::scheduled(std::chrono::milliseconds(100), true, [](foundation::Timer&) {
        if (gStopRequested) foundation::RunLoop::main().stop();
    });
    foundation::RunLoop::main().run();
    watcher->invalidate();
    return 0;
}

int writeSnapshot(const Presentation& p) {
    // A screen that does not settle in time is still written, with a warning. Only a missing
    // window, a failed render or a failed write return 1.
    if (!waitUntilSettled(p.settleTimeoutSeconds))
        std::fprintf(stderr, "orvo: the screen did not settle within %.0f s; writing it as it is\n",
                     p.settleTimeoutSeconds);
    auto* app = Application::shared();
    auto window = app ? app->keyWindow() : nullptr;
    if (!window) {
        std::fprintf(stderr, "orvo: the app has no window to snapshot\n");
        return 1;
    }
    auto fb = Compositor().render(*window);
    if (!fb) {
        std::fprintf(stderr, "orvo: %s\n", fb.error().message().c_str());
        return 1;
    }
    if (auto st = writePng(*fb, p.snapshotPath); !st) {
        std::fprintf(stderr, "orvo: cannot write %s: %s\n", p.snapshotPath.c_str(), st.error().message().c_str());
        return 1;
    }
    // The written path goes to stdout, kept apart from the messages on stderr.
    std::printf("%s\n", p.snapshotPath.c_str());
    return 0;
}

}  // namespace

int present(const Presentation& p) {
    switch (p.mode) {
        case Presentation::Mode::Headless:
            return runHeadless();
        case Presentation::Mode::Snapshot:
            return writeSnapshot(p);
        case Presentation::Mode::Window: {
            auto* app = Application::shared();
            return app ? presentInWindow(*app) : 1;
        }
    }
    // Reached only for a mode value outside the listed cases.
    return 1;
}

}  // namespace platform::ui
