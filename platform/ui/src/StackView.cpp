/*
 * StackView lays out its visible subviews one after another along a row or column, with padding on
 * every side and a fixed gap between them. measure works out each child's main and cross length
 * from its layout hints, flex weight and sizeThatFits. layoutSubviews hands leftover main space to
 * flexible children, or spreads it by the distribution, then places each child by the alignment.
 * sizeThatFits adds the same lengths up. Each setter ignores an unchanged value and otherwise asks
 * for layout and a new intrinsic size.
 */
#include "platform/ui/StackView.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// Replaces NaN and infinities with the fallback, so they never reach a frame.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

StackView::StackView(StackAxis axis, Rect frame) : View(frame), axis_(axis) {}

void StackView::changed() {
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

void StackView::setAxis(StackAxis axis) {
    if (axis_ == axis) return;
    axis_ = axis;
    changed();
}
void StackView::setPadding(double padding) {
    // Non-finite and negative paddings become 0; setGap does the same for gaps.
    padding = std::max(0.0, finiteOr(padding, 0));
    if (padding_ == padding) return;
    padding_ = padding;
    changed();
}
void StackView::setGap(double gap) {
    gap = std::max(0.0, finiteOr(gap, 0));
    if (gap_ == gap) return;
    gap_ = gap;
    changed();
}
void StackView::setAlignment(StackAlignment alignment) {
    if (alignment_ == alignment) return;
    alignment_ = alignment;
    changed();
}
void StackView::setDistribution(StackDistribution distribution) {
    if (distribution_ == distribution) return;
    distribution_ = distribution;
    changed();
}

// stretch is true only when called from layout. sizeThatFits passes false so stretched children do
// not bring the whole available cross length into the fitted size.
std::vector<StackView::Item> StackView::measure(Size inner, bool stretch) const {
    const bool row = axis_ == StackAxis::Row;
    const double innerMain = row ? inner.width : inner.height;
    const double innerCross = row ? inner.height : inner.width;
    std::vector<Item> items;
    for (const auto& child : subviews()) {
        if (child->isHidden()) continue;
        const auto& h = child->layoutHints();
        const auto fixedMain = row ? h.width : h.height;
        const auto fixedCross = row ? h.height : h.width;
        const double flex = std::max(0.0, finiteOr(h.flex, 0));
        Item item{child.get(), 0, 0, flex};
        bool crossKnown = true;
        // The cross length is the fixed hint first, else the inner cross length when stretching,
        // else the child's own fitted size.
        if (fixedCross)
            item.cross = std::max(0.0, *fixedCross);
        else if (stretch && alignment_ == StackAlignment::Stretch && std::isfinite(innerCross))
            item.cross = innerCross;
        else
            crossKnown = false;
        // A child with a fixed main length or any flex is not asked for a natural main length. A
        // flex-only child starts at 0 and grows from the leftover space.
        const bool mainNatural = !fixedMain && flex == 0;
        if (mainNatural || !crossKnown) {
            // Across the axis the view gets the cross length it will have, when known.
            const double crossAvail = crossKnown ? item.cross : innerCross;
            const Size natural =
                child->sizeThatFits(row ? Size{innerMain, crossAvail} : Size{crossAvail, innerMain});
            if (mainNatural) item.main = row ? natural.width : natural.height;
            if (!crossKnown) item.cross = row ? natural.height : natural.width;
        }
        // A fixed main hint wins. With flex as well, the child starts at that length and still
        // gets its share of the leftover.
        if (fixedMain) item.main = std::max(0.0, *fixedMain);
        item.main = std::max(0.0, finiteOr(item.main, 0));
        item.cross = std::max(0.0, finiteOr(item.cross, 0));
        items.push_back(item);
    }
    return items;
}

void StackView::layoutSubviews() {
    const bool row = axis_ == StackAxis::Row;
    const Rect b = bounds();
    const Size inner{std::max(0.0, b.width - 2 * padding_), std::max(0.0, b.height - 2 * padding_)};
    const double innerMain = row ? inner.width : inner.height;
    const double innerCross = row ? inner.height : inner.width;
    auto items = measure(inner, true);
    if (items.empty()) return;

    // n items have n − 1 gaps; items is not empty here, so the subtraction cannot wrap.
    double used = gap_ * double(items.size() - 1), totalFlex = 0;
    for (const auto& i : items) {
        used += i.main;
        totalFlex += i.flex;
    }
    // Take an inner width of 300, a gap of 10, and two children: one of 100 with no flex and one
    // of 0 with flex 1. used is 110 and free is 190, so the second child becomes 190 wide.
    double free = innerMain - used;
    if (free > 0 && totalFlex > 0) {
        for (auto& i : items) i.main += free * i.flex / totalFlex;
        free = 0;
    }
    // Overflowing content gives negative free space, held at 0, so the children run past the end
    // instead of shrinking.
    free = std::max(0.0, free);
    double pos = 0, between = gap_;
    switch (distribution_) {
        case StackDistribution::Start:
            break;
        case StackDistribution::Center:
            pos = free / 2;
            break;
        case StackDistribution::End:
            pos = free;
            break;
        case StackDistribution::SpaceBetween:
            // Spreads free space among the gaps: 3 items with 40 free add 20 to each of the 2
            // gaps. A single item stays at the start.
            if (items.size() > 1) between += free / double(items.size() - 1);
            break;
    }
    for (const auto& i : items) {
        // Start and Stretch leave crossPos at 0. A child wider than the inner cross length gets a
        // negative offset when centred or end-aligned.
        double crossPos = 0;
        if (alignment_ == StackAlignment::Center)
            crossPos = (innerCross - i.cross) / 2;
        else if (alignment_ == StackAlignment::End)
            crossPos = innerCross - i.cross;
        const double x = b.x + padding_ + (row ? pos : crossPos);
        const double y = b.y + padding_ + (row ? crossPos : pos);
        i.view->setFrame(row ? Rect{x, y, i.main, i.cross} : Rect{x, y, i.cross, i.main});
        pos += i.main + between;
    }
}

Size StackView::sizeThatFits(Size available) const {
    const bool row = axis_ == StackAxis::Row;
    const Size inner{std::max(0.0, available.width - 2 * padding_), std::max(0.0, available.height - 2 * padding_)};
    const auto items = measure(inner, false);
    // The result includes padding on both sides. Row children of 40 and 60 with gap 8 and padding
    // 10 give a main length of 128, and a cross length of the tallest child plus 20.
    double main = items.empty() ? 0 : gap_ * double(items.size() - 1), cross = 0;
    for (const auto& i : items) {
        main += i.main;
        cross = std::max(cross, i.cross);
    }
    main += 2 * padding_;
    cross += 2 * padding_;
    return row ? Size{main, cross} : Size{cross, main};
}

}  // namespace platform::ui
