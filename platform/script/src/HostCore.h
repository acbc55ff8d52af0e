#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <pthread.h>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/script/ScriptHost.h"

namespace platform::script {

class JsEngine;

// One thing the script asked of the native side, applied on the main thread in order.
struct ViewOp {
    enum class Kind { Create, Update, SetChildren, Drop, CallMethod } kind;
    int tag = 0;
    std::string name;  // view name or method name
    Value payload;     // properties, child tags or method arguments
};

struct ManagerEntry {
    std::shared_ptr<ViewManager> manager;
    std::map<std::string, PropertySpec, std::less<>> properties;
    std::map<std::string, ViewMethod, std::less<>> methods;
};

struct ModuleEntry {
    std::shared_ptr<Module> module;
    std::map<std::string, ModuleMethod, std::less<>> methods;
    foundation::DispatchQueue queue;
};

// The state the script thread, the main thread and native callers share.
class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    explicit HostCore(ScriptHost::Options options);
    ~HostCore();

    void start();  // main thread
    void stop();   // main thread; joins the script thread

    // ---- any thread
    void postEvaluate(std::string source, std::string file);
    void postDispatch(std::string json);  // a message for the script runtime
    void addTimer(int id, double ms);
    void report(ScriptError error);
    void console(const std::string& line);
    std::vector<ScriptError> errors() const;
    bool busy() const;

    // ---- script thread
    void queueOp(ViewOp op) { ops_.push_back(std::move(op)); }
    void callModule(const std::string& module, const std::string& method, const Array& args, int callbackId);
    std::string configJson() const;  // views with their typed properties and methods, modules

    // ---- main thread
    std::shared_ptr<ui::View> viewForTag(int tag) const;
    std::shared_ptr<ui::View> rootView() const { return options_.rootView; }

    static std::function<void(const std::string&)>& consoleSink();
    static std::mutex& consoleMutex();

private:
    struct Job {
        enum class Kind { Evaluate, Dispatch } kind;
        std::string a, b;
    };
    struct ViewRecord {
        std::shared_ptr<ui::View> view;
        const ManagerEntry* manager = nullptr;
        bool explicitFrame = false;
    };

    void run();
    void flushOps();
    void showFailure();
    void makeInstances(bool mainQueue);
    void applyOps(const std::vector<ViewOp>& ops);
    void apply(const ViewOp& op);
    void setProperties(ViewRecord& record, int tag, const Dict& props);
    bool setBaseProperty(ViewRecord& record, int tag, const std::string& key, const Value& value);
    void layoutDefaultFrames();

    ScriptHost::Options options_;
    ui::Size rootSize_;  // read by the script thread
    pthread_t thread_{};
    bool started_ = false;
    static constexpr std::size_t kScriptThreadStack = 8 * 1024 * 1024;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::multimap<foundation::Clock::time_point, int> timers_;
    bool stopping_ = false;
    bool working_ = false;
    bool bundleRan_ = false;
    std::vector<ScriptError> errors_;
    std::atomic<int> pendingBatches_{0};

    // Made before the script runs, read-only afterwards.
    std::map<std::string, ManagerEntry, std::less<>> managers_;
    std::map<std::string, ModuleEntry, std::less<>> modules_;

    foundation::ObserverRegistration keyObserver_;  // window keys for the script
    std::vector<ViewOp> ops_;          // script thread
    std::map<int, ViewRecord> views_;  // main thread
};

}  // namespace platform::script
