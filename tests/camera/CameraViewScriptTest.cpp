// The camera view end to end: mounted by a script bundle, a shot taken through the exported
// method, developed by the engine and saved into the product album of a library of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../platform/photos/PhotosTestSupport.h"
#include "CameraRig.h"
#include "camera/CameraViewManager.h"
#include "library/AlbumStore.h"
#include "library/SDPhotosHelper.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemClock.h"
#include "platform/imageio/ImageSource.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/script/ScriptHost.h"

namespace {

using namespace std::chrono_literals;
namespace fnd = platform::foundation;
namespace photos = platform::photos;
namespace script = platform::script;
using fnd::Dict;
using fnd::RunLoop;
using fnd::Value;

// The manager the registered factory built most recently. The script host fills it when it mounts
// the view, and the test reaches that view through it. TearDown clears it so the next test starts
// without one.
std::shared_ptr<orvo::CameraViewManager> gManager;

// The immediately invoked lambda registers the factory once per process, during static
// initialisation and before any test runs. SetUp asserts the flag only to make sure that
// registration has happened. Each call to the factory replaces gManager with a manager built on
// the test phone.
const bool registered = [] {
    script::registerViewManager(
        [] {
            orvo::CameraView::Environment environment;
            environment.phone = camera_test::phone();
            return gManager = std::make_shared<orvo::CameraViewManager>(environment);
        },
        orvo::CameraViewManager::requiresMainQueueSetup());
    return true;
}();

// Reads the whole file through its stream buffer into one string. The test uses it to join the
// script runtime and the test app into a single bundle.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a photo library in its own temporary directory, installed as the shared library,
// with the album store on top. Every script console line is collected so the test can look for
// event lines in it.
class CameraViewScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered);
        auto opened = photos::PhotoLibrary::open(dir.path() / "Library");
        ASSERT_TRUE(opened) << opened.error().message();
        library = *opened;
        photos::PhotoLibrary::setShared(library);
        orvo::installAlbumStore();
        script::ScriptHost::setConsoleSink([this](const std::string& line) {
            // The mutex guards console, because the sink appends to it while lines() reads it.
            std::lock_guard lock(mutex);
            console.push_back(line);
        });
    }
    void TearDown() override {
        // The render queue is drained first. Then the host and the manager are dropped, and
        // whatever they left on the main loop is run. All of this happens while the sink and the
        // shared library are still installed.
        if (gManager && gManager->cameraView()) gManager->cameraView()->renderQueue().sync([] {});
        host.reset();
        gManager.reset();
        RunLoop::main().runPending();
        script::ScriptHost::setConsoleSink(nullptr);
        photos::PhotoLibrary::setShared(nullptr);
    }

    void run(const std::string& code) {
        host->evaluate(code, "test.js");
        settle();
    }
    // Waits up to 10 s for the host to become idle. An ASSERT inside a void helper leaves only the
    // helper, so the test itself keeps running after a timeout.
    void settle() {
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->busy(); }, 10s));
    }
    // Despite the parameter's name, the match is a substring anywhere in the line. So "event
    // onReady" also matches a line that carries a body after it.
    std::vector<std::string> lines(const std::string& prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : console)
            if (l.find(prefix) != std::string::npos) out.push_back(l);
        return out;
    }
    bool waitForLine(const std::string& prefix) {
        return RunLoop::main().runUntil([&] { return !lines(prefix).empty(); }, 60s);
    }

    // The files of the product album, oldest first.
    std::vector<fnd::Bytes> albumFiles() {
        std::vector<fnd::Bytes> out;
        // Every album of any subtype is fetched and then filtered by title. If several albums
        // share the product title, their files are appended one album after another.
        auto albums = library->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAny);
        EXPECT_TRUE(albums);
        if (!albums) return out;
        for (const auto& album : *albums) {
            if (album.localizedTitle != std::string(orvo::kProductAlbumTitle)) continue;
            photos::FetchOptions options;
            // The ascending creation-date sort gives the oldest-first order.
            options.sortDescriptors = {{photos::AssetKey::CreationDate, true}};
            auto assets = library->fetchAssets(album, options);
            EXPECT_TRUE(assets);
            if (!assets) continue;
            for (const auto& asset : *assets) out.push_back(*library->photoData(asset));
        }
        return out;
    }

    photos_test::TempDir dir;
    std::shared_ptr<photos::PhotoLibrary> library;
    // The test moves this clock by hand, for example advance(1s) before the shot.
    fnd::SystemClock::Manual clock;
    std::mutex mutex;
    std::vector<std::string> console;
    std::unique_ptr<script::ScriptHost> host;
};

