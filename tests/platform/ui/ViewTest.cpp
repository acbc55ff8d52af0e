/*
 * Checks view-tree behaviour: hit-testing of taps, when layoutSubviews runs, reparenting and
 * refusal of cycles, animation timing, and where an image is placed for each content mode. The
 * VirtualClock fixture detaches the shared Animator from the run loop and gives it a clock the
 * test controls. Each advance() call moves that clock and ticks once. The animation tests compare
 * presentation values, which change over time, with model values, which change as soon as the
 * animation block runs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ui/Animator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

TEST(HitTest, TapsReachTheDeepestInteractiveViewWithLocalCoordinates) {
    // Each case changes the child before the tap and states which of the two recognisers should
    // fire.
    struct Case {
        const char* name;
        void (*change)(View&);
        bool childGetsIt;
    };
    // An alpha of 0.005 counts as transparent to hit-testing, while 0.2 does not.
    const Case cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, false},
        {"transparent", [](View& v) { v.setAlpha(0.005); }, false},
        {"faint but visible", [](View& v) { v.setAlpha(0.2); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child sits at (20, 30) inside a parent at (10, 10), so it covers window points 30 to
        // 50 across and 40 to 60 down.
        auto window = std::make_shared<Window>(Rect{0, 0, 100, 100});
        auto parent = std::make_shared<View>(Rect{10, 10, 80, 80});
        auto child = std::make_shared<View>(Rect{20, 30, 20, 20});
        window->addSubview(parent);
        parent->addSubview(child);
        int parentTaps = 0, childTaps = 0;
        Point childAt;
        parent->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++parentTaps; }));
        child->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
            ++childTaps;
            childAt = g.location();
        }));
        c.change(*child);
        // The tap at (35, 45) lands on the child at local point (35 − 10 − 20, 45 − 10 − 30) = (5,
        // 5). When the child is excluded, the tap falls through to the parent, so it is still
        // handled.
        EXPECT_TRUE(window->sendTap({35, 45}));
        EXPECT_EQ(childTaps, c.childGetsIt ? 1 : 0);
        EXPECT_EQ(parentTaps, c.childGetsIt ? 0 : 1);
        if (c.childGetsIt) {
            EXPECT_EQ(childAt, (Point{5, 5}));
        }
    }
}

TEST(HitTest, ATapOutsideEveryRecogniserIsNotHandled) {
    Window window(Rect{0, 0, 50, 50});
    auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
    int taps = 0;
    v->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    window.addSubview(v);
    // (30, 30) lies outside the only view, which spans 0 to 10, so no recogniser fires and sendTap
    // returns false.
    EXPECT_FALSE(window.sendTap({30, 30}));
    EXPECT_EQ(taps, 0);
}

class CountingView : public View {
public:
    using View::View;
    int layouts = 0;
    // Counts layout passes instead of laying anything out.
    void layoutSubviews() override { ++layouts; }
};

TEST(Layout, AResizeLaysOutOnceOnTheNextPassAndAMoveDoesNot) {
    auto v = std::make_shared<CountingView>(Rect{0, 0, 10, 10});
    // A new view lays out on its first pass.
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    // Moving the view without changing its size asks for no layout.
    v->setFrame({5, 5, 10, 10});
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    // Two resizes before the next pass give only one layout, and the second layoutIfNeeded finds
    // nothing pending.
    v->setFrame({5, 5, 20, 10});
    v->setFrame({5, 5, 30, 10});
    v->layoutIfNeeded();
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
}

TEST(Subviews, ReAddingMovesAViewAndCyclesAreRefused) {
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
    a->addSubview(c);
    // Adding c under b takes it out of a's subviews.
    b->addSubview(c);
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_EQ(c->superview(), b.get());
    // b is already c's parent, so adding b under c would form a cycle, and the add leaves c's
    // subviews unchanged.
    c->addSubview(b);  // b is c's ancestor
    EXPECT_TRUE(c->subviews().empty());
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
}

class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override {
        // With the run loop detached, time moves only when advance() ticks the animator.
        Animator::shared().setDrivenByRunLoop(false);
        Animator::shared().setClock([this] { return now; });
    }
    void TearDown() override {
        // Puts back the real clock and run-loop driving so later tests see the normal Animator.
        Animator::shared().setClock(nullptr);
        Animator::shared().setDrivenByRunLoop(true);
    }
    void advance(double seconds) {
        // Converts fractional seconds into the clock's own duration type before adding them.
        now += std::chrono::duration_cast<foundation::Clock::duration>(std::chrono::duration<double>(seconds));
        Animator::shared().tick();
    }
    foundation::Clock::time_point now{};
};

TEST_F(VirtualClock, FrameAndAlphaMoveOverTheDurationWhileTheModelChangesAtOnce) {
    auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
    int completions = 0;
    bool finished = false;
    View::animate(
        1.0,
        [&] {
            v->setFrame({100, 0, 10, 10});
            v->setAlpha(0);
        },
        [&](bool f) {
            ++completions;
            finished = f;
        });
    // The model values take their targets at once, while the presentation frame still starts at x
    // 0.
    EXPECT_EQ(v->frame().x, 100);
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_EQ(v->presentationFrame().x, 0);
    advance(0.5);
    EXPECT_NEAR(v->presentationFrame().x, 50, 1e-9);  // ease in-out is symmetric
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
    EXPECT_EQ(completions, 0);
    // This brings the total to 1.1 seconds, past the end, so the final values show and the
    // completion runs once with true.
    advance(0.6);
    EXPECT_EQ(v->presentationFrame().x, 100);
    EXPECT_EQ(v->presentationAlpha(), 0);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finished);
    // More time after the end must not call the completion again.
    advance(1);
    EXPECT_EQ(completions, 1);
}

TEST_F(VirtualClock, ANewAnimationOfTheSamePropertyTakesOverFromWhereItIs) {
    auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
    std::vector<bool> results;
    View::animate(
        1.0, [&] { v->setAlpha(0); }, [&](bool f) { results.push_back(f); });
    advance(0.5);
    View::animate(
        1.0, [&] { v->setAlpha(1); }, [&](bool f) { results.push_back(f); });
    // The second animation starts from the halfway presentation value of 0.5, not from the model
    // value of 0.
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
    advance(1.1);
    // The first animation, taken over, finishes with false; the second finishes with true.
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(v->presentationAlpha(), 1);
}

TEST(ImageViewPlacement, ContentModesFitFillAndStretch) {
    EXPECT_EQ(static_cast<int>(ContentMode::ScaleAspectFill), 2);
    const Rect box{0, 0, 100, 50};
    const Size wide{200, 50}, tall{50, 100};
    EXPECT_EQ(ImageView::placement(wide, box, ContentMode::ScaleToFill), box);
    // Fit scales by min(100/200, 50/50) = 0.5, giving 100×25 centred at y 12.5. Fill scales by the
    // larger factor: 1 for the wide image (200×50 at x −50) and 2 for the tall one (100×200 at y
    // −75).
    EXPECT_EQ(ImageView::placement(wide, box, ContentMode::ScaleAspectFit), (Rect{0, 12.5, 100, 25}));
    EXPECT_EQ(ImageView::placement(wide, box, ContentMode::ScaleAspectFill), (Rect{-50, 0, 200, 50}));
    EXPECT_EQ(ImageView::placement(tall, box, ContentMode::ScaleAspectFill), (Rect{0, -75, 100, 200}));
    // Center keeps the natural 50×100 size and centres it, which gives (25, −25).
    EXPECT_EQ(ImageView::placement(tall, box, ContentMode::Center), (Rect{25, -25, 50, 100}));
    // An image of zero width gives an empty placement.
    EXPECT_TRUE(ImageView::placement({0, 10}, box, ContentMode::ScaleAspectFill).isEmpty());
}

}  // namespace
}  // namespace platform::ui
