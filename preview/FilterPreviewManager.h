#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/script/Bridge.h"

namespace orvo {

// Makes a new "FilterPreview" for every mount. Its module name is empty, so the view's
// registered name comes from the class name.
class FilterPreviewManager : public platform::script::ViewManager {
public:
    std::string className() const override { return "FilterPreviewManager"; }
    std::shared_ptr<platform::ui::View> view() override;
    std::vector<platform::script::PropertySpec> properties() const override;
    static bool requiresMainQueueSetup() { return true; }
};

}  // namespace orvo
