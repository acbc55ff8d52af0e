/*
 * Defines the three view managers the host ships with and hands out factories for them. The plain
 * view is named "View" through moduleName. The other two are named by viewName stripping "Manager"
 * from their class names. ImageViewManager declares two typed properties. "source" resolves a
 * bundle resource name to a decoded bitmap, and "contentMode" accepts only a few raw numbers.
 * Every factory is flagged for main-queue setup, so HostCore builds them in its constructor rather
 * than on the script thread.
 */
#include "src/BuiltInViews.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageSource.h"
#include "platform/ui/ImageView.h"

namespace platform::script {

namespace {

class ViewManagerImpl : public ViewManager {
public:
    std::string className() const override { return "ViewManager"; }
    std::string moduleName() const override { return "View"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<ui::View>(); }
};

// Loads a picture shipped in the bundle: "name.type", never a path.
void loadBundlePicture(ui::ImageView& view, const std::string& source) {
    // rfind splits at the last dot, so "a.b.png" looks up name "a.b" with type "png". A dot at
    // index 0 leaves no name. A trailing dot gives an empty type, which is passed on to the
    // lookup.
    auto dot = source.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        foundation::dlog("ImageView: source \"", source, "\" needs a name and a type");
        // Each failure clears the image, so a bad source never leaves the previous picture
        // showing.
        return view.setImage(std::nullopt);
    }
    auto path = foundation::Bundle::main().pathForResource(source.substr(0, dot), source.substr(dot + 1));
    if (!path) {
        foundation::dlog("ImageView: no picture \"", source, "\" in the bundle");
        return view.setImage(std::nullopt);
    }
    auto decoded = imageio::ImageSource::fromFile(*path);
    // An open failure is folded into the same Result as a decode failure, so one check and one
    // message cover both.
    auto bitmap = decoded ? decoded->decode() : foundation::Result<graphics::Bitmap>(decoded.error());
    if (!bitmap) {
        foundation::dlog("ImageView: cannot read \"", source, "\": ", bitmap.error().message());
        return view.setImage(std::nullopt);
    }
    view.setBitmap(*bitmap);
}

class ImageViewManager : public ViewManager {
public:
    std::string className() const override { return "ImageViewManager"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<ui::ImageView>(); }
    std::vector<PropertySpec> properties() const override {
        return {
            property<ui::ImageView>(
                "source", PropType::String,
                [](ui::ImageView& v, const Value& value) { loadBundlePicture(v, *value.string()); }),
            property<ui::ImageView>("contentMode", PropType::Number,
                                    [](ui::ImageView& v, const Value& value) {
                                        // After checked() the value is a double, and the cast
                                        // truncates it, so 1.9 becomes 1. Any number other than
                                        // these four is ignored, and the view keeps its current
                                        // mode.
                                        const int m = static_cast<int>(value.number().value_or(0));
                                        if (m == 0 || m == 1 || m == 2 || m == 4)
                                            v.setContentMode(static_cast<ui::ContentMode>(m));
                                    }),
        };
    }
};

class VisualEffectViewManager : public ViewManager {
public:
    std::string className() const override { return "VisualEffectViewManager"; }
    // The blur style is fixed, and no properties are declared, so only the base properties apply
    // to this view.
    std::shared_ptr<ui::View> view() override { return std::make_shared<ui::VisualEffectView>(ui::BlurStyle::Dark); }
};

}  // namespace

// The third field is true for all three, so they are made in HostCore's constructor on the main
// thread.
std::vector<Registration> builtInRegistrations() {
    return {
        {[] { return std::make_shared<ViewManagerImpl>(); }, nullptr, true},
        {[] { return std::make_shared<ImageViewManager>(); }, nullptr, true},
        {[] { return std::make_shared<VisualEffectViewManager>(); }, nullptr, true},
    };
}

}  // namespace platform::script
