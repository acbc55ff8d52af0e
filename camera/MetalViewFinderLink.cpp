/*
 * Forwards the camera controller's viewfinder requests to the Metal viewfinder controller. The
 * outcome of output configuration becomes a debug log line rather than a failure, and orientation
 * reaches the controller's preview view only when one exists.
 */
#include "camera/MetalViewFinderLink.h"

#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::dlog;

void MetalViewFinderLink::configureOutputs(platform::capture::CaptureSession& session,
                                           const std::shared_ptr<platform::capture::CaptureDevice>& device,
                                           bool depthEnabled) {
    // No outcome is passed back to the caller. Only the debug log records why the depth output or
    // the device lock failed, so the session keeps whatever the controller managed to configure.
    switch (controller_->configureOutputs(session, device, depthEnabled)) {
        case ViewFinderConfiguration::Configured:
            break;
        case ViewFinderConfiguration::DepthRefused:
            dlog("Viewfinder: the session took no depth output");
            break;
        case ViewFinderConfiguration::NoFloatDepth:
            dlog("Viewfinder: the camera has no float depth format");
            break;
        case ViewFinderConfiguration::DeviceLockFailed:
            dlog("Viewfinder: the camera could not be locked");
            break;
    }
}

void MetalViewFinderLink::setImageOrientation(int orientation) {
    // The view is fetched at each call, so an orientation sent before a view exists is lost rather
    // than stored.
    if (auto view = controller_->metalView()) view->setImageOrientation(orientation);
}

}  // namespace orvo
