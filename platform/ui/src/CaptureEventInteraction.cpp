/*
 * Routes hardware button presses to capture interactions attached to views. Each interaction owns
 * a shared State with its handler, enabled flag and weak view. attach puts that State in a
 * process-wide routing list and, on first use, installs the router with the hardware buttons. On a
 * press, the latest attached State that is enabled, attached and whose view still exists gets a
 * Began and then an Ended event on the main thread. When none qualifies, or the device's system
 * version is below 17.2, the press is reported as not taken.
 */
#include "platform/ui/CaptureEventInteraction.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/View.h"

namespace platform::ui {

struct CaptureEventInteraction::State {
    std::mutex mutex;
    Handler handler;
    bool enabled = true;
    bool attached = false;
    std::weak_ptr<View> view;
};

struct CaptureEventRouting {
    std::mutex mutex;
    std::vector<std::weak_ptr<CaptureEventInteraction::State>> attached;  // attach order

    static CaptureEventRouting& shared() {
        // The routing object is allocated on the heap and never deleted, so it stays usable during
        // static destruction.
        static auto* routing = new CaptureEventRouting();
        return *routing;
    }

    void add(const std::shared_ptr<CaptureEventInteraction::State>& s) {
        static std::once_flag installed;
        std::call_once(installed, [] {
            audio::HardwareButtons::setRouter([](audio::HardwareButton b) { return shared().route(b); });
        });
        std::lock_guard lock(mutex);
        // Removing first means a re-attached State moves to the end and becomes the newest taker.
        remove(s.get());
        attached.push_back(s);
    }

    void remove(const CaptureEventInteraction::State* s) {
        // Also drops entries whose State is gone; callers hold the routing mutex.
        std::erase_if(attached, [&](const auto& w) {
            auto locked = w.lock();
            return !locked || locked.get() == s;
        });
    }

    bool route(audio::HardwareButton button) {
        if (!CaptureEventInteraction::isSupported()) return false;
        std::shared_ptr<CaptureEventInteraction::State> taker;
        {
            std::lock_guard lock(mutex);
            // Searches newest first. Each State's mutex is taken inside the routing mutex, while
            // detach releases its State lock before taking the routing mutex.
            for (auto it = attached.rbegin(); it != attached.rend() && !taker; ++it) {
                auto s = it->lock();
                if (!s) continue;
                std::lock_guard stateLock(s->mutex);
                if (s->enabled && s->attached && !s->view.expired()) taker = s;
            }
        }
        if (!taker) return false;
        auto deliver = [taker, button] {
            CaptureEventInteraction::Handler handler;
            {
                std::lock_guard lock(taker->mutex);
                handler = taker->handler;
            }
            if (!handler) return;
            handler({CaptureEventPhase::Began, button});
            handler({CaptureEventPhase::Ended, button});
        };
        if (foundation::isMainThread())
            deliver();
        else
            foundation::DispatchQueue::main().async(deliver);
        return true;
    }
};

std::shared_ptr<CaptureEventInteraction> CaptureEventInteraction::make(Handler handler) {
    return std::shared_ptr<CaptureEventInteraction>(new CaptureEventInteraction(std::move(handler)));
}

CaptureEventInteraction::CaptureEventInteraction(Handler handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
}

// Detaching on destruction takes the State out of routing, so no press is delivered after the
// interaction is gone.
CaptureEventInteraction::~CaptureEventInteraction() { detach(); }

bool CaptureEventInteraction::isSupported() { return device::current().systemVersionAtLeast(17, 2); }

bool CaptureEventInteraction::isEnabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
}

void CaptureEventInteraction::setEnabled(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->enabled = enabled;
}

void CaptureEventInteraction::attach(View& view) {
    {
        std::lock_guard lock(state_->mutex);
        state_->view = view.weak_from_this();
        state_->attached = true;
    }
    CaptureEventRouting::shared().add(state_);
}

void CaptureEventInteraction::detach() {
    {
        std::lock_guard lock(state_->mutex);
        state_->attached = false;
        state_->view.reset();
    }
    auto& routing = CaptureEventRouting::shared();
    std::lock_guard lock(routing.mutex);
    routing.remove(state_.get());
}

std::shared_ptr<View> CaptureEventInteraction::view() const {
    std::lock_guard lock(state_->mutex);
    return state_->view.lock();
}

}  // namespace platform::ui
