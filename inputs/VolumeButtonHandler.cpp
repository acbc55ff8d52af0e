/*
 * Reads presses of the hardware volume buttons from changes in the audio session's output volume.
 * setupSession runs only while the handler is not started: it activates the session, clamps the
 * resting volume away from both ends, and registers a volume observation and notification
 * observers, all of which hold the handler weakly. observeValue drops echoes of the handler's own
 * volume writes and, in exact-jumps mode, any change other than one step, then calls upBlock or
 * downBlock. When the system handler is disabled, it writes the resting volume back after each
 * press. Atomics hold the flags and volumes; the mutex guards the blocks, the session settings and
 * the observer tokens.
 */
#include "inputs/VolumeButtonHandler.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

namespace orvo {

using platform::audio::AudioSession;
using platform::foundation::DispatchQueue;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::dlog;
namespace ui = platform::ui;

namespace {

// The handler's trace lines go to standard output, unlike every other diagnostic.
template <class... Args>
void trace(const char* format, Args... args) {
    // The format and its arguments go straight to printf, so every call must pass values that
    // match its conversions, doubles for %f.
    std::printf(format, args...);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An origin this far out places the volume view outside any visible area, and its size is zero.
constexpr double kFarAway = 3.4028234663852886e38;  // the largest finite float: off every screen

}  // namespace

std::shared_ptr<VolumeButtonHandler> VolumeButtonHandler::make() { return std::make_shared<VolumeButtonHandler>(Key{}); }

VolumeButtonHandler::VolumeButtonHandler(Key)
    : volumeView_(std::make_shared<ui::VolumeView>(ui::Rect{kFarAway, kFarAway, 0, 0})) {
    // The view is attached to the first window only if the application and a window already exist;
    // otherwise it stays detached.
    if (auto* app = ui::Application::shared()) {
        auto windows = app->windows();
        if (!windows.empty()) windows.front()->addSubview(volumeView_);
    }
    volumeView_->setHidden(true);
}

VolumeButtonHandler::~VolumeButtonHandler() {
    stopHandler();
    // The lambda's copy of the shared_ptr keeps the view alive until the main queue removes it,
    // after the handler itself is gone.
    if (volumeView_) DispatchQueue::main().async([view = volumeView_] { view->removeFromSuperview(); });
}

// The first setupSession call happens before disableSystemVolumeHandler_ is assigned, so the
// set-up's final hide uses the flag's earlier value.
void VolumeButtonHandler::startHandler(bool disableSystemVolumeHandler) {
    setupSession();
    if (volumeView_) volumeView_->setHidden(false);
    disableSystemVolumeHandler_ = disableSystemVolumeHandler;
    // Runs again a second later; a no-op while still started, a restart after stopHandler.
    DispatchQueue::main().asyncAfter(std::chrono::seconds(1), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setupSession();
    });
}

void VolumeButtonHandler::setupSession() {
    // exchange makes set-up happen once per start: the second call from startHandler's deferred
    // block returns here unless stopHandler has cleared the flag in between.
    if (isStarted_.exchange(true)) return;
    auto& session = AudioSession::shared();
    session_ = &session;
    // Runs before the observation is added, so the clamp's own volume write reaches observeValue
    // only as an echo that isAdjustingInitialVolume_ filters out.
    setInitialVolume();

    // The category and options are copied under the lock and used outside it, because the session
    // calls may take time.
    std::string category;
    unsigned options;
    {
        std::lock_guard lock(mutex_);
        category = sessionCategory_;
        options = sessionOptions_;
    }
    auto status = session.setCategory(category, options);
    // Activation is tried only if setting the category worked; a failure is logged, and the
    // observers are still registered.
    if (status) status = session.setActive(true);
    if (!status) dlog("Error setupSession: ", status.error().description);

    std::weak_ptr<VolumeButtonHandler> weak = weak_from_this();
    auto observation = session.addObserver(
        platform::audio::kOutputVolumeKeyPath, platform::audio::kObservingOptionNew | platform::audio::kObservingOptionOld,
        [weak](const std::string& keyPath, const platform::foundation::Dict& change) {
            if (auto self = weak.lock()) self->observeValue(keyPath, change);
        });
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::Token> tokens{
        center.addObserver(platform::audio::kInterruptionNotification,
                           [weak](const Notification& n) {
                               if (auto self = weak.lock()) self->audioSessionInterrupedWithNotification(n);
                           }),
    };
    for (const char* name : {ui::kWillResignActiveNotification, ui::kDidBecomeActiveNotification})
        tokens.push_back(center.addObserver(name, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->applicationDidChangeActiveWithNotification(n);
        }));
    {
        std::lock_guard lock(mutex_);
        // Tokens are stored under the lock so that stopHandler can take and remove them.
        volumeObservation_ = observation;
        notificationObservers_.insert(notificationObservers_.end(), tokens.begin(), tokens.end());
    }
    // With the system handler disabled the view is shown, otherwise it is hidden again.
    if (volumeView_) volumeView_->setHidden(!disableSystemVolumeHandler_);
}

