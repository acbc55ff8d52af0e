#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace platform::script {

using foundation::Array;
using foundation::Dict;
using foundation::Value;

class HostCore;

// Sends one event dictionary to the script's callback. Callable from any thread; empty
// (false) when the script set no callback, and then the event is dropped.
class EventEmitter {
public:
    EventEmitter() = default;
    EventEmitter(std::weak_ptr<HostCore> host, int tag, std::string name)
        : host_(std::move(host)), tag_(tag), name_(std::move(name)) {}
    explicit operator bool() const { return tag_ != 0; }
    void operator()(const Dict& body) const;

private:
    std::weak_ptr<HostCore> host_;
    int tag_ = 0;
    std::string name_;
};

// Answers one module call with one array; later calls are ignored. Callable from any thread.
class Callback {
public:
    Callback() = default;
    Callback(std::weak_ptr<HostCore> host, int id);
    explicit operator bool() const { return state_ != nullptr; }
    void operator()(const Array& response) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The types a script may give a view property.
enum class PropType { String, Number, Bool, Dictionary, Array, EventCallback };
const char* propTypeName(PropType type);

// One property a view declares: its name, type and what setting it does (main thread).
// The setter gets the value already checked against the type (numbers as doubles);
// event properties get an emitter instead.
struct PropertySpec {
    std::string name;
    PropType type = PropType::String;
    std::function<void(ui::View&, const Value&)> set;
    std::function<void(ui::View&, EventEmitter)> setEvent;
};

// A method the script may call on a mounted view (main thread).
struct ViewMethod {
    std::string name;
    std::function<void(ui::View&, const Array& args)> call;
};

// Makes views of one registered name for the script. The name is the module name, or the
// class name without its "Manager" suffix when the module name is empty.
class ViewManager {
public:
    virtual ~ViewManager() = default;
    virtual std::string className() const = 0;
    virtual std::string moduleName() const { return {}; }
    std::string viewName() const;
    // Runs on the main thread: a new view per mount, or the same one, as the manager likes.
    virtual std::shared_ptr<ui::View> view() = 0;
    virtual std::vector<PropertySpec> properties() const { return {}; }
    virtual std::vector<ViewMethod> methods() const { return {}; }
};

struct ModuleMethod {
    std::string name;
    std::function<void(const Array& args, Callback respond)> call;
};

// A native module the script calls by name; answers come through a callback.
class Module {
public:
    virtual ~Module() = default;
    virtual std::string moduleName() const = 0;
    virtual std::vector<ModuleMethod> methods() const = 0;
    // The queue its methods run on; none lets the host choose (a serial queue of its own).
    virtual std::optional<foundation::DispatchQueue> methodQueue() const { return std::nullopt; }
};

// Typed helpers for property tables: the setter receives the concrete view.
template <class V, class F>
PropertySpec property(std::string name, PropType type, F f) {
    PropertySpec p{std::move(name), type, {}, {}};
    p.set = [f](ui::View& v, const Value& value) {
        if (auto* concrete = dynamic_cast<V*>(&v)) f(*concrete, value);
    };
    return p;
}
template <class V, class F>
PropertySpec eventProperty(std::string name, F f) {
    PropertySpec p{std::move(name), PropType::EventCallback, {}, {}};
    p.setEvent = [f](ui::View& v, EventEmitter e) {
        if (auto* concrete = dynamic_cast<V*>(&v)) f(*concrete, std::move(e));
    };
    return p;
}

// Registration before launch. `mainQueueSetup`: the instance is made on the main thread;
// otherwise on the script thread as the host starts.
using ViewManagerFactory = std::function<std::shared_ptr<ViewManager>()>;
using ModuleFactory = std::function<std::shared_ptr<Module>()>;
void registerViewManager(ViewManagerFactory factory, bool mainQueueSetup);
void registerModule(ModuleFactory factory, bool mainQueueSetup);

struct Registration {
    ViewManagerFactory viewManager;
    ModuleFactory module;
    bool mainQueueSetup = false;
};
std::vector<Registration> registrations();

}  // namespace platform::script

// Registers a view manager or module class from its own file, before launch. A static library
// drops object files nothing refers to: link such a library whole (CMake's
// $<LINK_LIBRARY:WHOLE_ARCHIVE,...>) or refer to the class from the program.
#define SCRIPT_REGISTER_VIEW_MANAGER(Class, mainQueueSetup)                                                \
    static const bool scriptRegistered_##Class = [] {                                                      \
        ::platform::script::registerViewManager([] { return std::make_shared<Class>(); }, mainQueueSetup); \
        return true;                                                                                       \
    }()
#define SCRIPT_REGISTER_MODULE(Class, mainQueueSetup)                                                 \
    static const bool scriptRegistered_##Class = [] {                                                 \
        ::platform::script::registerModule([] { return std::make_shared<Class>(); }, mainQueueSetup); \
        return true;                                                                                  \
    }()
