// The stock components a script builds its screens from: "Text", "Stack", "Pressable" and
// "LibraryImage".
#include "src/StockViews.h"

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "src/BuiltInViews.h"
#include "src/LibraryImageView.h"

namespace platform::script {

namespace {

using ui::StackAlignment;
using ui::StackAxis;
using ui::StackDistribution;

// Any value that is not a string, such as a number or null, reads as "". The string setters below
// then see "" and fall into their default or logging branch instead of failing.
std::string text(const Value& v) { return v.string() ? *v.string() : std::string(); }

// A button: its content laid out as a stack; a completed tap inside fires "onPress" once.
class PressableView : public ui::StackView {
public:
    // Starts as a centred column, so a lone child sits in the middle of the button until the stack
    // props say otherwise.
    PressableView() : ui::StackView(StackAxis::Column) {
        // Each completed tap emits the tap location as {"x", "y"}. If no onPress has been set, the
        // tap is dropped.
        auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
            if (onPress) onPress(Dict{{"x", g.location().x}, {"y", g.location().y}});
        });
        // A raw pointer is kept before the shared_ptr is moved away, so that setDisabled can reach
        // the recognizer later.
        tap_ = tap.get();
        addGestureRecognizer(std::move(tap));
        setAlignment(StackAlignment::Center);
        setDistribution(StackDistribution::Center);
    }
    // A disabled button lets the tap go on to the views beneath it.
    void setDisabled(bool disabled) { tap_->setEnabled(!disabled); }
    // Set through the "onPress" event property of PressableManager; it is empty until then.
    EventEmitter onPress;

private:
    ui::GestureRecognizer* tap_;
};

// For any other string, the value is logged and the current axis is left as it was.
void setAxis(ui::StackView& v, const Value& value) {
    const auto s = text(value);
    if (s == "row")
        v.setAxis(StackAxis::Row);
    else if (s == "column")
        v.setAxis(StackAxis::Column);
    else
        foundation::dlog("Stack: direction \"", s, "\" is neither \"row\" nor \"column\"");
}

// Both the short names and their "flex-" forms are accepted, for example "flex-end" gives End.
// Anything else is logged and the alignment is left unchanged.
void setAlignment(ui::StackView& v, const Value& value) {
    const auto s = text(value);
    if (s == "start" || s == "flex-start")
        v.setAlignment(StackAlignment::Start);
    else if (s == "center")
        v.setAlignment(StackAlignment::Center);
    else if (s == "end" || s == "flex-end")
        v.setAlignment(StackAlignment::End);
    else if (s == "stretch")
        v.setAlignment(StackAlignment::Stretch);
    else
        foundation::dlog("Stack: alignItems \"", s, "\" is not one of start, center, end, stretch");
}

// Accepts the same start/center/end spellings as setAlignment plus "space-between". Any other
// value is logged and the distribution is left unchanged.
void setDistribution(ui::StackView& v, const Value& value) {
    const auto s = text(value);
    if (s == "start" || s == "flex-start")
        v.setDistribution(StackDistribution::Start);
    else if (s == "center")
        v.setDistribution(StackDistribution::Center);
    else if (s == "end" || s == "flex-end")
        v.setDistribution(StackDistribution::End);
    else if (s == "space-between")
        v.setDistribution(StackDistribution::SpaceBetween);
    else
        foundation::dlog("Stack: justifyContent \"", s, "\" is not one of start, center, end, space-between");
}

std::vector<PropertySpec> stackProperties() {
    // Shared by "padding" and "gap": the member-function pointer picks the setter, and a value
    // that is not a number sets 0.
    auto number = [](ui::StackView& v, const Value& value, void (ui::StackView::*set)(double)) {
        (v.*set)(value.number().value_or(0));
    };
    return {
        property<ui::StackView>("direction", PropType::String, setAxis),
        property<ui::StackView>("alignItems", PropType::String, setAlignment),
        property<ui::StackView>("justifyContent", PropType::String, setDistribution),
        property<ui::StackView>("padding", PropType::Number,
                                [number](ui::StackView& v, const Value& x) { number(v, x, &ui::StackView::setPadding); }),
        property<ui::StackView>("gap", PropType::Number,
                                [number](ui::StackView& v, const Value& x) { number(v, x, &ui::StackView::setGap); }),
    };
}