void VolumeButtonHandler::useExactJumpsOnly(bool enabled) { exactJumpsOnly_ = enabled; }

// Clamps the resting volume into [0.00001, 0.99999], so a press at either end still changes the
// volume and is seen. Example: a device at 1.0 rests at 0.99999, which is written back to the
// system, and isAdjustingInitialVolume_ is set so that the write's echo is skipped.
void VolumeButtonHandler::setInitialVolume() {
    auto* session = session_.load();
    if (!session) return;
    double initial = session->outputVolume();
    if (initial > kMaxStartVolume) {
        initial = kMaxStartVolume;
        initialVolume_ = initial;
        isAdjustingInitialVolume_ = true;
        setSystemVolume(kMaxStartVolume);
    } else if (initial < kMinStartVolume) {
        initial = kMinStartVolume;
        initialVolume_ = initial;
        isAdjustingInitialVolume_ = true;
        setSystemVolume(kMinStartVolume);
    } else {
        initialVolume_ = initial;
    }
    currentVolume_ = static_cast<float>(initial);
}

void VolumeButtonHandler::setSystemVolume(double volume) {
    // A fresh volume view's slider is the way to set the device volume; it is never shown.
    // Views live on the main thread, so the view is made there, when the value is set.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(10), [value = static_cast<float>(volume)] {
        ui::VolumeView view;
        for (const auto& sub : view.subviews())
            if (auto slider = std::dynamic_pointer_cast<ui::Slider>(sub)) {
                slider->setValue(value);
                return;
            }
    });
}

void VolumeButtonHandler::observeValue(const std::string& keyPath, const platform::foundation::Dict& change) {
    if (keyPath != platform::audio::kOutputVolumeKeyPath) return;
    auto newNumber = change.get(platform::audio::kChangeNewKey).number();
    auto oldNumber = change.get(platform::audio::kChangeOldKey).number();
    // Both the new and the old value must be numbers, or the change is dropped.
    if (!newNumber || !oldNumber) return;
    const float newVolume = static_cast<float>(*newNumber);
    const float oldVolume = static_cast<float>(*oldNumber);

    // Changes made while the app is inactive are never read as presses.
    if (!appIsActive_) return;
    if (disableSystemVolumeHandler_ && newVolume == static_cast<float>(initialVolume_.load())) return;  // undo echo
    // While the clamp is pending, a change to either clamp value is its echo; the first other
    // change ends the adjustment and is read as a press.
    if (isAdjustingInitialVolume_) {
        if (newVolume == static_cast<float>(kMaxStartVolume) || newVolume == static_cast<float>(kMinStartVolume)) return;
        isAdjustingInitialVolume_ = false;
    }

    // One step is kVolumeStep, 0.0625; the accepted band is [0.062, 0.063]. Example: 0.5 to 0.5625
    // gives 0.0625 and is a press, while 0.5 to 0.6 gives 0.1 and is rejected.
    const float difference = std::fabs(newVolume - oldVolume);
    trace("Old Vol:%f New Vol:%f Difference = %f", double(oldVolume), double(newVolume), double(difference));

    // A press near an end can move by less than a step: 0.98 to 1.0 gives 0.02 and is still read
    // as up, because it lands on 1.
    if (exactJumpsOnly_ && difference < 0.062f && (newVolume == 1.0f || newVolume == 0.0f)) {
        trace("Using a non-standard Jump of %f (%f-%f) which is less than the .0625 because a press of the volume "
              "button resulted in hitting min or max volume",
              double(difference), double(oldVolume), double(newVolume));
    } else if (exactJumpsOnly_ && (difference < 0.062f || difference > 0.063f)) {
        trace("Ignoring non-standard Jump of %f (%f-%f), which is not the .0625 a press of the actually volume "
              "button would have resulted in.",
              double(difference), double(oldVolume), double(newVolume));
        // After a rejected jump the resting volume is re-read and clamped again instead of calling
        // a block.
        setInitialVolume();
        return;
    }

    // A rise is up and a fall is down; equal values count as down.
    callBlock(newVolume > oldVolume);
    currentVolume_ = newVolume;
    // Writing the resting volume back triggers one more change, whose new value equals
    // initialVolume_ and is skipped as an echo.
    if (disableSystemVolumeHandler_) setSystemVolume(initialVolume_.load());
}

