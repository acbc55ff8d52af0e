/*
 * Connects the single CameraView to the script layer. view() builds the view on first call with
 * the manager's environment and returns that same view on every later call. properties() binds
 * dictionary and string props to the view's setters, and adds one event property per entry of
 * kCameraEventNames. methods() exposes shutter, torch and lens-switch commands that act only when
 * the target view really is a CameraView.
 */
#include "camera/CameraViewManager.h"

namespace orvo {

namespace script = platform::script;
using platform::foundation::Array;
using platform::foundation::Value;

std::shared_ptr<platform::ui::View> CameraViewManager::view() {
    if (!view_) view_ = CameraView::make(platform::ui::Rect{}, environment_);
    return view_;
}

std::vector<script::PropertySpec> CameraViewManager::properties() const {
    using script::property;
    using script::PropType;
    // The host has checked each value against its type before a setter runs.
    std::vector<script::PropertySpec> specs = {
        property<CameraView>("filterSettings", PropType::Dictionary,
                             [](CameraView& v, const Value& x) { v.setFilterSettings(*x.dict()); }),
        property<CameraView>("userPreferences", PropType::Dictionary,
                             [](CameraView& v, const Value& x) { v.setUserPreferences(*x.dict()); }),
        property<CameraView>("presetExtraData", PropType::Dictionary,
                             [](CameraView& v, const Value& x) { v.setPresetExtraData(*x.dict()); }),
        property<CameraView>("paused", PropType::String,
                             [](CameraView& v, const Value& x) { v.setPaused(*x.string()); }),
        property<CameraView>("deviceOrientation", PropType::String,
                             [](CameraView& v, const Value& x) { v.setDeviceOrientation(*x.string()); }),
    };
    // The index becomes the CameraEvent value, so the order of kCameraEventNames has to follow the
    // enum's order. A name out of step would wire a script handler to the wrong event.
    for (std::size_t i = 0; i < kCameraEventNames.size(); ++i) {
        const auto event = static_cast<CameraEvent>(i);
        specs.push_back(
            script::eventProperty<CameraView>(kCameraEventNames[i], [event](CameraView& v, script::EventEmitter emit) {
                // A null emitter clears the view's handler for this event. Otherwise the view gets
                // a closure that forwards each body to the script.
                if (!emit) return v.setEvent(event, {});
                v.setEvent(event, [emit = std::move(emit)](const Dict& body) { emit(body); });
            }));
    }
    return specs;
}

std::vector<script::ViewMethod> CameraViewManager::methods() const {
    // Wraps an action so it receives the view as a CameraView. Calls aimed at any other kind of
    // view are ignored without an error.
    auto onCamera = [](auto action) {
        return [action](platform::ui::View& v, const Array& args) {
            if (auto* camera = dynamic_cast<CameraView*>(&v)) action(*camera, args);
        };
    };
    return {
        // The photo id is the script's own; the shutter does not use it.
        {"captureButtonPressed", onCamera([](CameraView& v, const Array&) { v.takePhoto(); })},
        {"timerFlash", onCamera([](CameraView& v, const Array&) { v.flashTorch(); })},
        {"setSwitchToLensOnActive", onCamera([](CameraView& v, const Array& args) {
             // A missing first argument, or one that is not a string, leaves the lens schedule as
             // it was.
             if (args.size() == 0 || !args[0].string()) return;
             v.scheduleLensSwitch(*args[0].string());
         })},
    };
}

}  // namespace orvo
