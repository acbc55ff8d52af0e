/*
 * Checks that launching the app through AppDelegate wires the launch options, the full-screen
 * window and the script host together. SetUp points the main bundle at a temporary folder for this
 * process and mutes the script console. TearDown terminates the app, restores the bundle root and
 * console sink, then deletes the folder, so each test starts with an empty bundle or one it wrote
 * itself. launch() returns the launched application's delegate, and settle() pumps the main run
 * loop until the host is idle; host errors are only read after settle().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptHost.h"

namespace orvo {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Launches the app against a bundle folder of the test's own.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps parallel test processes from sharing one bundle folder.
        dir = fs::temp_directory_path() / ("orvo-app-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The bundle root must be set before launch, because that is where the app looks for
        // main.jsbundle.
        platform::foundation::Bundle::setMainRoot(dir);
        platform::script::ScriptHost::setConsoleSink([](const std::string&) {});
    }
    void TearDown() override {
        // The app is terminated before the root and sink it may still use are reset and the folder
        // is removed.
        ui::Application::terminate();
        platform::script::ScriptHost::setConsoleSink(nullptr);
        platform::foundation::Bundle::setMainRoot(platform::foundation::executableDirectory() / "bundle");
        fs::remove_all(dir);
    }
    AppDelegate& launch(std::optional<ui::Dict> options) {
        auto* app = ui::Application::launch(AppDelegate::runtimeClassName(), std::move(options));
        // EXPECT is used here because gtest's ASSERT macros only compile in functions that return
        // void.
        EXPECT_NE(app, nullptr);
        auto* delegate = dynamic_cast<AppDelegate*>(app->delegate());
        EXPECT_NE(delegate, nullptr);
        return *delegate;
    }
    void settle(AppDelegate& d) {
        auto* host = d.scriptHostFactory()->host();
        ASSERT_NE(host, nullptr);
        // The wait is bounded at 10 s, and ASSERT ends the test instead of reading the errors of a
        // host that is still busy.
        ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return !host->busy(); }, 10s));
    }
    fs::path dir;
};

TEST_F(Launch, OptionsReachTheHostAsTheSameEntriesOrNone) {
    // Covers no options, an empty dictionary and two entries, so nullopt and an empty Dict must
    // stay distinct on the way to the host.
    const std::optional<ui::Dict> cases[] = {std::nullopt, ui::Dict{}, ui::Dict{{"url", "orvo://x"}, {"n", 2}}};
    for (const auto& options : cases) {
        auto& d = launch(options);
        ASSERT_TRUE(d.scriptHostFactory());
        EXPECT_EQ(d.scriptHostFactory()->startedLaunchOptions(), options);
        EXPECT_EQ(d.scriptHostFactory()->startedModuleName(), "Orvo");
        // Terminating inside the loop lets the next case launch afresh.
        ui::Application::terminate();
    }
}

TEST_F(Launch, TheWindowCoversTheScreenAndHoldsTheHostsRootView) {
    auto& d = launch(std::nullopt);
    ASSERT_TRUE(d.window());
    EXPECT_EQ(d.window()->frame(), ui::Screen::main().bounds());
    EXPECT_TRUE(d.window()->isKeyWindow());
    EXPECT_TRUE(d.window()->isVisible());
    ASSERT_TRUE(d.window()->rootViewController());
    EXPECT_EQ(d.window()->rootViewController()->view()->frame(), ui::Screen::main().bounds());
    EXPECT_EQ(d.window()->rootViewController()->view(), d.scriptHostFactory()->host()->rootView());
    ASSERT_TRUE(d.scriptHostDelegate());
    EXPECT_TRUE(d.scriptHostDelegate()->dependencyProvider());
    EXPECT_EQ(d.scriptHostFactory()->delegate(), d.scriptHostDelegate());
}

TEST_F(Launch, AMissingBundleStillHandsTheWindowToTheHostWhichSaysWhatIsMissing) {
    auto& d = launch(std::nullopt);
    // The fixture folder is empty here, so neither URL resolves.
    EXPECT_FALSE(d.scriptHostDelegate()->bundleURL());
    EXPECT_FALSE(d.scriptHostDelegate()->sourceURL());
    ASSERT_TRUE(d.window()->rootViewController());
    settle(d);
    auto errors = d.scriptHostFactory()->host()->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("no script bundle"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[0].message.find("\"Orvo\""), std::string::npos);
    // The screen shows that something is wrong instead of staying black.
    EXPECT_TRUE(d.window()->rootViewController()->view()->backgroundColor().has_value());
}

TEST_F(Launch, TheBundleIsTheMainJsbundleResourceAndRunsAsTheModuleOrvo) {
    // The script throws unless each dispatched message names the module 'Orvo', so an empty error
    // list after settle() also proves the module name.
    std::ofstream(dir / "main.jsbundle") << "globalThis.__orvoDispatch = (m) => { if (JSON.parse(m).module !== 'Orvo') "
                                            "throw new Error('wrong module'); };\n";
    auto& d = launch(std::nullopt);
    ASSERT_TRUE(d.scriptHostDelegate()->bundleURL());
    EXPECT_EQ(*d.scriptHostDelegate()->bundleURL(), dir / "main.jsbundle");
    // The source URL is expected to be the same path as the bundle URL.
    EXPECT_EQ(d.scriptHostDelegate()->sourceURL(), d.scriptHostDelegate()->bundleURL());
    settle(d);
    EXPECT_TRUE(d.scriptHostFactory()->host()->errors().empty());
}

}  // namespace
}  // namespace orvo
