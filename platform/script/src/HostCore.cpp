/*
 * Runs the script on a thread of its own and carries its requests over to the main thread. The
 * script thread owns a JsEngine and loops over a job queue of evaluations, runtime messages and
 * due timers, guarded by mutex_ and woken by cv_. After each job it moves the view operations the
 * script queued into one batch posted to the main queue. On the main thread applyOps creates,
 * updates, reparents and drops views by tag, and checks values against the types each manager
 * declares. It then sizes frameless views to their parents. Managers and modules come from every
 * registration: main-queue ones in the constructor, the rest on the script thread before the
 * bundle runs.
 */
#include "src/HostCore.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <pthread.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "src/BuiltInViews.h"
#include "src/JsEngine.h"
#include "src/LibraryImageView.h"
#include "src/StockViews.h"

namespace platform::script {

using foundation::DispatchQueue;

namespace {

// Integer, Float and Double all count as numbers here, and checked() turns each of them into a
// double.
bool isNumeric(const Value& v) {
    auto k = v.kind();
    return k == Value::Kind::Integer || k == Value::Kind::Float || k == Value::Kind::Double;
}

// Used in type-mismatch messages, as in "expects number, got a string".
const char* kindName(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None:
            return "null";
        case Value::Kind::Bool:
            return "a bool";
        case Value::Kind::Integer:
        case Value::Kind::Float:
        case Value::Kind::Double:
            return "a number";
        case Value::Kind::String:
            return "a string";
        case Value::Kind::Dict:
            return "a dictionary";
        case Value::Kind::Array:
            return "an array";
        default:
            return "another kind of value";
    }
}

// Checks a script value against a declared type; numbers come out as doubles.
std::optional<Value> checked(PropType type, const Value& v) {
    // Returns nullopt on a mismatch, and the caller reports it and skips the setter.
    switch (type) {
        case PropType::String:
            return v.isString() ? std::optional<Value>(v) : std::nullopt;
        case PropType::Number:
            // An integer 3 becomes the double 3.0, so setters can rely on number() whatever kind
            // the script sent.
            return isNumeric(v) ? std::optional<Value>(Value(*v.number())) : std::nullopt;
        case PropType::Bool:
            return v.kind() == Value::Kind::Bool ? std::optional<Value>(v) : std::nullopt;
        case PropType::Dictionary:
            return v.isDict() ? std::optional<Value>(v) : std::nullopt;
        case PropType::Array:
            return v.isArray() ? std::optional<Value>(v) : std::nullopt;
        case PropType::EventCallback:
            // An event property takes a bool from the script: true attaches an emitter and false
            // removes it.
            return v.kind() == Value::Kind::Bool ? std::optional<Value>(v) : std::nullopt;
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

// Properties every view takes, whatever its manager declares.
const std::vector<std::pair<const char*, PropType>>& baseProperties() {
    // configJson lists these for every view, and setProperties falls back to setBaseProperty for
    // any key the manager does not declare. A manager that declares the same key takes precedence
    // in both places.
    static const std::vector<std::pair<const char*, PropType>> props = {
        {"frame", PropType::Array},         {"backgroundColor", PropType::String},
        {"alpha", PropType::Number},        {"hidden", PropType::Bool},
        {"clipsToBounds", PropType::Bool},  {"userInteractionEnabled", PropType::Bool},
        {"onTap", PropType::EventCallback},
        // What a stack reads when it lays the view out.
        {"flex", PropType::Number},         {"width", PropType::Number},
        {"height", PropType::Number},
    };
    return props;
}

}  // namespace

std::optional<ui::Color> parseColor(const Value& v) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (const std::string* s = v.string()) {
        if (s->empty() || (*s)[0] != '#') return std::nullopt;
        std::string d = s->substr(1);
        // Short form is doubled digit by digit, so "#f80" becomes "ff8800".
        if (d.size() == 3) d = {d[0], d[0], d[1], d[1], d[2], d[2]};
        // Six digits get an opaque alpha appended.
        if (d.size() == 6) d += "ff";
        // Any other length fails, such as four, five or seven digits.
        if (d.size() != 8) return std::nullopt;
        double c[4];
        for (int i = 0; i < 4; ++i) {
            int hi = hex(d[2 * i]), lo = hex(d[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // Each byte maps to 0…1, so "80" gives 128 / 255 ≈ 0.502.
            c[i] = (hi * 16 + lo) / 255.0;
        }
        return ui::Color{c[0], c[1], c[2], c[3]};
    }
    // The array form defaults alpha to 1. Its numbers are taken as they are, without clamping. Any
    // non-number element rejects the whole colour.
    if (auto a = v.array(); a && (a->size() == 3 || a->size() == 4)) {
        double c[4] = {0, 0, 0, 1};
        for (std::size_t i = 0; i < a->size(); ++i) {
            auto n = (*a)[i].number();
            if (!n) return std::nullopt;
            c[i] = *n;
        }
        return ui::Color{c[0], c[1], c[2], c[3]};
    }
    return std::nullopt;
}

std::function<void(const std::string&)>& HostCore::consoleSink() {
    // Empty until someone assigns it, and console() then writes to stderr instead.
    static std::function<void(const std::string&)> sink;
    return sink;
}

std::mutex& HostCore::consoleMutex() {
    // Serialises console output and guards the sink while it runs.
    static std::mutex m;
    return m;
}

std::string ScriptError::text() const {
    // With no file the message stands alone. Otherwise it reads "file:line:column: message".
    if (file.empty()) return message;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

HostCore::HostCore(ScriptHost::Options options) : options_(std::move(options)) {
    // The root size is read here on the main thread, so the script thread can send it without
    // touching the view.
    if (options_.rootView) rootSize_ = options_.rootView->bounds().size();
    // Only main-queue registrations are built here. run() builds the rest on the script thread.
    makeInstances(true);
}

// stop() joins the script thread, so no job runs after destruction begins.
HostCore::~HostCore() { stop(); }

// Built-in managers come first, then stock ones, then app registrations. A later entry with the
// same view or module name replaces an earlier one, and the script-thread pass runs after this
// one.
void HostCore::makeInstances(bool mainQueue) {
    auto all = builtInRegistrations();
    for (auto& r : stockRegistrations()) all.push_back(r);
    for (auto& r : registrations()) all.push_back(r);
    for (auto& r : all) {
        // Each registration is built in exactly one of the two passes.
        if (r.mainQueueSetup != mainQueue) continue;
        if (r.viewManager) {
            auto m = r.viewManager();
            // A factory that returns null is skipped without a report.
            if (!m) continue;
            ManagerEntry e{m, {}, {}};
            for (auto& p : m->properties()) e.properties[p.name] = p;
            for (auto& f : m->methods()) e.methods[f.name] = f;
            // The two passes run on different threads, so each insert takes mutex_.
            std::lock_guard lock(mutex_);
            managers_[m->viewName()] = std::move(e);
        } else if (r.module) {
            auto m = r.module();
            if (!m) continue;
            const auto name = m->moduleName();
            // A module without its own queue gets a serial queue named after it, so its calls run
            // one at a time in order.
            ModuleEntry e{m, {}, m->methodQueue().value_or(DispatchQueue::serial("script.module." + name))};
            for (auto& f : m->methods()) e.methods[f.name] = f;
            std::lock_guard lock(mutex_);
            modules_.insert_or_assign(name, std::move(e));
        }
    }
}

void HostCore::start() {
    // Keys the desktop window passes on reach the script as messages of their own.
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Dropped in stop(), so no key messages arrive once shutdown begins.
    keyObserver_ = foundation::ObserverRegistration(
        center, center.addObserver(ui::kKeyPressNotification, [weak = weak_from_this()](const auto& n) {
            // The observer holds the core weakly, so a key press after destruction posts nothing.
            auto self = weak.lock();
            const Value key = n.userInfo.get("key");
            if (self && key.isString()) self->postDispatch(Value(Dict{{"type", "key"}, {"key", key}}).toJson());
        }));
    // The engine's stack quota needs a known stack size, whatever the process limit says.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kScriptThreadStack);
    auto entry = [](void* self) -> void* {
        // The thread's whole life is run(), which owns the engine.
        static_cast<HostCore*>(self)->run();
        return nullptr;
    };
    // started_ is true only if the thread exists, so stop() joins only in that case.
    started_ = pthread_create(&thread_, &attr, entry, this) == 0;
    pthread_attr_destroy(&attr);
    if (!started_) {
        report({"the script thread could not be started", "", 0, 0});
        std::lock_guard lock(mutex_);
        // With no thread to set it, bundleRan_ is set here so busy() can become false.
        bundleRan_ = true;
    }
}

void HostCore::stop() {
    keyObserver_.reset();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so run() sees it when the notify wakes it.
        stopping_ = true;
    }
    cv_.notify_all();
    // run() returns at its next check of stopping_. A job already running finishes, and any job
    // still queued is discarded.
    if (started_) {
        pthread_join(thread_, nullptr);
        started_ = false;
    }
}

void HostCore::postEvaluate(std::string source, std::string file) {
    {
        std::lock_guard lock(mutex_);
        // The job's first field holds the source and the second the file name.
        jobs_.push_back({Job::Kind::Evaluate, std::move(source), std::move(file)});
    }
    cv_.notify_all();
}

void HostCore::postDispatch(std::string json) {
    {
        std::lock_guard lock(mutex_);
        // The second field is unused for a dispatch.
        jobs_.push_back({Job::Kind::Dispatch, std::move(json), {}});
    }
    cv_.notify_all();
}

void HostCore::addTimer(int id, double ms) {
    // Negative delays clamp to 0, so -5 ms fires on the next loop pass. A NaN delay also yields 0
    // through std::max.
    auto delay = std::chrono::duration_cast<foundation::Clock::duration>(
        std::chrono::duration<double, std::milli>(std::max(0.0, ms)));
    {
        std::lock_guard lock(mutex_);
        // A multimap keeps timers ordered by deadline, and timers with equal deadlines stay in
        // insertion order.
        timers_.emplace(foundation::Clock::now() + delay, id);
    }
    cv_.notify_all();
}

void HostCore::console(const std::string& line) {
    std::lock_guard lock(consoleMutex());
    // The lock is held while the sink runs, so a sink must not call console() itself.
    if (consoleSink())
        consoleSink()(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void HostCore::report(ScriptError error) {
    // The text is built before the error is moved into errors_.
    const std::string text = "script error: " + error.text();
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(std::move(error));
    }
    // The error goes to the debug log and to the console, and errors_ keeps it for errors().
    foundation::dlog(text);
    console(text);
}

std::vector<ScriptError> HostCore::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool HostCore::busy() const {
    std::lock_guard lock(mutex_);
    // True while the bundle has not run, a job is executing, jobs are queued, batches await the
    // main thread, or image loads are pending. Timers that are not yet due do not count.
    return !bundleRan_ || working_ || !jobs_.empty() || pendingBatches_.load() > 0 ||
           LibraryImageView::loadsInFlight() > 0;
}

void HostCore::run() {
    // The engine is made on this thread, which is the only one that uses it.
    JsEngine engine(*this);
    // Script-thread registrations are made before the bundle runs, so configJson already lists
    // them all.
    makeInstances(false);
    const auto& bundle = options_.bundle;
    bool started = false;
    if (!bundle) {
        report({"no script bundle: the host's delegate gave no bundle location, so module \"" + options_.moduleName +
                    "\" was not started",
                "", 0, 0});
    } else if (auto bytes = foundation::readFile(*bundle); !bytes) {
        report({"cannot read the script bundle at " + bundle->string() + ", so module \"" + options_.moduleName +
                    "\" was not started",
                "", 0, 0});
    } else if (engine.ok()) {
        // The bundle is evaluated first so it can define the runtime's dispatch function. The
        // "run" message then starts the named module.
        engine.evaluate(std::string(bytes->begin(), bytes->end()), bundle->filename().string());
        Dict run{{"type", "run"},
                 {"module", options_.moduleName},
                 {"rootTag", ScriptHost::kRootTag},
                 {"rootSize", Array{rootSize_.width, rootSize_.height}}};
        // Absent options become null rather than missing keys.
        run.set("props", options_.initialProperties ? Value(*options_.initialProperties) : Value());
        run.set("launchOptions", options_.launchOptions ? Value(*options_.launchOptions) : Value());
        engine.dispatch(Value(run).toJson());
        started = true;
    }
    if (!started) showFailure();
    // flushOps bumps pendingBatches_ before bundleRan_ becomes true, so busy() never sees a gap
    // where everything looks idle.
    flushOps();
    {
        std::lock_guard lock(mutex_);
        bundleRan_ = true;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = foundation::Clock::now();
        std::optional<Job> job;
        // Posted jobs come before due timers, so a timer fires only when the queue is empty.
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first <= now) {
            job =
                Job{Job::Kind::Dispatch, Value(Dict{{"type", "timer"}, {"id", timers_.begin()->second}}).toJson(), {}};
            timers_.erase(timers_.begin());
        }
        if (!job) {
            if (stopping_) return;
            // With no timers the thread waits for a notify. Otherwise it waits until the earliest
            // deadline. A spurious wake just loops again.
            if (timers_.empty())
                cv_.wait(lock);
            else
                cv_.wait_until(lock, timers_.begin()->first);
            continue;
        }
        // A job taken while stopping is dropped unrun.
        if (stopping_) return;
        // working_ keeps busy() true through the unlocked stretch, when jobs_ may already be
        // empty.
        working_ = true;
        lock.unlock();
        if (job->kind == Job::Kind::Evaluate)
            engine.evaluate(job->a, job->b);
        else
            engine.dispatch(job->a);
        // Ops are flushed before working_ clears, which again keeps busy() continuous.
        flushOps();
        lock.lock();
        working_ = false;
    }
}

void HostCore::showFailure() {
    // A dark red screen, so a snapshot or window shows at once that the script did not start.
    if (!options_.rootView) return;
    // Counted before posting, so busy() stays true until the colour is actually applied.
    ++pendingBatches_;
    // shared_from_this keeps the core alive until the block runs, so HostCore must be owned by a
    // shared_ptr.
    DispatchQueue::main().async([self = shared_from_this()] {
        self->options_.rootView->setBackgroundColor(ui::Color{0.45, 0.05, 0.05, 1});
        --self->pendingBatches_;
    });
}

void HostCore::flushOps() {
    // An empty batch posts nothing to the main queue.
    if (ops_.empty()) return;
    auto ops = std::move(ops_);
    // A moved-from vector has unspecified contents, so it is cleared before reuse. ops_ is touched
    // only on the script thread, so no lock is taken.
    ops_.clear();
    ++pendingBatches_;
    DispatchQueue::main().async([self = shared_from_this(), ops = std::move(ops)] {
        self->applyOps(ops);
        --self->pendingBatches_;
    });
}

// Produces {"views":{name:{"props":{key:type},"methods":[…]}},"modules":{name:[…]}}. Declared
// properties are set after the base ones, so a declared type overrides the base type.
std::string HostCore::configJson() const {
    Dict views, modules;
    std::lock_guard lock(mutex_);
    for (const auto& [name, entry] : managers_) {
        Dict props;
        for (const auto& [key, type] : baseProperties()) props.set(key, propTypeName(type));
        for (const auto& [key, declared] : entry.properties) props.set(key, propTypeName(declared.type));
        Array methods;
        for (const auto& [key, m] : entry.methods) methods.append(key);
        views.set(name, Dict{{"props", props}, {"methods", methods}});
    }
    for (const auto& [name, entry] : modules_) {
        Array methods;
        for (const auto& [key, m] : entry.methods) methods.append(key);
        modules.set(name, methods);
    }
    return Value(Dict{{"views", views}, {"modules", modules}}).toJson();
}

void HostCore::callModule(const std::string& module, const std::string& method, const Array& args, int callbackId) {
    const ModuleEntry* entry = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = modules_.find(module);
        if (it != modules_.end()) entry = &it->second;
    }
    // A missing module or method is reported, nothing is called, and the script's callback never
    // fires.
    if (!entry) return report({"no native module \"" + module + "\"", "", 0, 0});
    auto m = entry->methods.find(method);
    if (m == entry->methods.end())
        return report({"native module \"" + module + "\" has no method \"" + method + "\"", "", 0, 0});
    // Only ids above 0 get a live Callback. Any other id gives an empty one, and calling it does
    // nothing.
    Callback respond = callbackId > 0 ? Callback(weak_from_this(), callbackId) : Callback();
    // The call runs on the module's queue, not on the script thread, with the arguments and
    // callback captured by value.
    entry->queue.async([call = m->second.call, args, respond] { call(args, respond); });
}

// ---- main thread

std::shared_ptr<ui::View> HostCore::viewForTag(int tag) const {
    // The root tag maps to the host's root view, which has no entry in views_.
    if (tag == ScriptHost::kRootTag) return options_.rootView;
    auto it = views_.find(tag);
    return it == views_.end() ? nullptr : it->second.view;
}

void HostCore::applyOps(const std::vector<ViewOp>& ops) {
    for (const auto& op : ops) apply(op);
    // Default frames are computed once per batch, after every op in it.
    layoutDefaultFrames();
}

void HostCore::apply(const ViewOp& op) {
    switch (op.kind) {
        case ViewOp::Kind::Create: {
            auto it = managers_.find(op.name);
            // An unknown view name is reported, and no record is made for the tag.
            if (it == managers_.end()) return report({"no native view named \"" + op.name + "\"", "", 0, 0});
            auto view = it->second.manager->view();
            if (!view) return report({"the manager of \"" + op.name + "\" made no view", "", 0, 0});
            // A tag that already has a record gets the new view in its place.
            auto& record = views_[op.tag];
            // explicitFrame stays false until a "frame" property with four numbers arrives.
            record = {view, &it->second, false};
            // A payload that is not a dictionary leaves the new view with default properties.
            if (auto props = op.payload.dict()) setProperties(record, op.tag, *props);
            return;
        }
        case ViewOp::Kind::Update: {
            auto it = views_.find(op.tag);
            // Ops for unknown tags, such as an already dropped one, are ignored without a report.
            if (it == views_.end()) return;
            if (auto props = op.payload.dict()) setProperties(it->second, op.tag, *props);
            return;
        }
        case ViewOp::Kind::SetChildren: {
            auto parent = viewForTag(op.tag);
            if (!parent) return;
            // Views the script placed here before go; the view's own subviews stay.
            for (auto& [tag, record] : views_)
                if (record.view->superview() == parent.get()) record.view->removeFromSuperview();
            // Children are added in payload order, so [5, 3] puts 3 above 5. The check against
            // parent keeps a view from being added to itself.
            if (auto children = op.payload.array())
                for (const auto& c : children->items()) {
                    auto child = viewForTag(static_cast<int>(c.integer().value_or(0)));
                    if (child && child != parent) parent->addSubview(child);
                }
            return;
        }
        case ViewOp::Kind::Drop: {
            auto it = views_.find(op.tag);
            if (it == views_.end()) return;
            // The view leaves its superview before its record goes. Records of its children are
            // not removed here.
            it->second.view->removeFromSuperview();
            views_.erase(it);
            return;
        }
        case ViewOp::Kind::CallMethod: {
            auto it = views_.find(op.tag);
            if (it == views_.end()) return;
            auto m = it->second.manager->methods.find(op.name);
            if (m == it->second.manager->methods.end())
                return report(
                    {"view \"" + it->second.manager->manager->viewName() + "\" has no method \"" + op.name + "\"", "",
                     0, 0});
            // A payload that is not an array calls the method with no arguments.
            m->second.call(*it->second.view, op.payload.array().value_or(Array()));
            return;
        }
    }
}

void HostCore::setProperties(ViewRecord& record, int tag, const Dict& props) {
    // Each key is looked up among the manager's declared properties first, then among the base
    // ones. A key found in neither is reported.
    const std::string viewName = record.manager->manager->viewName();
    for (const auto& [key, value] : props.entries()) {
        auto declared = record.manager->properties.find(key);
        if (declared == record.manager->properties.end()) {
            if (!setBaseProperty(record, tag, key, value))
                report({"view \"" + viewName + "\" has no property \"" + key + "\"", "", 0, 0});
            continue;
        }
        // Null on a declared property skips the setter, so the view keeps its current value. Base
        // properties handle null themselves.
        if (value.isNone()) continue;
        auto v = checked(declared->second.type, value);
        if (!v) {
            report({"property \"" + key + "\" of " + viewName + " expects " + propTypeName(declared->second.type) +
                        ", got " + kindName(value),
                    "", 0, 0});
            continue;
        }
        // true gives an emitter bound to this tag and key. false gives an empty one that sends
        // nothing.
        if (declared->second.type == PropType::EventCallback) {
            if (declared->second.setEvent)
                declared->second.setEvent(
                    *record.view, *v == Value(true) ? EventEmitter(weak_from_this(), tag, key) : EventEmitter());
        } else if (declared->second.set) {
            declared->second.set(*record.view, *v);
        }
    }
}

bool HostCore::setBaseProperty(ViewRecord& record, int tag, const std::string& key, const Value& value) {
    auto& view = *record.view;
    if (key == "frame") {
        auto a = value.array();
        // Anything other than four elements, null included, clears explicitFrame without touching
        // the frame, so layoutDefaultFrames sizes the view again.
        if (!a || a->size() != 4) {
            record.explicitFrame = false;
            return true;
        }
        double f[4];
        // Non-number components become 0, so [10, "x", 100, 50] gives x 10 and y 0.
        for (int i = 0; i < 4; ++i) f[i] = (*a)[i].number().value_or(0);
        view.setFrame({f[0], f[1], f[2], f[3]});
        record.explicitFrame = true;
    } else if (key == "backgroundColor") {
        // Null clears the colour, and so does a string parseColor cannot read.
        view.setBackgroundColor(value.isNone() ? std::nullopt : parseColor(value));
    } else if (key == "alpha") {
        // A value that is not a number, null included, restores full opacity.
        view.setAlpha(value.number().value_or(1));
    } else if (key == "hidden") {
        // Only true hides the view. Any other value shows it.
        view.setHidden(value == Value(true));
    } else if (key == "clipsToBounds") {
        view.setClipsToBounds(value == Value(true));
    } else if (key == "userInteractionEnabled") {
        // Only an explicit false disables interaction.
        view.setUserInteractionEnabled(value != Value(false));
    } else if (key == "flex" || key == "width" || key == "height") {
        auto hints = view.layoutHints();
        const auto n = value.number();
        // -1, NaN or a string is reported and leaves the hint unchanged. Null resets flex to 0 and
        // width or height to none.
        const bool usable = n && std::isfinite(*n) && *n >= 0;
        if (!value.isNone() && !usable) {
            report({"property \"" + key + "\" takes a number of zero or more, got " + value.toJson(), "", 0, 0});
            return true;
        }
        if (key == "flex")
            hints.flex = usable ? *n : 0;
        else
            (key == "width" ? hints.width : hints.height) = usable ? std::optional<double>(*n) : std::nullopt;
        view.setLayoutHints(hints);
    } else if (key == "onTap") {
        // The loop walks a copy of the list because it removes recognisers while iterating. Every
        // tap recogniser goes, and one is added back only for true, so repeated sets never stack.
        for (auto& r : std::vector(view.gestureRecognizers()))
            if (dynamic_cast<ui::TapGestureRecognizer*>(r.get())) view.removeGestureRecognizer(*r);
        if (value == Value(true)) {
            EventEmitter emit(weak_from_this(), tag, "onTap");
            view.addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([emit](ui::GestureRecognizer& g) {
                // The event body carries the tap location as x and y.
                emit(Dict{{"x", g.location().x}, {"y", g.location().y}});
            }));
        }
    } else {
        return false;
    }
    return true;
}

void HostCore::layoutDefaultFrames() {
    // A view the script gave no frame fills its parent, unless the parent lays its subviews out
    // (a stack); parents first, so sizes flow down.
    std::map<const ui::View*, bool> fills;
    // Only script-made views are in the map. Other subviews are walked but never resized.
    for (const auto& [tag, record] : views_) fills[record.view.get()] = !record.explicitFrame;
    std::function<void(ui::View&)> walk = [&](ui::View& parent) {
        const auto b = parent.bounds();
        for (const auto& child : parent.subviews()) {
            auto it = fills.find(child.get());
            // The frame is set only when it differs, avoiding redundant setFrame calls on every
            // batch.
            if (it != fills.end() && it->second && !parent.sizesSubviews() &&
                child->frame() != ui::Rect{0, 0, b.width, b.height})
                child->setFrame({0, 0, b.width, b.height});
            // Recursing after the child is sized lets its own children fill the new bounds.
            walk(*child);
        }
    };
    if (options_.rootView) {
        walk(*options_.rootView);
        // Layout runs once after all frames are set, so stacks can place their frameless children.
        options_.rootView->layoutIfNeeded();
    }
}

}  // namespace platform::script
