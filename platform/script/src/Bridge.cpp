/*
 * Keeps one process-wide list of view-manager and module registrations behind a mutex. It also
 * implements the two handles that native code uses to send results back to the script,
 * EventEmitter and Callback. Both turn their arguments into a JSON message and queue it through
 * HostCore::postDispatch. Both hold the host only weakly, so a message sent after the host is gone
 * is dropped. A Callback fires at most once across all of its copies, because the copies share one
 * State with an atomic flag.
 */
#include "platform/script/Bridge.h"

#include <atomic>
#include <mutex>

#include "src/HostCore.h"

namespace platform::script {

namespace {
// Guards registry(). Registrations may arrive from any thread, and readers get a copy taken under
// this lock.
std::mutex gRegistryMutex;
std::vector<Registration>& registry() {
    // A function-local static is built on first call, so a registration made during another file's
    // static initialisation still finds the vector constructed.
    static std::vector<Registration> all;
    return all;
}
}  // namespace

void EventEmitter::operator()(const Dict& body) const {
    // An emitter without a tag sends nothing.
    if (!tag_) return;
    auto host = host_.lock();
    if (!host) return;
    // The message reaches the script runtime as {"type":"event","tag":…,"name":…,"body":…}.
    host->postDispatch(Value(Dict{{"type", "event"}, {"tag", tag_}, {"name", name_}, {"body", body}}).toJson());
}

// All copies of one Callback share this state, so the once-only flag covers every copy.
struct Callback::State {
    std::weak_ptr<HostCore> host;
    int id = 0;
    std::atomic<bool> used{false};
};

Callback::Callback(std::weak_ptr<HostCore> host, int id) : state_(std::make_shared<State>()) {
    state_->host = std::move(host);
    state_->id = id;
}

void Callback::operator()(const Array& response) const {
    // exchange returns the previous value, so only the first call across all copies goes on. A
    // default-made Callback has no state and does nothing. The flag is set even when the host is
    // already gone.
    if (!state_ || state_->used.exchange(true)) return;
    if (auto host = state_->host.lock())
        host->postDispatch(Value(Dict{{"type", "callback"}, {"id", state_->id}, {"args", response}}).toJson());
}

const char* propTypeName(PropType type) {
    switch (type) {
        case PropType::String:
            return "string";
        case PropType::Number:
            return "number";
        case PropType::Bool:
            return "bool";
        case PropType::Dictionary:
            return "dictionary";
        case PropType::Array:
            return "array";
        case PropType::EventCallback:
            return "event";
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::string ViewManager::viewName() const {
    // A non-empty module name wins. Otherwise a trailing "Manager" is stripped, so
    // "ImageViewManager" gives "ImageView". The size check leaves a bare "Manager" unchanged.
    if (auto m = moduleName(); !m.empty()) return m;
    std::string name = className();
    constexpr std::string_view suffix = "Manager";
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    return name;
}

void registerViewManager(ViewManagerFactory factory, bool mainQueueSetup) {
    std::lock_guard lock(gRegistryMutex);
    registry().push_back({std::move(factory), nullptr, mainQueueSetup});
}

void registerModule(ModuleFactory factory, bool mainQueueSetup) {
    std::lock_guard lock(gRegistryMutex);
    registry().push_back({nullptr, std::move(factory), mainQueueSetup});
}

std::vector<Registration> registrations() {
    std::lock_guard lock(gRegistryMutex);
    // Returns a copy, so callers can iterate without holding the lock.
    return registry();
}

}  // namespace platform::script
