/*
 * Simulates location services on top of one process-wide World, which holds the services switch,
 * the authorisation status, the user's prepared answer, the current fix and weak references to the
 * states of managers that are updating. Each LocationManager owns a shared State, so the world
 * list and queued main-queue blocks can refer to it only weakly. moveTo and startUpdatingLocation
 * hand fixes to State::take, which records the fix and posts the callback through onMain; that
 * call is dropped if the state has expired or its owner has been destroyed. When both locks are
 * held, the World mutex is taken before a State mutex.
 */
#include "platform/location/LocationManager.h"

#include <algorithm>
#include <mutex>

#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"

namespace platform::location {

using foundation::DispatchQueue;

struct LocationManager::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    double accuracy = kAccuracyBest;
    bool updating = false;
    std::optional<Location> last;
    LocationManager* owner = nullptr;  // cleared by the owner's destructor, on the main thread

    void take(const Location& fix);
};

namespace {

// Both latitude and longitude must be numbers or there is no fix; altitude defaults to 0, and the
// other fields keep the Location defaults.
std::optional<Location> profileFix() {
    auto loc = device::current().profile().get("location").dict();
    if (!loc) return std::nullopt;
    auto lat = loc->get("latitude").number(), lon = loc->get("longitude").number();
    if (!lat || !lon) return std::nullopt;
    Location fix;
    fix.latitude = *lat;
    fix.longitude = *lon;
    fix.altitude = loc->get("altitude").number().value_or(0);
    return fix;
}

struct World {
    std::mutex mutex;
    bool servicesEnabled = true;
    AuthorizationStatus status = AuthorizationStatus::AuthorizedWhenInUse;
    AuthorizationStatus answer = AuthorizationStatus::AuthorizedWhenInUse;
    bool fixRead = false;
    std::optional<Location> fix;
    std::vector<std::weak_ptr<LocationManager::State>> updating;

    static World& shared() {
        // The World is allocated once and never deleted, so it remains usable even from other
        // static destructors.
        static auto* world = new World();
        return *world;
    }
    // The profile is read on first use, so a profile set at start-up counts.
    std::optional<Location> currentFix() {
        // `fixRead` separates "profile not consulted yet" from "consulted and no position";
        // resetForTesting clears it so the profile is read again.
        if (!fixRead) {
            fix = profileFix();
            fixRead = true;
        }
        return fix;
    }
};

bool authorised(AuthorizationStatus s) {
    return s == AuthorizationStatus::AuthorizedAlways || s == AuthorizationStatus::AuthorizedWhenInUse;
}

// Runs `call` on the main queue with the manager, if it is still there.
template <class F>
void onMain(const std::shared_ptr<LocationManager::State>& state, F call) {
    DispatchQueue::main().async([weak = std::weak_ptr(state), call = std::move(call)] {
        auto s = weak.lock();
        if (!s) return;
        // The owner is copied under the lock but called outside it, so a callback can call back
        // into the manager, which locks the same mutex, without deadlock.
        LocationManager* owner;
        {
            std::lock_guard lock(s->mutex);
            owner = s->owner;
        }
        if (owner) call(*owner);
    });
}

}  // namespace

void LocationManager::State::take(const Location& fix) {
    {
        std::lock_guard lock(mutex);
        // A fix arriving after stopUpdatingLocation is dropped, and the last fix is kept.
        if (!updating) return;
        last = fix;
    }
    onMain(shared_from_this(), [fix](LocationManager& m) {
        if (m.onLocationsUpdated) m.onLocationsUpdated({fix});
    });
}

// ---- SimulatedLocation

void SimulatedLocation::setServicesEnabled(bool enabled) {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    w.servicesEnabled = enabled;
}

void SimulatedLocation::setAuthorizationStatus(AuthorizationStatus status) {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    w.status = status;
}

AuthorizationStatus SimulatedLocation::authorizationStatus() {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    return w.status;
}

void SimulatedLocation::setAnswerToRequest(AuthorizationStatus answer) {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    w.answer = answer;
}

