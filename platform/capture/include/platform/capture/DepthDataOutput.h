#pragma once
#include <memory>

#include "platform/capture/CaptureOutput.h"

namespace platform::capture {

// Depth maps in metres beside the video frames. Unfiltered maps carry holes (NaN) along depth
// edges and more noise; filtered ones are smoothed and filled.
class DepthDataOutput : public CaptureOutput {
public:
    static std::shared_ptr<DepthDataOutput> make() { return std::shared_ptr<DepthDataOutput>(new DepthDataOutput); }

    bool isFilteringEnabled() const { return filtering_; }
    void setFilteringEnabled(bool on) { filtering_ = on; }
    // Depth that arrives while the previous delivery is still being handled is dropped
    // (default true).
    bool alwaysDiscardsLateDepthData() const { return discardLate_; }
    void setAlwaysDiscardsLateDepthData(bool on) { discardLate_ = on; }

private:
    DepthDataOutput() : CaptureOutput(Kind::DepthData) {}
    std::atomic<bool> filtering_{true};
    std::atomic<bool> discardLate_{true};
};

}  // namespace platform::capture
