#pragma once
// The camera controller's view of the live viewfinder, served by the Metal viewfinder
// controller and the preview view it draws into.
#include <memory>

#include "camera/ViewFinderLink.h"
#include "viewfinder/MetalViewFinderController.h"

namespace orvo {

class MetalViewFinderLink : public ViewFinderLink {
public:
    explicit MetalViewFinderLink(std::shared_ptr<MetalViewFinderController> controller)
        : controller_(std::move(controller)) {}

    void configureOutputs(platform::capture::CaptureSession& session,
                          const std::shared_ptr<platform::capture::CaptureDevice>& device, bool depthEnabled) override;
    // The picture's orientation belongs to the preview view; ignored while no view is set.
    void setImageOrientation(int orientation) override;
    void setAperture(float aperture) override { controller_->setAperture(aperture); }
    void setZoomLevel(float zoomLevel) override { controller_->setZoomLevel(zoomLevel); }

    const std::shared_ptr<MetalViewFinderController>& controller() const { return controller_; }

private:
    std::shared_ptr<MetalViewFinderController> controller_;
};

}  // namespace orvo