void SimulatedLocation::moveTo(Location fix) {
    auto& w = World::shared();
    std::vector<std::shared_ptr<LocationManager::State>> targets;
    {
        std::lock_guard lock(w.mutex);
        w.fix = fix;
        // Marking the fix as read stops a later first call to currentFix from replacing this
        // position with the profile's.
        w.fixRead = true;
        std::erase_if(w.updating, [](const auto& s) { return s.expired(); });
        for (const auto& s : w.updating)
            if (auto locked = s.lock()) targets.push_back(std::move(locked));
    }
    // The fixes are handed over after the world lock is released, keeping the lock order of world
    // before state.
    for (const auto& t : targets) t->take(fix);
}

std::optional<Location> SimulatedLocation::currentFix() {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    return w.currentFix();
}

void SimulatedLocation::resetForTesting() {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    w.servicesEnabled = true;
    w.status = w.answer = AuthorizationStatus::AuthorizedWhenInUse;
    w.fixRead = false;
    w.fix.reset();
}

// ---- LocationManager

LocationManager::LocationManager() : state_(std::make_shared<State>()) { state_->owner = this; }

LocationManager::~LocationManager() {
    // Stopping first removes this state from the world list; clearing the owner under the lock
    // then makes already queued callbacks do nothing.
    stopUpdatingLocation();
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
}

bool LocationManager::locationServicesEnabled() {
    auto& w = World::shared();
    std::lock_guard lock(w.mutex);
    return w.servicesEnabled;
}

AuthorizationStatus LocationManager::authorizationStatus() const { return SimulatedLocation::authorizationStatus(); }

void LocationManager::requestWhenInUseAuthorization() {
    AuthorizationStatus status;
    {
        auto& w = World::shared();
        std::lock_guard lock(w.mutex);
        // Only an undecided status prompts the user; otherwise nothing changes and no callback is
        // posted.
        if (w.status != AuthorizationStatus::NotDetermined) return;
        w.status = w.answer;
        status = w.status;
    }
    onMain(state_, [status](LocationManager& m) {
        if (m.onAuthorizationChanged) m.onAuthorizationChanged(status);
    });
}

double LocationManager::desiredAccuracy() const {
    std::lock_guard lock(state_->mutex);
    return state_->accuracy;
}

void LocationManager::setDesiredAccuracy(double metres) {
    std::lock_guard lock(state_->mutex);
    state_->accuracy = metres;
}

void LocationManager::startUpdatingLocation() {
    auto& w = World::shared();
    std::optional<Location> fix;
    {
        std::lock_guard lock(w.mutex);
        // A refusal leaves `updating` false and reports the error asynchronously on the main
        // queue.
        if (!w.servicesEnabled || !authorised(w.status)) {
            onMain(state_, [](LocationManager& m) {
                if (m.onError)
                    m.onError({kErrorDomain, kErrorDenied, "location services are off or not allowed for this app"});
            });
            return;
        }
        // Any earlier entry for this state is removed before adding it, so starting twice does not
        // deliver each move twice.
        std::erase_if(w.updating, [&](const auto& s) { return s.expired() || s.lock() == state_; });
        w.updating.push_back(state_);
        fix = w.currentFix();
        // The state lock is nested inside the world lock so that no move can arrive between
        // registering and setting `updating`.
        std::lock_guard stateLock(state_->mutex);
        state_->updating = true;
    }
    // The current fix is delivered immediately, outside the locks; take relocks the state and
    // posts the callback.
    if (fix) state_->take(*fix);
}

void LocationManager::stopUpdatingLocation() {
    {
        auto& w = World::shared();
        std::lock_guard lock(w.mutex);
        // Expired entries of other managers are pruned here as well.
        std::erase_if(w.updating, [&](const auto& s) { return s.expired() || s.lock() == state_; });
    }
    std::lock_guard lock(state_->mutex);
    state_->updating = false;
}

bool LocationManager::isUpdatingLocation() const {
    std::lock_guard lock(state_->mutex);
    return state_->updating;
}

std::optional<Location> LocationManager::location() const {
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

}  // namespace platform::location
