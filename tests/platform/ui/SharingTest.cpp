// Window scenes, presenting view controllers, and the share sheet.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/WindowScene.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;
using foundation::Bytes;
using foundation::RunLoop;
using foundation::Value;
using namespace std::chrono_literals;

// Disconnects every connected scene, so a test starts or ends with no key windows left over from
// another.
void disconnectAll() {
    for (const auto& s : connectedScenes()) disconnectScene(*s);
}

// Collects the key window of each connected WindowScene in scene order. Plain Scenes and scenes
// without a key window add nothing.
std::vector<std::shared_ptr<Window>> keyWindows() {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& s : connectedScenes())
        if (auto ws = std::dynamic_pointer_cast<WindowScene>(s))
            if (auto k = ws->keyWindow()) out.push_back(k);
    return out;
}

TEST(WindowScenes, EachSceneKeepsItsOwnKeyWindowAndOnlyLiveWindows) {
    disconnectAll();
    EXPECT_TRUE(keyWindows().empty());
    auto a = std::make_shared<Window>(Rect{0, 0, 10, 10});
    auto b = std::make_shared<Window>(Rect{0, 0, 10, 10});
    a->makeKeyAndVisible();  // no scene of its own: the default one, connected now
    EXPECT_EQ(a->windowScene(), WindowScene::defaultScene());
    EXPECT_EQ(keyWindows(), (std::vector<std::shared_ptr<Window>>{a}));

    auto other = std::make_shared<WindowScene>();
    connectScene(other);
    // Connected to show that keyWindows() skips scenes that are not WindowScenes.
    connectScene(std::make_shared<Scene>());  // not a window scene
    b->setWindowScene(other);
    b->makeKeyAndVisible();
    EXPECT_EQ(keyWindows(), (std::vector<std::shared_ptr<Window>>{a, b}));
    // The global key window is the one made key most recently, across all scenes.
    EXPECT_EQ(Window::keyWindow(), b.get());

    auto c = std::make_shared<Window>(Rect{0, 0, 10, 10});
    c->makeKeyAndVisible();
    EXPECT_EQ(WindowScene::defaultScene()->keyWindow(), c);
    EXPECT_EQ(WindowScene::defaultScene()->windows(), (std::vector<std::shared_ptr<Window>>{a, c}));
    // Dropping the last reference removes c from the scene's windows and clears the scene's key
    // window, so a scene does not keep its windows alive.
    c.reset();
    EXPECT_EQ(WindowScene::defaultScene()->keyWindow(), nullptr);
    EXPECT_EQ(WindowScene::defaultScene()->windows(), (std::vector<std::shared_ptr<Window>>{a}));
    // With the other scene gone, the default scene has no key window, so none remain.
    disconnectScene(*other);
    EXPECT_TRUE(keyWindows().empty());
    disconnectAll();
}

// A window of 200 × 400 points with a root view controller.
class Presenting : public ::testing::Test {
protected:
    // Every test starts with root showing in a key window, which present() requires, as the
    // refusal test checks.
    void SetUp() override {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override { disconnectAll(); }
    // Pumps the main run loop until the predicate holds. It reports false after 10 s instead of
    // hanging.
    static bool runUntil(const std::function<bool()>& p) { return RunLoop::main().runUntil(p, 10s); }

    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 200, 400});
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
};

