/*
 * Builds photo capture settings and tells raw pixel formats apart by checking two fixed lists.
 * Every factory goes through the two-argument constructor, so each new or copied object draws a
 * fresh ID from one process-wide atomic counter. The processed format is an optional dictionary,
 * and processedCodec reads its codec entry back.
 */
#include "platform/capture/PhotoSettings.h"

#include <algorithm>
#include <atomic>

namespace platform::capture {

namespace {
// Starts at 1, and each post-increment is atomic, so objects built at the same time on different
// threads never share an ID.
std::atomic<std::int64_t> gNextID{1};
constexpr FourCharCode kProRAW[] = {kRawAppleProRAW64, kRawAppleProRAW48};
constexpr FourCharCode kBayer[] = {kRawBayerRGGB14, kRawBayerGRBG14, kRawBayerGBRG14, kRawBayerBGGR14};
}  // namespace

bool isAppleProRAWPixelFormat(FourCharCode format) {
    return std::find(std::begin(kProRAW), std::end(kProRAW), format) != std::end(kProRAW);
}

bool isBayerRAWPixelFormat(FourCharCode format) {
    return std::find(std::begin(kBayer), std::end(kBayer), format) != std::end(kBayer);
}

PhotoSettings::PhotoSettings(FourCharCode raw, std::optional<foundation::Dict> format)
    : uniqueID_(gNextID++), raw_(raw), format_(std::move(format)) {}

// With no arguments, the settings have no raw format (0) and a processed format whose codec is
// HEVC.
PhotoSettings::PhotoSettings() : PhotoSettings(0, foundation::Dict{{kVideoCodecKey, kVideoCodecTypeHEVC}}) {}

PhotoSettings PhotoSettings::withFormat(foundation::Dict format) { return PhotoSettings(0, format.copy()); }

PhotoSettings PhotoSettings::withRawPixelFormat(FourCharCode rawFormat, std::optional<foundation::Dict> processedFormat) {
    if (processedFormat) processedFormat = processedFormat->copy();
    return PhotoSettings(rawFormat, std::move(processedFormat));
}

PhotoSettings PhotoSettings::from(const PhotoSettings& settings) {
    PhotoSettings copy = settings;
    // Only the ID differs from the source; the format is swapped for the result of its copy(), so
    // the copy does not share the source's dictionary object.
    copy.uniqueID_ = gNextID++;
    if (copy.format_) copy.format_ = copy.format_->copy();
    return copy;
}

std::string PhotoSettings::processedCodec() const {
    // Returns an empty string both when there is no processed format and when the codec entry is
    // not a string.
    if (!format_) return "";
    auto codec = format_->get(kVideoCodecKey);
    return codec.string() ? *codec.string() : "";
}

}  // namespace platform::capture