void VolumeButtonHandler::callBlock(bool up) {
    Block block;
    {
        std::lock_guard lock(mutex_);
        // The block is copied under the lock and called outside it, so a block may replace the
        // blocks without deadlocking.
        block = up ? upBlock_ : downBlock_;
    }
    if (block) block();
}

void VolumeButtonHandler::audioSessionInterrupedWithNotification(const Notification& notification) {
    const auto* value = notification.userInfo.find(platform::audio::kInterruptionTypeKey);
    if (!value) return;
    auto type = value->integer();
    // A missing or non-integer type is ignored.
    if (!type) return;
    if (*type == static_cast<std::int64_t>(platform::audio::InterruptionType::Began)) {
        trace("Audio Session Interruption case started");
    } else if (*type == static_cast<std::int64_t>(platform::audio::InterruptionType::Ended)) {
        dlog("Audio Session interruption case ended");
        // When an interruption ends, the session is activated again; a start only traces.
        if (auto* session = session_.load())
            if (auto status = session->setActive(true); !status) dlog("Error: ", status.error().description);
    } else {
        dlog("Audio Session Interruption Notification case default");
    }
}

void VolumeButtonHandler::applicationDidChangeActiveWithNotification(const Notification& notification) {
    // WillResignActive makes the app inactive and DidBecomeActive makes it active; presses are
    // dropped until it becomes active again.
    appIsActive_ = notification.name == ui::kDidBecomeActiveNotification;
    // On becoming active while started, the session is reactivated and the resting volume is
    // re-clamped, since the volume may have changed in the meantime.
    if (!appIsActive_ || !isStarted_) return;
    if (auto* session = session_.load()) (void)session->setActive(true);  // a failure here is ignored
    setInitialVolume();
}

void VolumeButtonHandler::stopHandler() {
    // Only the first stop after a start does any work; a second stop, or a stop before any start,
    // returns here.
    if (!isStarted_.exchange(false)) return;
    if (volumeView_) {
        // The last owner may let go on a delivering thread; the view is the main thread's.
        if (platform::foundation::isMainThread())
            volumeView_->setHidden(false);
        else
            DispatchQueue::main().async([view = volumeView_] { view->setHidden(false); });
    }
    platform::audio::AudioSession::Token observation;
    std::vector<NotificationCenter::Token> tokens;
    {
        std::lock_guard lock(mutex_);
        // The token and the list are taken under the lock and emptied, then removed outside it, so
        // a later set-up starts from nothing.
        observation = std::exchange(volumeObservation_, 0);
        tokens.swap(notificationObservers_);
    }
    if (auto* session = session_.load()) session->removeObserver(observation);
    for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
}

void VolumeButtonHandler::setUpBlock(Block block) {
    std::lock_guard lock(mutex_);
    upBlock_ = std::move(block);
}

void VolumeButtonHandler::setDownBlock(Block block) {
    std::lock_guard lock(mutex_);
    downBlock_ = std::move(block);
}

// Takes effect only at the next setupSession; a session already set up keeps its category.
void VolumeButtonHandler::setSessionCategory(std::string category, unsigned options) {
    std::lock_guard lock(mutex_);
    sessionCategory_ = std::move(category);
    sessionOptions_ = options;
}

}  // namespace orvo
