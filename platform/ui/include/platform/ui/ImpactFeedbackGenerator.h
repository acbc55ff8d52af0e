#pragma once
#include <atomic>
#include <cstdint>

namespace platform::ui {

// A short tap of the phone's haptic engine. The simulation counts the impacts it plays, so
// tests can tell whether one happened. Safe from any thread.
class ImpactFeedbackGenerator {
public:
    enum class Style { Light, Medium, Heavy, Soft, Rigid };

    explicit ImpactFeedbackGenerator(Style style = Style::Medium) : style_(style) {}
    Style style() const { return style_; }
    void prepare() { prepared_ = true; }
    bool isPrepared() const { return prepared_; }
    void impactOccurred(double intensity = 1.0);

    // Impacts played by every generator of the process, and the style of the last.
    static std::uint64_t impactCount();
    static Style lastStyle();

private:
    Style style_;
    std::atomic<bool> prepared_{false};
};

}  // namespace platform::ui
