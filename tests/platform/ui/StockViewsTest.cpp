/*
 * Renders labels off-screen through the compositor and counts the pixels their text lit, to check
 * colour and clipping, then checks a label's natural size under wrapping and line limits. A
 * fixed-size Box view feeds table-driven cases through StackView layout, and every visible
 * subview's frame is compared with an expected rectangle. A nested case checks that a deeper
 * label's new text reaches the outer stack on the next layout pass. The last test launches an
 * application through a registered delegate and installs a button router and notification
 * observers that all append to one list. It then feeds key names to handleWindowKey and compares
 * both the returned action and that list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/audio/HardwareButtons.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowKeys.h"

namespace platform::ui {
namespace {

// ---- text

struct Ink {
    int inside = 0;   // lit pixels inside the label's frame
    int outside = 0;  // lit pixels elsewhere
    int reddish = 0;  // lit pixels whose red clearly leads green
};

// Draws a label on black and counts the pixels its text lit.
Ink inkOf(const std::string& text, Color color, Rect frame = {10, 10, 180, 40}) {
    // The 200×60 window is larger than the default label frame, so glyphs drawn past the frame
    // would land on pixels that count as outside.
    auto window = std::make_shared<Window>(Rect{0, 0, 200, 60});
    // On black, any pixel that passes the brightness test below can only have been lit by the
    // text.
    window->setBackgroundColor(Color::black());
    auto label = std::make_shared<Label>(frame);
    label->setText(text);
    label->setTextColor(color);
    label->setFontSize(20);
    window->addSubview(label);
    auto fb = Compositor().render(*window);
    EXPECT_TRUE(fb.ok());
    Ink ink;
    // Zero counts after a failed render make the caller's expectations fail instead of reading
    // pixels that were never produced.
    if (!fb.ok()) return ink;
    // The framebuffer is in pixels and the frame is in points, so each pixel centre is divided by
    // the scale. At scale 2, pixel (21, 21) maps to (10.75, 10.75), which lies inside the default
    // frame.
    const double s = Screen::main().scale();
    for (int y = 0; y < fb->height(); ++y)
        for (int x = 0; x < fb->width(); ++x) {
            // Four bytes per pixel; the checks below read p[0] as red and p[1] as green.
            const auto* p = fb->row(y) + 4 * x;
            // Channel sums below 120 count as unlit, so faint anti-aliased edge pixels are
            // ignored.
            if (p[0] + p[1] + p[2] < 120) continue;
            const bool in = frame.contains({(x + 0.5) / s, (y + 0.5) / s});
            (in ? ink.inside : ink.outside)++;
            // A pixel counts as reddish only when red exceeds green by more than 60 levels.
            if (p[0] > p[1] + 60) ink.reddish++;
        }
    return ink;
}

TEST(Text, DrawsVisibleGlyphsInItsColourInsideItsFrameOnly) {
    const double s = Screen::main().scale();
    const Ink white = inkOf("Orvo 400", Color::white());
    // Eight characters at 20 points light a good share of their area, and nothing outside.
    EXPECT_GT(white.inside, static_cast<int>(150 * s * s)) << "glyphs should be drawn";
    // With the default frame, not one lit pixel may fall outside it.
    EXPECT_EQ(white.outside, 0);
    EXPECT_EQ(white.reddish, 0);
    const Ink red = inkOf("Orvo 400", Color{1, 0.1, 0.1, 1});
    EXPECT_GT(red.inside, 0);
    // For red text, every lit pixel inside the frame must pass the reddish test.
    EXPECT_EQ(red.reddish, red.inside);
    // Empty text and text made only of spaces light no pixels.
    EXPECT_EQ(inkOf("", Color::white()).inside, 0);
    EXPECT_EQ(inkOf("   ", Color::white()).inside, 0);
    // Text longer than its frame is clipped to it.
    EXPECT_EQ(inkOf("a line far too long for a frame this narrow", Color::white(), {10, 10, 40, 24}).outside, 0);
}

TEST(Text, NaturalSizeFollowsTheTextWrappingAndLineLimit) {
    Label label;
    label.setFontSize(20);
    label.setText("Portra");
    // Bounds of 1000 leave enough room that the text measures on a single unwrapped line.
    const Size one = label.sizeThatFits({1000, 1000});
    EXPECT_GT(one.width, 30);
    EXPECT_GT(one.height, 15);
    label.setText("Portra Portra");
    const Size two = label.sizeThatFits({1000, 1000});
    // The two words plus a space must measure more than 1.8 times one word, while the height stays
    // at one line.
    EXPECT_GT(two.width, one.width * 1.8);
    EXPECT_DOUBLE_EQ(two.height, one.height);
    // Too narrow for both words: they wrap onto two lines, each no wider than the space.
    const Size wrapped = label.sizeThatFits({one.width * 1.5, 1000});
    EXPECT_LE(wrapped.width, one.width * 1.5);
    EXPECT_NEAR(wrapped.height, 2 * one.height, 1);
    // A one-line limit keeps the height at one line, even in a width where the text would
    // otherwise wrap.
    label.setNumberOfLines(1);
    EXPECT_DOUBLE_EQ(label.sizeThatFits({one.width * 1.5, 1000}).height, one.height);
    label.setText("line one\nline two\nline three");
    // A line count of 0 sets no limit, so the three explicit newlines give three lines of height.
    label.setNumberOfLines(0);
    EXPECT_NEAR(label.sizeThatFits({1000, 1000}).height, 3 * one.height, 1);
    // Bytes that are no UTF-8 draw as replacement marks rather than failing.
    label.setText(std::string("a\xff\xfe" "b"));
    EXPECT_GT(label.sizeThatFits({1000, 1000}).width, 0);
}

// A view of a fixed natural size, for laying out.
class Box : public View {
public:
    // Box reports the same natural size whatever space it is offered.
    explicit Box(Size natural) : natural_(natural) {}
    Size sizeThatFits(Size) const override { return natural_; }

private:
    Size natural_;
};

// One stack child: the natural size its Box reports and the hints applied to it.
struct Child {
    Size natural;
    LayoutHints hints;
};

// One stack layout case: the stack's settings, its children in order, and the frame expected for
// each child. A hidden child's entry is an empty rectangle and is never checked.
struct StackCase {
    const char* name;
    StackAxis axis;
    double padding, gap;
    StackAlignment alignment;
    StackDistribution distribution;
    std::vector<Child> children;
    std::vector<Rect> frames;
};

TEST(Stack, PlacesItsSubviewsAsSpecified) {
    using A = StackAlignment;
    using D = StackDistribution;
    // As the fixed-size case shows, the first LayoutHints field is the flex share and the second
    // and third override the natural width and height.
    const LayoutHints none{}, grow1{1, {}, {}}, grow3{3, {}, {}};
    // Worked values in a 200×100 stack. Flex: 200 − 20 leaves 180 to share 1:3, giving widths 45
    // and 135 at x 20 and 65. Centred: widths total 60, so 140 is split 70 on each side, and
    // heights 10 and 30 centre at y 45 and 35. End: 200 − 10 padding − 20 width gives x 170. Space
    // between: 140 free, split into two gaps of 70, gives x 0, 90 and 180. Hidden: only one gap of
    // 5 is counted, so the third child sits at 25.
    const std::vector<StackCase> cases = {
        {"column stretches across", StackAxis::Column, 0, 0, A::Stretch, D::Start,
         {{{20, 10}, none}, {{30, 20}, none}},
         {{0, 0, 200, 10}, {0, 10, 200, 20}}},
        {"row with padding and gap", StackAxis::Row, 5, 10, A::Start, D::Start,
         {{{20, 10}, none}, {{30, 20}, none}},
         {{5, 5, 20, 10}, {35, 5, 30, 20}}},
        {"flex shares the free space in proportion", StackAxis::Row, 0, 0, A::Start, D::Start,
         {{{20, 10}, none}, {{0, 10}, grow1}, {{0, 10}, grow3}},
         {{0, 0, 20, 10}, {20, 0, 45, 10}, {65, 0, 135, 10}}},
        {"fixed sizes win over natural ones", StackAxis::Column, 0, 0, A::Start, D::Start,
         {{{20, 10}, {0, 50.0, 7.0}}, {{20, 10}, none}},
         {{0, 0, 50, 7}, {0, 7, 20, 10}}},
        {"centred both ways", StackAxis::Row, 0, 0, A::Center, D::Center,
         {{{20, 10}, none}, {{40, 30}, none}},
         {{70, 45, 20, 10}, {90, 35, 40, 30}}},
        {"end both ways", StackAxis::Column, 10, 0, A::End, D::End,
         {{{20, 10}, none}},
         {{170, 80, 20, 10}}},
        {"space between puts the free space between neighbours", StackAxis::Row, 0, 0, A::Start, D::SpaceBetween,
         {{{20, 10}, none}, {{20, 10}, none}, {{20, 10}, none}},
         {{0, 0, 20, 10}, {90, 0, 20, 10}, {180, 0, 20, 10}}},
        {"hidden subviews take no space", StackAxis::Row, 0, 5, A::Start, D::Start,
         {{{20, 10}, none}, {{0, 0}, {-1, {}, {}}}, {{20, 10}, none}},
         {{0, 0, 20, 10}, {}, {25, 0, 20, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StackView stack(c.axis, {0, 0, 200, 100});
        stack.setPadding(c.padding);
        stack.setGap(c.gap);
        stack.setAlignment(c.alignment);
        stack.setDistribution(c.distribution);
        std::vector<std::shared_ptr<Box>> boxes;
        for (const auto& child : c.children) {
            boxes.push_back(std::make_shared<Box>(child.natural));
            // A negative flex serves only as this table's mark for a hidden child, and that
            // child's hints are never applied.
            if (child.hints.flex < 0)
                boxes.back()->setHidden(true);
            else
                boxes.back()->setLayoutHints(child.hints);
            stack.addSubview(boxes.back());
        }
        // Nothing is positioned until this layout pass runs.
        stack.layoutIfNeeded();
        // Every child needs an expected frame; otherwise indexing c.frames below would go out of
        // range.
        ASSERT_EQ(boxes.size(), c.frames.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i]->isHidden()) continue;
            EXPECT_EQ(boxes[i]->frame(), c.frames[i]) << "subview " << i;
        }
    }
}

TEST(Stack, NestedStacksFollowAChangeOfNaturalSize) {
    // A column holding a row holding a label: a longer text widens the row's natural size,
    // and the outer column lays out again with it.
    StackView column(StackAxis::Column, {0, 0, 300, 200});
    // Start alignment lets the row keep its natural width; Stretch would widen it to the column's
    // 300 points, and the test would see no change.
    column.setAlignment(StackAlignment::Start);
    auto row = std::make_shared<StackView>(StackAxis::Row);
    row->setPadding(4);
    auto label = std::make_shared<Label>();
    label->setText("ab");
    row->addSubview(label);
    column.addSubview(row);
    column.layoutIfNeeded();
    const double before = row->frame().width;
    // Padding 4 on both sides makes the row 8 points wider than its label.
    EXPECT_NEAR(before, label->frame().width + 8, 1e-9);
    label->setText("abcdefgh");
    // This second pass must pick up the label's new natural size through the row, even though the
    // column itself was not resized.
    column.layoutIfNeeded();
    // Eight characters instead of two should more than double the row's width.
    EXPECT_GT(row->frame().width, before * 2);
    EXPECT_NEAR(row->frame().width, label->frame().width + 8, 1e-9);
}

// ---- window keys

class KeysDelegate : public ApplicationDelegate {
public:
    // On launch the delegate creates one window the size of the main screen.
    bool didFinishLaunchingWithOptions(Application&, const std::optional<Dict>&) override {
        window_ = std::make_shared<Window>(Screen::main().bounds());
        return true;
    }
    std::shared_ptr<Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<Window> w) override { window_ = std::move(w); }

private:
    std::shared_ptr<Window> window_;
};

// This lambda runs during static initialisation, so the delegate class is registered before any
// test asks for it by name.
const bool keysDelegateRegistered = [] {
    registerDelegateClass("KeysDelegate", [] { return std::make_shared<KeysDelegate>(); });
    return true;
}();

TEST(WindowKeys, ReachTheHardwareButtonsTheAppStateAndTheScript) {
    ASSERT_TRUE(keysDelegateRegistered);
    auto* app = Application::launch("KeysDelegate", std::nullopt);
    ASSERT_NE(app, nullptr);
    std::vector<std::string> seen;  // "button:up", notification names, "key:NAME"
    // The router records each press as "button:up" or "button:down" and returns true for every
    // press.
    audio::HardwareButtons::setRouter([&](audio::HardwareButton b) {
        seen.push_back(b == audio::HardwareButton::VolumeUp ? "button:up" : "button:down");
        return true;
    });
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::vector<foundation::ObserverRegistration> regs;
    // Each of the four app-state notifications records its own name.
    for (const char* n : {kWillResignActiveNotification, kDidEnterBackgroundNotification,
                          kWillEnterForegroundNotification, kDidBecomeActiveNotification})
        regs.emplace_back(center, center.addObserver(n, [&](const auto& note) { seen.push_back(note.name); }));
    // A key-press notification records its userInfo "key" string with a "key:" prefix.
    regs.emplace_back(center, center.addObserver(kKeyPressNotification, [&](const foundation::Notification& note) {
        seen.push_back("key:" + *note.userInfo.get("key").string());
    }));

    struct KeyCase {
        const char* key;
        WindowKey action;
        std::vector<std::string> seen;
    };
    // The cases run in order and depend on it. "b" moves the app to the background, so the first
    // "f" posts both foreground notifications. The second "f" posts nothing because the app is
    // already active.
    const std::vector<KeyCase> cases = {
        {"page up", WindowKey::VolumeUp, {"button:up"}},
        {"pageup", WindowKey::VolumeUp, {"button:up"}},  // SDL's own name, lower-cased
        {"pagedown", WindowKey::VolumeDown, {"button:down"}},
        {"]", WindowKey::VolumeUp, {"button:up"}},
        {"page down", WindowKey::VolumeDown, {"button:down"}},
        {"[", WindowKey::VolumeDown, {"button:down"}},
        {"b", WindowKey::Background, {kWillResignActiveNotification, kDidEnterBackgroundNotification}},
        {"f", WindowKey::Foreground, {kWillEnterForegroundNotification, kDidBecomeActiveNotification}},
        {"f", WindowKey::Foreground, {}},  // already active
        {"l", WindowKey::LensSwitch, {"key:lens"}},
        {"right", WindowKey::ToApp, {"key:right"}},
        {"s", WindowKey::Snapshot, {}},
        {"q", WindowKey::Quit, {}},
        {"escape", WindowKey::Quit, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Clearing before each key means every case sees only the effects of its own key.
        seen.clear();
        EXPECT_EQ(handleWindowKey(*app, c.key), c.action);
        EXPECT_EQ(seen, c.seen);
    }
    // Without a router a press moves the device volume by one step.
    audio::HardwareButtons::setRouter(nullptr);
    auto& session = audio::AudioSession::shared();
    // Starting from a known volume of 0.5, one press down should lower it by exactly one step.
    session.changeOutputVolume(0.5f);
    handleWindowKey(*app, "page down");
    EXPECT_FLOAT_EQ(session.outputVolume(), 0.5f - audio::HardwareButtons::kVolumeStep);
    // The launch-argument help text must list the Page Up key.
    EXPECT_NE(launchArgumentsHelp().find("Page Up"), std::string::npos);
    // Ends the application launched at the start of this test.
    Application::terminate();
}

}  // namespace
}  // namespace platform::ui
