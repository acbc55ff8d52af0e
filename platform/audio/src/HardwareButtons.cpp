/*
 * Routes side-button presses: the process-wide router gets the first chance, and a press it does
 * not take moves the session volume by one step, so sixteen presses span 0 to 1.
 */
#include "platform/audio/HardwareButtons.h"

#include <memory>
#include <mutex>

#include "platform/audio/AudioSession.h"

namespace platform::audio {

namespace {
std::mutex gRouterMutex;
std::shared_ptr<HardwareButtons::Router> gRouter;
}  // namespace

void HardwareButtons::setRouter(Router router) {
    std::lock_guard lock(gRouterMutex);
    gRouter = router ? std::make_shared<Router>(std::move(router)) : nullptr;
}

void HardwareButtons::press(HardwareButton button) {
    std::shared_ptr<Router> router;
    {
        std::lock_guard lock(gRouterMutex);
        router = gRouter;
    }
    // The copied pointer keeps the router alive if setRouter replaces it while the router runs
    // outside the lock.
    if (router && (*router)(button)) return;
    AudioSession::shared().adjustOutputVolume(button == HardwareButton::VolumeUp ? kVolumeStep : -kVolumeStep);
}

}  // namespace platform::audio