TEST_F(Presenting, AnimatedPresentationSlidesUpOverTheWindowAndDismissalTakesItAway) {
    auto sheet = std::make_shared<ViewController>();
    int presented = 0, dismissed = 0;
    ASSERT_TRUE(root->present(sheet, true, [&] { ++presented; }));
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(sheet->presentingViewController(), root);
    EXPECT_EQ(sheet->view()->window(), window.get());
    EXPECT_EQ(sheet->view()->frame(), window->bounds());
    // Right after present(), the model frame is already final while the presentation frame starts
    // low, so only the animation moves the view.
    EXPECT_GT(sheet->view()->presentationFrame().y, 300) << "starts below the window";
    // The completion waits for the slide-in to finish.
    EXPECT_EQ(presented, 0);
    ASSERT_TRUE(runUntil([&] { return presented == 1; }));
    EXPECT_EQ(sheet->view()->presentationFrame(), window->bounds());

    sheet->dismiss(true, [&] { ++dismissed; });  // the presented one may dismiss itself
    EXPECT_EQ(sheet->view()->window(), window.get()) << "still sliding out";
    ASSERT_TRUE(runUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(sheet->view()->window(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    root->dismiss(false, [&] { ++dismissed; });  // nothing presented: completion at once
    EXPECT_EQ(dismissed, 2);
}

// Each refused case must leave the window's subview count and the completion untouched.
TEST_F(Presenting, PresentationIsRefusedWithoutAWindowOrWhileSomethingIsPresented) {
    auto first = std::make_shared<ViewController>();
    ASSERT_TRUE(root->present(first, false));
    auto detached = std::make_shared<ViewController>();
    detached->view();  // loaded, but in no window
    struct Case {
        const char* name;
        std::shared_ptr<ViewController> presenter, presented;
    };
    // Each case pairs a presenter with a controller to present; every one must be refused.
    const Case cases[] = {
        {"presenter already presents", root, std::make_shared<ViewController>()},
        {"controller already presented", std::make_shared<ViewController>(), first},
        {"presenter in no window", detached, std::make_shared<ViewController>()},
        {"itself", first, first},
        {"nothing", first, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int completions = 0;
        const auto before = window->subviews().size();
        EXPECT_FALSE(c.presenter->present(c.presented, false, [&] { ++completions; }));
        EXPECT_EQ(window->subviews().size(), before);
        EXPECT_EQ(completions, 0);
    }
    // What is presented may present in turn, and goes with its presenter.
    auto second = std::make_shared<ViewController>();
    ASSERT_TRUE(first->present(second, false));
    // Dismissing from root takes the whole chain away: the second controller, then the first.
    root->dismiss(false);
    EXPECT_EQ(second->view()->window(), nullptr);
    EXPECT_EQ(first->view()->window(), nullptr);
}

// ---- the share sheet

Bytes jpeg(int w = 16, int h = 8) {
    auto b = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    // Byte 3 of every group of four is the alpha byte, set to 255.
    for (std::size_t i = 0; i < b.byteCount(); ++i) b.data()[i] = (i % 4 == 3) ? 255 : 200;
    auto d = imageio::ImageDestination::toData(imageio::types::jpeg);
    EXPECT_TRUE(d && d->addImage(b) && d->finalize());
    return d->data();
}

// A Clipboard that keeps the last image bytes and type it receives and always reports success.
class RecordingClipboard : public Clipboard {
public:
    foundation::Status setImageData(const Bytes& data, std::string_view type) override {
        copied = data;
        copiedType = type;
        return {};
    }
    Bytes copied;
    std::string copiedType;
};

// An extra activity that accepts any items and counts its performs, so tests can see whether the
// sheet ran it.
class Custom : public Activity {
public:
    std::string type() const override { return "test.custom"; }
    bool canPerform(const std::vector<Value>&) const override { return true; }
    foundation::Status perform(const std::vector<Value>&) override {
        ++performed;
        return {};
    }
    int performed = 0;
};

// What the completion handler last reported, plus how many times it ran; tests expect exactly one
// call per sheet.
struct Outcome {
    int calls = 0;
    std::optional<std::string> type;
    bool completed = false;
    std::optional<foundation::Error> error;
};

class ShareSheet : public Presenting {
protected:
    void SetUp() override {
        Presenting::SetUp();
        std::random_device rd;
        // A random folder name per fixture keeps runs from sharing saved files.
        folder = fs::temp_directory_path() / ("orvo-share-" + std::to_string(rd()));
        ActivityViewController::setSaveFolder(folder);
    }
    void TearDown() override {
        // Resets the static sheet settings and the system clipboard so none of them carries into
        // later tests.
        ActivityViewController::setSaveFolder(std::nullopt);
        ActivityViewController::setAutoResponder(nullptr);
        setSystemClipboard(nullptr);
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ec;
        fs::remove_all(folder, ec);
        Presenting::TearDown();
    }
    // Builds a sheet for one JPEG item plus any extra activities, and routes its completion into
    // outcome.
    std::shared_ptr<ActivityViewController> sheet(std::vector<std::shared_ptr<Activity>> extra = {}) {
        auto s = std::make_shared<ActivityViewController>(std::vector<Value>{Value(jpeg())}, std::move(extra));
        s->setCompletionHandler([this](std::optional<std::string> type, bool completed, auto error) {
            ++outcome.calls;
            outcome.type = type;
            outcome.completed = completed;
            outcome.error = error;
        });
        return s;
    }
    // Presents and waits until it has slid in.
    void show(const std::shared_ptr<ActivityViewController>& s) {
        bool shown = false;
        ASSERT_TRUE(root->present(s, true, [&] { shown = true; }));
        ASSERT_TRUE(runUntil([&] { return shown; }));
    }
    // Waits for the completion, then a little longer for a stray second one.
    void waitForCompletion() {
        ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        RunLoop::main().runUntil([] { return false; }, 30ms);
        EXPECT_EQ(outcome.calls, 1);
        // The completion follows the dismissal, so by now root presents nothing.
        EXPECT_EQ(root->presentedViewController(), nullptr) << "the completion follows the dismissal";
    }
    // The centre of the view with this identifier, in window coordinates.
    std::optional<Point> centreOf(const View& top, const std::string& id) {
        // Searches depth first through subviews, and the first match wins.
        for (const auto& v : top.subviews()) {
            if (v->accessibilityIdentifier == id) {
                Point p{v->frame().width / 2, v->frame().height / 2};
                // Converts the centre into each ancestor's superview in turn until it reaches the
                // window.
                for (const View* c = v.get(); c && c != window.get(); c = c->superview()) p = c->convertToSuperview(p);
                return p;
            }
            if (auto p = centreOf(*v, id)) return p;
        }
        return std::nullopt;
    }
    // Lists the save folder; a folder that does not exist gives an empty list instead of throwing.
    std::vector<fs::path> saved() const {
        std::vector<fs::path> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
        return out;
    }

    fs::path folder;
    Outcome outcome;
};

TEST_F(ShareSheet, OffersSavingAlwaysAndCopyingWhereAClipboardExistsLessTheExcludedTypes) {
    auto clipboard = std::make_shared<RecordingClipboard>();
    struct Case {
        const char* name;
        bool clipboard;
        std::vector<std::string> excluded;
        bool custom;
        std::vector<std::string> expected;
    };
    // Saving is offered first and copying only with a clipboard. Excluded types drop out, and
    // system types not offered have no effect. A custom activity is listed before the built-in
    // ones.
    const Case cases[] = {
        {"headless", false, {}, false, {kActivityTypeSaveToFolder}},
        {"with a clipboard", true, {}, false, {kActivityTypeSaveToFolder, kActivityTypeCopyToClipboard}},
        {"system types excluded", true, {kActivityTypePrint, kActivityTypeAddToReadingList}, false,
         {kActivityTypeSaveToFolder, kActivityTypeCopyToClipboard}},
        {"saving excluded", true, {kActivityTypeSaveToFolder}, true, {"test.custom", kActivityTypeCopyToClipboard}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSystemClipboard(c.clipboard ? clipboard : nullptr);
        auto s = sheet(c.custom ? std::vector<std::shared_ptr<Activity>>{std::make_shared<Custom>()}
                                : std::vector<std::shared_ptr<Activity>>{});
        s->setExcludedActivityTypes(c.excluded);
        EXPECT_EQ(s->activityTypes(), c.expected);
    }
    // Items that are no picture give the built-in activities nothing to do.
    ActivityViewController text({Value("hello")}, {});
    EXPECT_TRUE(text.activityTypes().empty());
}

TEST_F(ShareSheet, IsDrawnOverTheWindowAndATapOnARowPerformsItThenDismisses) {
    root->view()->setBackgroundColor(Color::white());
    auto s = sheet();
    show(s);
    auto fb = Compositor().render(*window);
    ASSERT_TRUE(fb);
    const double scale = window->screen().scale();
    auto pixel = [&](double x, double y) {
        // Reads only the red byte of the pixel at that point.
        return fb->row(static_cast<int>(y * scale))[static_cast<int>(x * scale) * 4];
    };
    EXPECT_LT(pixel(100, 10), 230) << "the white window is dimmed above the sheet";
    auto row = centreOf(*s->view(), kActivityTypeSaveToFolder);
    ASSERT_TRUE(row);
    EXPECT_GT(row->y, 200) << "the sheet sits at the bottom";
    EXPECT_TRUE(centreOf(*s->view(), "cancel"));

    // The tap goes through the window's hit testing at the row's centre rather than through
    // choose().
    EXPECT_TRUE(window->sendTap(*row));
    waitForCompletion();
    EXPECT_EQ(outcome.type, std::optional<std::string>(kActivityTypeSaveToFolder));
    EXPECT_TRUE(outcome.completed);
    ASSERT_EQ(saved().size(), 1u);
    // A saved file has a jpg extension and a name starting with the Photo prefix.
    EXPECT_EQ(saved()[0].extension(), ".jpg");
    EXPECT_EQ(saved()[0].filename().string().rfind("Photo ", 0), 0u);
    EXPECT_FALSE(s->choose(kActivityTypeSaveToFolder)) << "gone: nothing more to choose";
}

TEST_F(ShareSheet, ATapOutsideTheSheetOrOnCancelDismissesWithoutAnActivity) {
    for (const char* where : {"dim", "cancel"}) {
        SCOPED_TRACE(where);
        outcome = {};
        auto s = sheet();
        show(s);
        auto at = centreOf(*s->view(), where);
        ASSERT_TRUE(at);
        if (std::string(where) == "dim") at->y = 5;  // above the sheet
        EXPECT_TRUE(window->sendTap(*at));
        waitForCompletion();
        EXPECT_FALSE(outcome.type);
        EXPECT_FALSE(outcome.completed);
    }
    EXPECT_TRUE(saved().empty());
}

TEST_F(ShareSheet, SavingNeverReplacesAFileAndReportsAFolderItCannotWrite) {
    for (int i = 0; i < 3; ++i) {  // within a second: the same name from the date
        outcome = {};
        auto s = sheet();
        show(s);
        ASSERT_TRUE(s->choose(kActivityTypeSaveToFolder));
        waitForCompletion();
        EXPECT_TRUE(outcome.completed);
    }
    // Three saves of the same picture give three files, and each is the full JPEG.
    EXPECT_EQ(saved().size(), 3u);
    for (const auto& f : saved()) EXPECT_EQ(fs::file_size(f), jpeg().size());

    // A folder that cannot be made (a file stands in its way), whoever runs the test.
    std::ofstream(folder / "blocked") << "x";
    // The sub path cannot be created as a folder, because "blocked" is a regular file.
    ActivityViewController::setSaveFolder(folder / "blocked" / "sub");
    outcome = {};
    auto s = sheet();
    show(s);
    ASSERT_TRUE(s->choose(kActivityTypeSaveToFolder));
    waitForCompletion();
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(saved().size(), 4u) << "the three pictures and the file in the way";
}

TEST_F(ShareSheet, CopyingPutsThePictureOnTheClipboard) {
    auto clipboard = std::make_shared<RecordingClipboard>();
    setSystemClipboard(clipboard);
    auto s = sheet();
    show(s);
    ASSERT_TRUE(s->choose(kActivityTypeCopyToClipboard));
    waitForCompletion();
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(clipboard->copied, jpeg());
    EXPECT_EQ(clipboard->copiedType, imageio::types::jpeg);
    EXPECT_TRUE(saved().empty());
}

TEST_F(ShareSheet, TheAutoResponderPicksOrDismissesOnceTheSheetHasAppeared) {
    auto custom = std::make_shared<Custom>();
    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> chosen;
        int performed;
    };
    // An offered answer picks and performs that activity, no answer dismisses, and a type that is
    // not offered also dismisses. custom is shared across the cases, so its count stays at 1 after
    // the first.
    const Case cases[] = {{"test.custom", "test.custom", 1}, {std::nullopt, std::nullopt, 1}, {"not.offered", std::nullopt, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("none"));
        outcome = {};
        std::vector<std::string> offered;
        // The responder captures c and offered by reference; both outlive it because it runs
        // during this iteration's wait.
        ActivityViewController::setAutoResponder([&](const ActivityViewController& s) {
            offered = s.activityTypes();
            return c.answer;
        });
        // Neither animated nor waited on here, because the responder only answers once the sheet
        // has appeared.
        ASSERT_TRUE(root->present(sheet({custom}), false));
        waitForCompletion();
        // The custom activity comes before saving; no clipboard is set, so copying is absent.
        EXPECT_EQ(offered, (std::vector<std::string>{"test.custom", kActivityTypeSaveToFolder}));
        EXPECT_EQ(outcome.type, c.chosen);
        EXPECT_EQ(custom->performed, c.performed);
    }
}

// A dismissal from the presenter ends the sheet as a cancel: one completion with no type, after
// which cancel() has nothing left to do.
TEST_F(ShareSheet, DismissedByItsPresenterItStillCompletesOnce) {
    auto s = sheet();
    show(s);
    root->dismiss(true);
    waitForCompletion();
    EXPECT_FALSE(outcome.type);
    EXPECT_FALSE(s->cancel());
}

}  // namespace
}  // namespace platform::ui