// Backs "Text" with a Label. Each property maps one script prop onto a setter and falls back to a
// default when the value is missing or wrong.
class TextManager : public ViewManager {
public:
    std::string className() const override { return "TextManager"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<ui::Label>(); }
    std::vector<PropertySpec> properties() const override {
        return {
            property<ui::Label>("text", PropType::String, [](ui::Label& l, const Value& v) { l.setText(text(v)); }),
            property<ui::Label>("color", PropType::String,
                                [](ui::Label& l, const Value& v) {
                                    // If parseColor gives no colour, the message is logged and the
                                    // label keeps its previous text colour.
                                    if (auto c = parseColor(v))
                                        l.setTextColor(*c);
                                    else
                                        foundation::dlog("Text: \"", text(v), "\" is no colour (#rgb, #rrggbb, #rrggbbaa)");
                                }),
            property<ui::Label>("fontSize", PropType::Number,
                                [](ui::Label& l, const Value& v) { l.setFontSize(v.number().value_or(17)); }),
            property<ui::Label>("fontWeight", PropType::String,
                                [](ui::Label& l, const Value& v) {
                                    const auto s = text(v);
                                    // Only "bold" and "600" through "900" give Bold. Everything
                                    // else, including "500", "normal" and "", gives Regular.
                                    l.setFontWeight(s == "bold" || s == "600" || s == "700" || s == "800" || s == "900"
                                                        ? ui::FontWeight::Bold
                                                        : ui::FontWeight::Regular);
                                }),
            property<ui::Label>("textAlign", PropType::String,
                                [](ui::Label& l, const Value& v) {
                                    const auto s = text(v);
                                    // Any value other than "center" or "right" gives Left.
                                    l.setTextAlignment(s == "center"  ? ui::TextAlignment::Center
                                                       : s == "right" ? ui::TextAlignment::Right
                                                                      : ui::TextAlignment::Left);
                                }),
            property<ui::Label>("numberOfLines", PropType::Number,
                                [](ui::Label& l, const Value& v) {
                                    const double n = v.number().value_or(0);
                                    // NaN, infinities and values of zero or less all become 0.
                                    // Other values are capped at 1e6 before the cast so the int
                                    // conversion stays in range, and the cast drops the fraction:
                                    // 2.7 becomes 2 and 5e9 becomes 1000000.
                                    l.setNumberOfLines(std::isfinite(n) && n > 0 ? static_cast<int>(std::min(n, 1e6)) : 0);
                                }),
        };
    }
};

class StackManager : public ViewManager {
public:
    std::string className() const override { return "StackManager"; }
    // A default-constructed StackView, with no centring, unlike PressableView.
    std::shared_ptr<ui::View> view() override { return std::make_shared<ui::StackView>(); }
    std::vector<PropertySpec> properties() const override { return stackProperties(); }
};

class PressableManager : public ViewManager {
public:
    std::string className() const override { return "PressableManager"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<PressableView>(); }
    std::vector<PropertySpec> properties() const override {
        // Pressable takes every Stack prop and adds "onPress" and "disabled" on top.
        auto props = stackProperties();
        props.push_back(eventProperty<PressableView>("onPress", [](PressableView& v, EventEmitter e) {
            v.onPress = std::move(e);
        }));
        props.push_back(property<PressableView>("disabled", PropType::Bool, [](PressableView& v, const Value& x) {
            // Only a value equal to Value(true) disables the button. The string "true", the number
            // 1 and a missing value all leave the button enabled.
            v.setDisabled(x == Value(true));
        }));
        return props;
    }
};

class LibraryImageManager : public ViewManager {
public:
    std::string className() const override { return "LibraryImageManager"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<LibraryImageView>(); }
    std::vector<PropertySpec> properties() const override {
        return {
            property<LibraryImageView>("localIdentifier", PropType::String,
                                       [](LibraryImageView& v, const Value& x) { v.setLocalIdentifier(text(x)); }),
            property<LibraryImageView>("contentMode", PropType::Number,
                                       [](LibraryImageView& v, const Value& x) {
                                           // A missing or non-numeric value counts as 2. Only 0,
                                           // 1, 2 and 4 are applied; any other number is ignored
                                           // silently and the current content mode stays.
                                           const int m = static_cast<int>(x.number().value_or(2));
                                           if (m == 0 || m == 1 || m == 2 || m == 4)
                                               v.setContentMode(static_cast<ui::ContentMode>(m));
                                       }),
        };
    }
};

}  // namespace

// Builds one Registration for each of the four managers, with each manager made by its own factory
// lambda.
std::vector<Registration> stockRegistrations() {
    return {
        {[] { return std::make_shared<TextManager>(); }, nullptr, true},
        {[] { return std::make_shared<StackManager>(); }, nullptr, true},
        {[] { return std::make_shared<PressableManager>(); }, nullptr, true},
        {[] { return std::make_shared<LibraryImageManager>(); }, nullptr, true},
    };
}

}  // namespace platform::script
