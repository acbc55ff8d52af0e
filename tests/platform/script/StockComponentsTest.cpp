/*
 * Tests the stock script components (Text, Column, Row, Pressable and LibraryImage) by mounting an
 * app into a root view inside a 200 × 300 point window and laying the window out after each
 * settle. Checks work on the real ui views found by walking the tree, on taps sent at window
 * points, and on the mean colour of the window rendered by the Compositor. LibraryImages adds a
 * photo library holding two single-colour JPEGs and makes it the shared library before the app
 * starts; TearDown removes it again.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"

namespace platform::script {
namespace {

using namespace std::chrono_literals;
using foundation::RunLoop;

std::string readText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class V>
void collect(ui::View& v, std::vector<V*>& out) {
    if (auto* hit = dynamic_cast<V*>(&v)) out.push_back(hit);
    for (const auto& c : v.subviews()) collect(*c, out);
}
template <class V>
std::vector<V*> all(ui::View& root) {
    std::vector<V*> out;
    collect(root, out);
    return out;
}

// A view's rectangle in window points.
ui::Rect inWindow(const ui::View& v) {
    ui::Rect r = v.frame();
    for (const ui::View* p = v.superview(); p; p = p->superview()) {
        r.x += p->frame().x - p->bounds().x;
        r.y += p->frame().y - p->bounds().y;
    }
    return r;
}
ui::Point centre(const ui::View& v) {
    const auto r = inWindow(v);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// A script app in a 200 × 300 point window.
class Components : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("orvo-components-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 200, 300});
        window->setBackgroundColor(ui::Color::black());
        // Apps mount into root, which covers the whole window.
        root = std::make_shared<ui::View>(window->bounds());
        window->addSubview(root);
    }
    void TearDown() override {
        host.reset();
        // The shared library set by LibraryImages is cleared so it does not carry into later
        // tests.
        photos::PhotoLibrary::setShared(nullptr);
        std::filesystem::remove_all(dir);
    }
    void start(const std::string& app) {
        const auto bundle = dir / "test.jsbundle";
        std::ofstream(bundle) << readText(ORVO_SCRIPT_RUNTIME) << "\n" << app;
        host = std::make_unique<ScriptHost>(ScriptHost::Options{bundle, "Test", std::nullopt, std::nullopt, root});
        settle();
        // The message is only built when the assertion fails, that is when errors is not empty.
        ASSERT_TRUE(host->errors().empty()) << host->errors().front().text();
    }
    void run(const std::string& code) {
        host->evaluate(code, "later.js");
        settle();
    }
    void settle() {
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->busy(); }, 10s));
        // Layout runs after each settle so frames reflect the script's latest changes before the
        // test reads them.
        window->layoutIfNeeded();
    }
    // The label the app keeps its report in: the last one in the tree.
    std::string report() {
        auto labels = all<ui::Label>(*root);
        // Returns an empty string when the tree holds no label.
        return labels.empty() ? std::string() : labels.back()->text();
    }
    void tap(ui::Point p) {
        // The point is in window coordinates; settle then lets the onPress script run and update
        // the report.
        window->sendTap(p);
        settle();
    }

    std::filesystem::path dir;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> root;
    std::unique_ptr<ScriptHost> host;
};

TEST_F(Components, ATapOnAPressableFiresItsOnPressOnceAndOnlyIts) {
    start(R"JS(
const { Text, Column, Row, Pressable, AppRegistry } = Orvo;
const counts = { shoot: 0, outer: 0, inner: 0, off: 0 };
let report;
const press = (name) => () => { counts[name]++; report.update({ text: JSON.stringify(counts) }); };
AppRegistry.registerComponent('Test', () => {
  report = Text('{}', { color: '#fff' });
  return Column({ padding: 10, gap: 10, alignItems: 'start' }, [
    Pressable({ onPress: press('shoot'), width: 120, height: 40, backgroundColor: '#333' }, [Text('Shoot')]),
    Pressable({ onPress: press('outer'), padding: 20, backgroundColor: '#444' }, [
      Pressable({ onPress: press('inner'), backgroundColor: '#555' }, [Text('Inner')]),
    ]),
    Pressable({ onPress: press('off'), disabled: true }, [Text('Off')]),
    report,
  ]);
});
)JS");
    // Five stack views: the column, then shoot, outer, inner (inside outer) and off, in tree
    // order.
    auto pressables = all<ui::StackView>(*root);  // the column first, then the pressables in order
    ASSERT_EQ(pressables.size(), 5u);
    const auto& shoot = *pressables[1];
    const auto& outer = *pressables[2];
    const auto& inner = *pressables[3];
    const auto& off = *pressables[4];
    // Laid out by the column, not stretched over the screen.
    EXPECT_EQ(shoot.frame(), (ui::Rect{10, 10, 120, 40}));
    EXPECT_NEAR(inner.frame().x, 20, 1e-9);
    // 60 = the column's padding 10 + shoot's height 40 + the gap 10.
    EXPECT_NEAR(outer.frame().y, 60, 1e-9);
    EXPECT_GT(inner.frame().width, 10);

    const struct {
        const char* what;
        ui::Point at;
        const char* counts;
    } taps[] = {
        {"the text inside a button presses it", centre(*shoot.subviews()[0]), R"({"shoot":1,"outer":0,"inner":0,"off":0})"},
        {"a button inside a button: only the inner one", centre(inner), R"({"shoot":1,"outer":0,"inner":1,"off":0})"},
        {"the outer button around it", {inWindow(outer).x + 5, inWindow(outer).y + 5},
         R"({"shoot":1,"outer":1,"inner":1,"off":0})"},
        {"a disabled button", centre(off), R"({"shoot":1,"outer":1,"inner":1,"off":0})"},
        {"beside every button", {190, 290}, R"({"shoot":1,"outer":1,"inner":1,"off":0})"},
    };
    for (const auto& t : taps) {
        SCOPED_TRACE(t.what);
        tap(t.at);
        EXPECT_EQ(report(), t.counts);
    }
    EXPECT_TRUE(host->errors().empty());
}

TEST_F(Components, TextAndLayoutPropertiesReachTheirViewsAndBadOnesAreRefused) {
    start(R"JS(
Orvo.AppRegistry.registerComponent('Test', () => {
  globalThis.label = Orvo.Text('Portra', { color: '#ff0000', fontSize: 24, fontWeight: 'bold', textAlign: 'center',
                                           numberOfLines: 2, flex: 2, height: 30 });
  return Orvo.Row({ padding: 8 }, [label]);
});
)JS");
    auto labels = all<ui::Label>(*root);
    ASSERT_EQ(labels.size(), 1u);
    const ui::Label& l = *labels[0];
    EXPECT_EQ(l.text(), "Portra");
    EXPECT_EQ(l.textColor(), (ui::Color{1, 0, 0, 1}));
    EXPECT_EQ(l.fontSize(), 24);
    EXPECT_EQ(l.fontWeight(), ui::FontWeight::Bold);
    EXPECT_EQ(l.textAlignment(), ui::TextAlignment::Center);
    EXPECT_EQ(l.numberOfLines(), 2);
    // flex 2 and height 30 become layout hints and the width hint stays unset.
    EXPECT_EQ(l.layoutHints(), (ui::LayoutHints{2, std::nullopt, 30.0}));
    // The only subview of the row, growing over its width inside the padding.
    EXPECT_EQ(l.frame(), (ui::Rect{8, 8, 200 - 16, 30}));

    // Sizes must be numbers of zero or more; null takes a hint back.
    run("label.update({ width: -5 }); label.update({ height: 'tall' }); label.update({ height: null, flex: null });");
    const auto errors = host->errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].message.find("\"width\""), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[1].message.find("\"height\""), std::string::npos) << errors[1].message;
    EXPECT_EQ(l.layoutHints(), ui::LayoutHints{});
    EXPECT_EQ(l.frame().x, 8);
    EXPECT_LT(l.frame().width, 200 - 16);  // back to its natural width
}

using Rgb = std::array<double, 3>;

// A JPEG of one colour.
foundation::Bytes solidJpeg(Rgb c) {
    // A 64 × 48 sRGB bitmap with each pixel set to the colour and opaque alpha, encoded to JPEG in
    // memory.
    auto b = graphics::Bitmap::allocate(64, 48, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            auto* p = b.row(y) + 4 * x;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
            p[3] = 255;
        }
    auto dest = imageio::ImageDestination::toData(imageio::types::jpeg);
    EXPECT_TRUE(dest && dest->addImage(b) && dest->finalize());
    // Returns empty bytes when no JPEG destination could be made.
    return dest ? dest->data() : foundation::Bytes();
}

class LibraryImages : public Components {
protected:
    void SetUp() override {
        Components::SetUp();
        // The library is made inside the fixture's temp directory and shared before any app
        // starts.
        auto lib = photos::PhotoLibrary::open(dir / "Library");
        ASSERT_TRUE(lib) << lib.error().message();
        photos::PhotoLibrary::setShared(*lib);
        red = add(*lib, {200, 40, 40});
        blue = add(*lib, {30, 60, 200});
    }
    std::string add(const std::shared_ptr<photos::PhotoLibrary>& lib, Rgb colour) {
        std::string id;
        auto st = lib->performChangesAndWait([&](photos::ChangeRequests& c) {
            auto& a = c.createAsset();
            a.addResource(photos::ResourceType::Photo, solidJpeg(colour));
            // The identifier comes from the placeholder inside the change block and is returned
            // once the change has been performed.
            id = a.placeholderForCreatedAsset().localIdentifier;
        });
        EXPECT_TRUE(st);
        return id;
    }
    // The mean colour of the window over `r` (points).
    Rgb meanOver(ui::Rect r) {
        auto fb = ui::Compositor().render(*window);
        EXPECT_TRUE(fb.ok());
        if (!fb.ok()) return {};
        const double s = window->screen().scale();
        Rgb sum{};
        int n = 0;
        // Points are scaled to framebuffer pixels; at scale 2 the rect {20, 30, 80, 60} covers
        // pixel columns 40 to 199 and rows 60 to 179.
        for (int y = int(r.y * s); y < int(r.maxY() * s); ++y)
            for (int x = int(r.x * s); x < int(r.maxX() * s); ++x, ++n)
                for (int k = 0; k < 3; ++k) sum[k] += fb->row(y)[4 * x + k];
        // max(1, n) keeps an empty rect from dividing by zero.
        for (auto& v : sum) v /= std::max(1, n);
        return sum;
    }
    static void expectNear(Rgb got, Rgb want) {
        // Six levels per channel leave room for JPEG loss in the solid colours.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 6) << "channel " << k;
    }
    std::string red, blue;
};

TEST_F(LibraryImages, ShowTheAssetsThumbnailAndTheNewestRequestWins) {
    start(R"JS(
Orvo.AppRegistry.registerComponent('Test', () => {
  globalThis.image = Orvo.LibraryImage({ frame: [20, 30, 80, 60], localIdentifier: ')JS" + red + R"JS(' });
  return image;
});
)JS");
    const ui::Rect frame{20, 30, 80, 60};
    expectNear(meanOver(frame), {200, 40, 40});
    // Three changes in a row, some while the one before is still loading: the last one shows.
    run("image.update({ localIdentifier: '" + blue + "' }); setTimeout(() => image.update({ localIdentifier: '" + red +
        "' }), 0); setTimeout(() => image.update({ localIdentifier: '" + blue + "' }), 1);");
    RunLoop::main().runUntil([] { return false; }, 50ms);
    settle();
    expectNear(meanOver(frame), {30, 60, 200});
    // A bigger view asks again at its new size and still shows the photo.
    run("image.update({ frame: [0, 0, 200, 150] });");
    expectNear(meanOver({0, 0, 200, 150}), {30, 60, 200});
    // An identifier the library does not hold shows nothing over the black window.
    run("image.update({ localIdentifier: 'no-such-photo' });");
    expectNear(meanOver({0, 0, 200, 150}), {0, 0, 0});
}

}  // namespace
}  // namespace platform::script
