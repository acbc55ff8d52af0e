#pragma once
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class StackAxis { Row, Column };
// Where subviews sit across the axis.
enum class StackAlignment { Start, Center, End, Stretch };
// Where subviews sit along the axis when they leave space free.
enum class StackDistribution { Start, Center, End, SpaceBetween };

// Lays its visible subviews out one after another along an axis, in subview order: inside a
// uniform padding, a gap between neighbours. A subview's length along the axis is its fixed
// size (layout hints), else its natural size (sizeThatFits), and views with a flex factor share
// what space is left in proportion to it. A small subset of flexbox; no wrapping, no shrinking.
class StackView : public View {
public:
    explicit StackView(StackAxis axis = StackAxis::Column, Rect frame = {});

    StackAxis axis() const { return axis_; }
    void setAxis(StackAxis axis);
    double padding() const { return padding_; }
    void setPadding(double padding);
    double gap() const { return gap_; }
    void setGap(double gap);
    StackAlignment alignment() const { return alignment_; }
    void setAlignment(StackAlignment alignment);
    StackDistribution distribution() const { return distribution_; }
    void setDistribution(StackDistribution distribution);

    void layoutSubviews() override;
    Size sizeThatFits(Size available) const override;
    bool sizesSubviews() const override { return true; }

private:
    struct Item {
        View* view;
        double main, cross;
        double flex;
    };
    // Lengths before free space is shared out; `stretch` fills the cross axis where asked.
    std::vector<Item> measure(Size inner, bool stretch) const;
    void changed();

    StackAxis axis_;
    double padding_ = 0;
    double gap_ = 0;
    StackAlignment alignment_ = StackAlignment::Stretch;
    StackDistribution distribution_ = StackDistribution::Start;
};

}  // namespace platform::ui
