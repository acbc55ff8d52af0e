/*
 * Counts impacts and remembers the style of the latest one in process-wide atomics, so every
 * generator shares one count and one last style. A zero or negative intensity records nothing.
 */
#include "platform/ui/ImpactFeedbackGenerator.h"

namespace platform::ui {

namespace {
std::atomic<std::uint64_t> gImpacts{0};
std::atomic<ImpactFeedbackGenerator::Style> gLastStyle{ImpactFeedbackGenerator::Style::Medium};
}  // namespace

void ImpactFeedbackGenerator::impactOccurred(double intensity) {
    if (intensity <= 0) return;
    gLastStyle = style_;
    ++gImpacts;
}

std::uint64_t ImpactFeedbackGenerator::impactCount() { return gImpacts.load(); }
ImpactFeedbackGenerator::Style ImpactFeedbackGenerator::lastStyle() { return gLastStyle.load(); }

}  // namespace platform::ui
