#pragma once
// What the camera controller asks of the live viewfinder: its data outputs on every
// reconfiguration, the picture's orientation and the depth-effect figures from the preferences.
#include <memory>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"

namespace orvo {

class ViewFinderLink {
public:
    virtual ~ViewFinderLink() = default;
    // Inside the open configuration block, with `device` just made the session's input: adds
    // the video data output and, when depthEnabled, the depth data output.
    virtual void configureOutputs(platform::capture::CaptureSession& session,
                                  const std::shared_ptr<platform::capture::CaptureDevice>& device,
                                  bool depthEnabled) = 0;
    // Image-property orientation 1…8 of the viewfinder picture.
    virtual void setImageOrientation(int orientation) = 0;
    virtual void setAperture(float aperture) = 0;
    virtual void setZoomLevel(float zoomLevel) = 0;
};

}  // namespace orvo
