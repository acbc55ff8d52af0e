/*
 * Delivers named notifications synchronously to the callbacks registered under that name, in
 * registration order. Each registration gets a token from an increasing counter, and that token
 * removes it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform::foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Callback callback) {
    std::lock_guard lock(mutex_);
    Token t = next_++;
    // Callbacks are held by shared_ptr, so a post already under way can still call one that is
    // removed meanwhile.
    observers_.push_back({t, std::move(name), std::make_shared<Callback>(std::move(callback))});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const std::string& name, Dict userInfo, const void* object) {
    // Callbacks run outside the lock so they may post or (un)register themselves.
    std::vector<std::shared_ptr<Callback>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_)
            if (o.name == name) targets.push_back(o.callback);
    }
    Notification n{name, std::move(userInfo), object};
    // Every observer matched at the moment of posting is called, even one that an earlier callback
    // in this loop removed.
    for (const auto& cb : targets) (*cb)(n);
}

}  // namespace platform::foundation
