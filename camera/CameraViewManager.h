#pragma once
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraView.h"
#include "platform/script/Bridge.h"

namespace orvo {

// Registered as "CameraView". Keeps one camera view for its whole life and hands the same
// view to every mount, with its session, settings and state.
class CameraViewManager : public platform::script::ViewManager {
public:
    CameraViewManager() = default;
    // A manager whose view is built with `environment` (tests, tools).
    explicit CameraViewManager(CameraView::Environment environment) : environment_(std::move(environment)) {}

    std::string className() const override { return "CameraViewManager"; }
    std::string moduleName() const override { return "CameraView"; }
    static bool requiresMainQueueSetup() { return true; }

    std::shared_ptr<platform::ui::View> view() override;
    std::vector<platform::script::PropertySpec> properties() const override;
    // captureButtonPressed, timerFlash, setSwitchToLensOnActive: run on the main thread.
    std::vector<platform::script::ViewMethod> methods() const override;

    // The single view, or null before the first mount.
    const std::shared_ptr<CameraView>& cameraView() const { return view_; }

private:
    CameraView::Environment environment_;
    std::shared_ptr<CameraView> view_;
};

}  // namespace orvo
