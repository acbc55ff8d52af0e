#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::foundation {

struct Notification {
    std::string name;
    Dict userInfo;
    const void* object = nullptr;
};

// Posts are delivered synchronously on the posting thread to every observer of the name.
// Observers may be added and removed from any thread, also from inside a callback.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    Token addObserver(std::string name, Callback callback);
    void removeObserver(Token token);
    void post(const std::string& name, Dict userInfo = {}, const void* object = nullptr);

private:
    struct Observer {
        Token token;
        std::string name;
        std::shared_ptr<Callback> callback;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    Token next_ = 1;
};

// Removes its observer when destroyed.
class ObserverRegistration {
public:
    ObserverRegistration() = default;
    ObserverRegistration(NotificationCenter& center, NotificationCenter::Token token)
        : center_(&center), token_(token) {}
    ObserverRegistration(ObserverRegistration&& o) noexcept { *this = std::move(o); }
    ObserverRegistration& operator=(ObserverRegistration&& o) noexcept {
        reset();
        center_ = o.center_;
        token_ = o.token_;
        o.center_ = nullptr;
        return *this;
    }
    ~ObserverRegistration() { reset(); }
    void reset() {
        if (center_) center_->removeObserver(token_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace platform::foundation
