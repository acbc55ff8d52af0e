/*
 * Tests the script host end to end by writing a bundle (the runtime file, a newline, then app
 * code) into a per-process temp directory, starting a ScriptHost on it over a root view, and
 * pumping the main run loop until the host is no longer busy. ProbeViewManager, ProbeModule and
 * MainSetupModule are registered by macro and record what reaches them into the globals gLastProbe
 * and gProbe, which the tests inspect afterwards. Script errors are read back through
 * host->errors() and a console sink the fixture installs. Each test calls start first and may then
 * call run to evaluate more code against the mounted app.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptHost.h"

namespace platform::script {
namespace {

using namespace std::chrono_literals;
using foundation::isMainThread;
using foundation::RunLoop;

// A view that records what the script sets and where.
class ProbeView : public ui::View {
public:
    // Each accepted property appends its key and value in call order; tests index it by position,
    // so a refused value must not append.
    std::vector<std::pair<std::string, Value>> sets;
    // Starts true and becomes false for good once any setter runs off the main thread.
    bool allOnMain = true;
    // Stays empty until the script assigns an onChange handler; one test checks it is false before
    // that.
    EventEmitter onChange;
    // One entry per call of the exported "ping" method, holding that call's arguments.
    std::vector<Array> pings;
    void record(const std::string& key, const Value& v) {
        allOnMain = allOnMain && isMainThread();
        sets.emplace_back(key, v);
    }
};

// The view most recently made by ProbeViewManager::view; SetUp resets it so a test can tell
// whether its own script made a probe.
std::shared_ptr<ProbeView> gLastProbe;

class ProbeViewManager : public ViewManager {
public:
    std::string className() const override { return "ProbeViewManager"; }
    // Each creation replaces gLastProbe, so when a script makes several probes only the newest is
    // reachable.
    std::shared_ptr<ui::View> view() override { return gLastProbe = std::make_shared<ProbeView>(); }
    std::vector<PropertySpec> properties() const override {
        // Builds a property of the given type whose setter records into the view; the key is
        // captured by value as a std::string.
        auto rec = [](const char* key, PropType type) {
            return property<ProbeView>(
                key, type, [key = std::string(key)](ProbeView& v, const Value& value) { v.record(key, value); });
        };
        return {rec("title", PropType::String),
                rec("level", PropType::Number),
                rec("on", PropType::Bool),
                rec("settings", PropType::Dictionary),
                rec("items", PropType::Array),
                eventProperty<ProbeView>("onChange", [](ProbeView& v, EventEmitter e) { v.onChange = std::move(e); })};
    }
    std::vector<ViewMethod> methods() const override {
        // The cast is unchecked and depends on "ping" only being called on views this manager
        // made.
        return {{"ping", [](ui::View& v, const Array& args) { static_cast<ProbeView&>(v).pings.push_back(args); }}};
    }
};

// A module that records calls and echoes its arguments back.
struct ProbeState {
    // Guards received, which the "record" method fills on the module's thread while the test
    // thread reads it.
    std::mutex mutex;
    std::vector<Dict> received;
    // Filled by the constructors so a test can compare the constructing thread with its own.
    std::thread::id constructedOn, mainSetupConstructedOn;
    // Atomic because "echo" writes it off the main thread and the test thread reads it.
    std::atomic<bool> echoedOnMain{false};
};
ProbeState gProbe;

class ProbeModule : public Module {
public:
    ProbeModule() { gProbe.constructedOn = std::this_thread::get_id(); }
    std::string moduleName() const override { return "Probe"; }
    std::vector<ModuleMethod> methods() const override {
        return {
            {"record",
             [](const Array& args, Callback) {
                 std::lock_guard lock(gProbe.mutex);
                 // A call with no arguments, or whose first argument is not a dictionary, records
                 // an empty Dict.
                 gProbe.received.push_back(args.size() ? args[0].dict().value_or(Dict()) : Dict());
             }},
            {"echo",
             [](const Array& args, Callback respond) {
                 gProbe.echoedOnMain = isMainThread();
                 Array answer = args.copy();
                 answer.append("ok");
                 respond(answer);
                 // The test expects only the first respond to reach the script; this second one
                 // checks that.
                 respond(Array{"again"});  // a callback answers once
             }},
        };
    }
};

class MainSetupModule : public Module {
public:
    MainSetupModule() { gProbe.mainSetupConstructedOn = std::this_thread::get_id(); }
    std::string moduleName() const override { return "MainSetup"; }
    std::vector<ModuleMethod> methods() const override { return {}; }
};

// The boolean argument is what AModuleAnswers... checks: the module registered with true is
// constructed on the test's thread, the one with false on another.
SCRIPT_REGISTER_VIEW_MANAGER(ProbeViewManager, true);
SCRIPT_REGISTER_MODULE(ProbeModule, false);
SCRIPT_REGISTER_MODULE(MainSetupModule, true);
// SetUp asserts this, which also makes each test refer to all three registration flags.
const bool registered =
    scriptRegistered_ProbeViewManager && scriptRegistered_ProbeModule && scriptRegistered_MainSetupModule;

std::string readText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered);
        // The process id keeps test processes running at the same time out of each other's
        // directories.
        dir = std::filesystem::temp_directory_path() / ("orvo-script-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        root = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 200});
        // The sink is set on ScriptHost itself rather than on one host and captures this, so
        // TearDown clears it before the fixture goes away.
        ScriptHost::setConsoleSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
        gLastProbe.reset();
    }
    void TearDown() override {
        // The host goes first, so it no longer runs while the sink is cleared and the bundle
        // directory removed.
        host.reset();
        ScriptHost::setConsoleSink(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Starts a host on the runtime plus `app`, and waits until it has settled.
    void start(const std::string& app, std::optional<std::filesystem::path> bundle = {}) {
        if (!bundle) {
            bundle = dir / "test.jsbundle";
            std::ofstream(*bundle) << readText(ORVO_SCRIPT_RUNTIME) << "\n" << app;
        }
        const std::string runtime = readText(ORVO_SCRIPT_RUNTIME);
        runtimeLines = 1 + static_cast<int>(std::count(runtime.begin(), runtime.end(), '\n'));
        // "Test" is the component name every app here registers with
        // AppRegistry.registerComponent.
        host = std::make_unique<ScriptHost>(ScriptHost::Options{bundle, "Test", std::nullopt, std::nullopt, root});
        settle();
    }
    // Runs more script once the app has mounted.
    void run(const std::string& code) {
        host->evaluate(code, "later.js");
        settle();
    }
    void settle() {
        // A failed ASSERT in a helper returns only from the helper, so the calling test carries on
        // and its later checks fail too.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->busy(); }, 10s));
    }
    // Returns whether `p` became true within ten seconds, for things the test waits on itself,
    // such as events sent from other threads.
    bool runUntil(const std::function<bool()>& p) { return RunLoop::main().runUntil(p, 10s); }

    std::filesystem::path dir;
    std::shared_ptr<ui::View> root;
    std::unique_ptr<ScriptHost> host;
    std::mutex consoleMutex;
    std::vector<std::string> console;
    int runtimeLines = 0;
};

// The probe is kept on globalThis so code evaluated later can reach it; the red View wraps it and
// is what gets mounted into root.
const char* kMountProbe = R"JS(
Orvo.AppRegistry.registerComponent('Test', (props, root) => {
  globalThis.probe = Orvo.createView('ProbeView', {});
  return Orvo.createView('View', { backgroundColor: '#ff0000' }, [globalThis.probe]);
});
)JS";

TEST_F(Host, PropertiesFromTheScriptReachTheViewOnTheMainThreadWithTheirTypes) {
    start(std::string(kMountProbe) + R"JS(
globalThis.setAll = () => probe.update({ title: 'Portra', level: 3, on: true, settings: { grain: 0.5 }, items: [1, 'a'] });
)JS");
    ASSERT_TRUE(gLastProbe);
    // Mounted full screen inside the root.
    ASSERT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(root->subviews()[0]->frame(), root->bounds());
    EXPECT_EQ(gLastProbe->frame(), root->bounds());

    // The title 7 and on 'yes' have the wrong types; each is refused and reported, so only
    // setAll's five values are recorded.
    run("setAll(); probe.update({ title: 7, on: 'yes' });");
    const auto& s = gLastProbe->sets;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_TRUE(gLastProbe->allOnMain);
    EXPECT_EQ(s[0], (std::pair<std::string, Value>{"title", "Portra"}));
    EXPECT_EQ(s[1].second.kind(), Value::Kind::Double);  // numbers arrive as doubles
    EXPECT_EQ(s[1].second, Value(3.0));
    EXPECT_EQ(s[2].second, Value(true));
    EXPECT_EQ(s[3].second, Value(Dict{{"grain", 0.5}}));
    EXPECT_EQ(s[4].second, Value(Array{1, "a"}));
    // The wrongly typed ones were refused, each named.
    auto errors = host->errors();
    // One error per refused value, in the order they were sent.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].message.find("\"title\" of ProbeView expects string, got a number"), std::string::npos)
        << errors[0].message;
    EXPECT_NE(errors[1].message.find("\"on\""), std::string::npos);
}

TEST_F(Host, AnEventFromABackgroundThreadReachesTheCallbackOnce) {
    start(kMountProbe);
    run("probe.update({ onChange: (e) => Orvo.NativeModules.Probe.record(e.nativeEvent) });");
    ASSERT_TRUE(gLastProbe && gLastProbe->onChange);
    {
        std::lock_guard lock(gProbe.mutex);
        // gProbe lives across tests, so records left by an earlier test are cleared before
        // counting.
        gProbe.received.clear();
    }
    EventEmitter emit = gLastProbe->onChange;
    // The emitter is copied and fired on a separate thread that is joined before the loop is
    // pumped, so the record only appears after runUntil runs the main loop.
    std::thread([emit] { emit(Dict{{"status", "ok"}}); }).join();
    ASSERT_TRUE(runUntil([] {
        std::lock_guard lock(gProbe.mutex);
        return !gProbe.received.empty();
    }));
    // A never-true predicate pumps the loop for a further 100 ms so a duplicate delivery would
    // arrive before the count is checked.
    RunLoop::main().runUntil([] { return false; }, 100ms);
    std::lock_guard lock(gProbe.mutex);
    ASSERT_EQ(gProbe.received.size(), 1u);
    EXPECT_EQ(gProbe.received[0], (Dict{{"status", "ok"}}));
}

TEST_F(Host, AnEventWithoutACallbackIsDropped) {
    start(kMountProbe);
    ASSERT_TRUE(gLastProbe);
    EXPECT_FALSE(gLastProbe->onChange);
    gLastProbe->onChange(Dict{{"x", 1}});  // harmless
    settle();
    EXPECT_TRUE(host->errors().empty());
}

TEST_F(Host, AModuleAnswersThroughACallbackTakingOneArrayOffTheMainThread) {
    start(kMountProbe);
    // respond passes one Array, and the script callback gets its elements as separate arguments,
    // which the rest parameter gathers back: answer becomes [1, 'two', 'ok'].
    run("Orvo.NativeModules.Probe.echo(1, 'two', (...answer) => probe.update({ items: answer }));");
    ASSERT_TRUE(gLastProbe);
    ASSERT_TRUE(runUntil([&] { return !gLastProbe->sets.empty(); }));
    // Gives the second respond in "echo" time to arrive before the count is checked.
    RunLoop::main().runUntil([] { return false; }, 100ms);
    ASSERT_EQ(gLastProbe->sets.size(), 1u);  // the second answer was ignored
    EXPECT_EQ(gLastProbe->sets[0].second, Value(Array{1, "two", "ok"}));
    EXPECT_FALSE(gProbe.echoedOnMain);
    EXPECT_EQ(gProbe.mainSetupConstructedOn, std::this_thread::get_id());
    EXPECT_NE(gProbe.constructedOn, std::this_thread::get_id());
}

TEST_F(Host, ExportedViewMethodsRunOnTheView) {
    start(kMountProbe);
    // The arguments after the method name reach the view as one Array, here [7, 'x'].
    run("probe.call('ping', 7, 'x');");
    ASSERT_TRUE(gLastProbe);
    ASSERT_EQ(gLastProbe->pings.size(), 1u);
    EXPECT_EQ(gLastProbe->pings[0], (Array{7, "x"}));
}

TEST_F(Host, AScriptExceptionIsReportedWithFileAndLineAndTheHostGoesOn) {
    start(std::string(kMountProbe) + "\nthrow new Error('boom');\n");
    auto errors = host->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].file, "test.jsbundle");
    // The runtime, a blank line, then the app: the throw is the app's seventh line.
    const int throwLine = runtimeLines + 7;
    EXPECT_EQ(errors[0].line, throwLine);
    EXPECT_NE(errors[0].message.find("boom"), std::string::npos);
    {
        std::lock_guard lock(consoleMutex);
        ASSERT_FALSE(console.empty());
        EXPECT_NE(console.back().find("test.jsbundle:" + std::to_string(throwLine)), std::string::npos)
            << console.back();
    }
    // An exception inside an event handler is reported too, and the host still serves.
    host->evaluate("probe.update({ onChange: () => { null.x; } });", "handler.js");
    settle();
    // The error comes from the event's delivery, so the test waits for it rather than calling
    // settle.
    gLastProbe->onChange(Dict{});
    ASSERT_TRUE(runUntil([&] { return host->errors().size() == 2; }));
    EXPECT_EQ(host->errors()[1].file, "handler.js");
    EXPECT_EQ(host->errors()[1].line, 1);
    // Runaway recursion is an error of the script, not a crash.
    host->evaluate("function deep() { return deep() + 1; }\ndeep();", "deep.js");
    settle();
    ASSERT_EQ(host->errors().size(), 3u);
    EXPECT_EQ(host->errors()[2].file, "deep.js");
    EXPECT_NE(host->errors()[2].message.find("recursion"), std::string::npos) << host->errors()[2].message;
    // After three script errors the same host still applies a property update.
    host->evaluate("probe.update({ title: 'still here' });", "after.js");
    settle();
    ASSERT_FALSE(gLastProbe->sets.empty());
    EXPECT_EQ(gLastProbe->sets.back().second, Value("still here"));
}

TEST_F(Host, AMissingBundleIsNamedClearly) {
    // No bundle path at all: the single error names the lack of a bundle and quotes the app name.
    host = std::make_unique<ScriptHost>(ScriptHost::Options{std::nullopt, "Orvo", std::nullopt, std::nullopt, root});
    settle();
    auto errors = host->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("no script bundle"), std::string::npos);
    EXPECT_NE(errors[0].message.find("\"Orvo\""), std::string::npos);

    // A path that does not exist: the error names the missing file.
    host = std::make_unique<ScriptHost>(
        ScriptHost::Options{dir / "gone.jsbundle", "Orvo", std::nullopt, std::nullopt, root});
    settle();
    ASSERT_EQ(host->errors().size(), 1u);
    EXPECT_NE(host->errors()[0].message.find("gone.jsbundle"), std::string::npos);
}

TEST_F(Host, TheScriptLearnsTheRegisteredNamesAndTypesAndUnknownOnesAreReported) {
    start(kMountProbe);
    run(R"JS(
probe.update({ title: JSON.stringify(JSON.parse(__nativeConfig()).views.ProbeView.props) });
Orvo.createView('NoSuchView', {});
)JS");
    ASSERT_TRUE(gLastProbe);
    ASSERT_EQ(gLastProbe->sets.size(), 1u);
    auto props = Value::fromJson(*gLastProbe->sets[0].second.string());
    ASSERT_TRUE(props.ok());
    EXPECT_EQ(props->dict()->get("level"), Value("number"));
    EXPECT_EQ(props->dict()->get("onChange"), Value("event"));
    // Only the unknown view name is reported; the config read above adds no error.
    ASSERT_EQ(host->errors().size(), 1u);
    EXPECT_NE(host->errors()[0].message.find("NoSuchView"), std::string::npos);
}

// viewName drops a trailing "Manager" from the class name unless nothing would remain, and a
// non-empty module name replaces it outright.
TEST(ViewManagerName, ClassNameWithoutManagerUnlessAModuleNameIsGiven) {
    struct Named : ViewManager {
        std::string cls, mod;
        Named(std::string c, std::string m) : cls(std::move(c)), mod(std::move(m)) {}
        std::string className() const override { return cls; }
        std::string moduleName() const override { return mod; }
        std::shared_ptr<ui::View> view() override { return nullptr; }
    };
    EXPECT_EQ(Named("FilterPreviewManager", "").viewName(), "FilterPreview");
    EXPECT_EQ(Named("CameraViewManager", "CameraView").viewName(), "CameraView");
    EXPECT_EQ(Named("Manager", "").viewName(), "Manager");
    EXPECT_EQ(Named("Plain", "").viewName(), "Plain");
}

}  // namespace
}  // namespace platform::script
