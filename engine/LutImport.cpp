// Placeholder until the LUT readers land: every LUT is refused.
#include "engine/LutImport.h"

#include "engine/ImageCache.h"

namespace orvo {

using platform::foundation::Result;
using platform::graphics::Bitmap;

Result<Bitmap, LutError> parseCubeLut(std::string_view) {
    return LutError{LutErrorCode::unknownFormat, "LUT files are not read yet"};
}
Result<Bitmap, LutError> haldClutToStockImage(const Bitmap&) {
    return LutError{LutErrorCode::unknownFormat, "LUT files are not read yet"};
}
Result<Bitmap, LutError> readLutFile(const std::filesystem::path&) {
    return LutError{LutErrorCode::unknownFormat, "LUT files are not read yet"};
}
std::string installLutStock(const Bitmap& stockImage, std::string_view preferredName) {
    std::string name = "lut:" + std::string(preferredName);
    ImageCache::shared().storeImage(stockImage, name);
    return name;
}

}  // namespace orvo