TEST_F(CameraViewScript, AShotFromTheScriptEndsInTheAlbumWithTheLooksLensModelAndOneSave) {
    const auto bundle = dir.path() / "camera.jsbundle";
    // The runtime is written first and the test app after it, with a newline between them so the
    // two texts do not run together on one line.
    std::ofstream(bundle) << readText(ORVO_SCRIPT_RUNTIME) << "\n" << readText(ORVO_CAMERA_TEST_APP);
    auto root = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 390, 844});
    host = std::make_unique<script::ScriptHost>(
        script::ScriptHost::Options{bundle, "CameraTest", std::nullopt, std::nullopt, root});
    settle();
    // The streamed message is evaluated only when the assertion fails, so errors()[0] is read only
    // when errors exist.
    ASSERT_TRUE(host->errors().empty()) << host->errors()[0].text();
    ASSERT_TRUE(gManager && gManager->cameraView());
    auto view = gManager->cameraView();
    EXPECT_EQ(view->superview(), root.get());
    // The mounted view must be a child of the root and fill the root's bounds.
    EXPECT_EQ(view->frame(), root->bounds());
    // The session films the small test scene; time moves only when the test says.
    view->cameraController()->captureSession().setClock(std::make_shared<platform::capture::VirtualClock>());
    view->cameraController()->captureSession().setScene(camera_test::scene());

    run("startCamera();");
    // Shooting waits until the session reports ok and the view reports it is ready.
    ASSERT_TRUE(waitForLine("event onCameraSessionStatusChange {\"status\":\"ok\"}"));
    ASSERT_TRUE(waitForLine("event onReady"));
    clock.advance(1s);  // past the shutter's warm-up
    run("shoot();");
    ASSERT_TRUE(waitForLine("event onPhotoSave"));
    // The render queue is drained and the main loop is run for 300 ms before the counts below. Any
    // extra capture, ready or save event therefore has time to arrive and would break the
    // exactly-one checks.
    view->renderQueue().sync([] {});
    RunLoop::main().runUntil([] { return false; }, 300ms);
    settle();

    EXPECT_EQ(lines("event onPhotoCapture").size(), 1u);
    EXPECT_EQ(lines("event onReady").size(), 1u);
    const auto saves = lines("event onPhotoSave");
    ASSERT_EQ(saves.size(), 1u);
    // An empty body on onPhotoSave is the success case; a failure would carry an error key.
    EXPECT_NE(saves[0].find("event onPhotoSave {}"), std::string::npos) << saves[0];

    const auto files = albumFiles();
    ASSERT_EQ(files.size(), 1u);
    auto source = platform::imageio::ImageSource::fromData(files[0]);
    ASSERT_TRUE(source);
    auto properties = source->properties();
    ASSERT_TRUE(properties);
    // A file without an EXIF dictionary falls back to an empty Dict, so the two checks fail rather
    // than crash.
    const auto exif = properties->get(platform::imageio::keys::exif).dict().value_or(Dict());
    // These are the values the shot must carry in its EXIF: "Golden Hour" in LensModel and "roll
    // 7" in UserComment.
    EXPECT_EQ(exif.get("LensModel"), Value("Golden Hour"));
    EXPECT_EQ(exif.get("UserComment"), Value("roll 7"));

    // The other two exported methods reach the view as well.
    run("camera.call('setSwitchToLensOnActive', 'AVCaptureDeviceTypeBuiltInTripleCamera'); camera.call('timerFlash');");
    EXPECT_EQ(view->switchToLensOnActive(), "AVCaptureDeviceTypeBuiltInTripleCamera");
    auto camera = view->cameraController()->camera();
    // timerFlash turns the torch on at once. The next check then waits up to 5 s for it to go off
    // again.
    EXPECT_TRUE(camera->isTorchActive());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !camera->isTorchActive(); }, 5s));
    EXPECT_TRUE(host->errors().empty());
}

}  // namespace
