/*
 * Shows the app's key window in an SDL desktop window and runs it. Each pass turns SDL events into
 * taps and window keys, then gives the app's run loop a short slice of time. The window is
 * composited and uploaded only when the display generation has changed. The SDL clipboard is
 * installed for the whole run, and a scope guard removes it on every return. Returns 0 when the
 * user quits and 1 when SDL, the window, the renderer, the compositor or the texture fails.
 */
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <chrono>
#include <cstdio>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/WindowKeys.h"
#include "src/Presenter.h"
#include "src/SdlClipboard.h"

namespace platform::ui {

namespace {

std::string keyName(SDL_Keycode key) {
    std::string name = SDL_GetKeyName(key);
    // Lower-cased byte by byte, so SDL's "Escape" matches as "escape".
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

// The app's screen in a desktop window: a click is a tap, keys are listed in --help.
int presentInWindow(Application& app) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "orvo: no window: %s\n", SDL_GetError());
        return 1;
    }
    // The share sheet offers copying while the desktop's clipboard is there.
    setSystemClipboard(makeSdlClipboard());
    struct ClipboardGone {
        // The guard's destructor runs on each return below and takes the clipboard away again.
        ~ClipboardGone() { setSystemClipboard(nullptr); }
    } clipboardGone;
    auto window = app.keyWindow();
    if (!window) {
        std::fprintf(stderr, "orvo: the app has no window to show\n");
        SDL_Quit();
        return 1;
    }
    // One window point per desktop pixel keeps a phone screen on a desktop screen.
    const Rect bounds = window->bounds();
    // Sizes are truncated to whole pixels, at least 1 each, so a 390.5 × 844-point window opens at
    // 390 × 844.
    const int ww = std::max(1, static_cast<int>(bounds.width)), wh = std::max(1, static_cast<int>(bounds.height));
    SDL_Window* sdlWindow = SDL_CreateWindow("Orvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, 0);
    // The renderer is tried only when the window was made, and either failure takes the same error
    // path.
    SDL_Renderer* renderer = sdlWindow ? SDL_CreateRenderer(sdlWindow, -1, 0) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "orvo: no window: %s\n", SDL_GetError());
        if (sdlWindow) SDL_DestroyWindow(sdlWindow);
        SDL_Quit();
        return 1;
    }
    SDL_Texture* texture = nullptr;
    graphics::Bitmap framebuffer;
    Compositor compositor;
    // The display generation last put on screen; a pass that finds it unchanged skips compositing.
    std::uint64_t shown = 0;
    int status = 0;
    bool running = true;
    auto& loop = foundation::RunLoop::main();
    while (running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT)
                running = false;
            else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
                int w = 0, h = 0;
                SDL_GetWindowSize(sdlWindow, &w, &h);
                window->sendTap(
                    {e.button.x * bounds.width / std::max(1, w), e.button.y * bounds.height / std::max(1, h)});
            } else if (e.type == SDL_KEYDOWN) {
                switch (handleWindowKey(app, keyName(e.key.keysym.sym))) {
                    case WindowKey::Quit:
                        running = false;
                        break;
                    case WindowKey::Snapshot:
                        // Saves the last composited frame, so nothing is written before the first
                        // render.
                        if (framebuffer.valid() && writePng(framebuffer, "orvo-window.png"))
                            std::printf("orvo-window.png\n");
                        break;
                    default:
                        break;
                }
            }
        }
        // Gives the run loop up to 8 ms of work. The predicate never ends it early, so this is
        // also each pass's pause.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(8));
        if (displayGeneration() == shown) continue;
        shown = displayGeneration();
        if (auto st = compositor.render(*window, framebuffer); !st) {
            std::fprintf(stderr, "orvo: %s\n", st.error().message().c_str());
            status = 1;
            break;
        }
        // The texture is made once, at the first frame's size, and then reused.
        if (!texture) {
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                        framebuffer.width(), framebuffer.height());
            if (!texture) {
                std::fprintf(stderr, "orvo: %s\n", SDL_GetError());
                status = 1;
                break;
            }
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        }
        // The bitmap's row stride is passed as the pitch, and RenderCopy with null rects stretches
        // the texture over the whole window.
        SDL_UpdateTexture(texture, nullptr, framebuffer.data(), static_cast<int>(framebuffer.bytesPerRow()));
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return status;
}

}  // namespace platform::ui
