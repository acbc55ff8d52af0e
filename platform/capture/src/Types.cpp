/*
 * Converts between four-character codes and their packed 32-bit form, with the first character in
 * the high byte. It also gives the raw string name of each camera device type.
 */
#include "platform/capture/Types.h"

namespace platform::capture {

FourCharCode fourCharCode(const std::string& code) {
    // Anything other than exactly four bytes packs to 0; "abcd" gives 0x61626364.
    if (code.size() != 4) return 0;
    FourCharCode v = 0;
    for (char c : code) v = (v << 8) | std::uint8_t(c);
    return v;
}

std::string fourCharString(FourCharCode code) {
    std::string s(4, ' ');
    // The inverse of fourCharCode: character 0 comes from bits 24 to 31.
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

const char* deviceTypeRawValue(DeviceType type) {
    switch (type) {
        case DeviceType::Wide: return "AVCaptureDeviceTypeBuiltInWideAngleCamera";
        case DeviceType::UltraWide: return "AVCaptureDeviceTypeBuiltInUltraWideCamera";
        case DeviceType::Telephoto: return "AVCaptureDeviceTypeBuiltInTelephotoCamera";
        case DeviceType::TrueDepth: return "AVCaptureDeviceTypeBuiltInTrueDepthCamera";
        case DeviceType::Dual: return "AVCaptureDeviceTypeBuiltInDualCamera";
        case DeviceType::DualWide: return "AVCaptureDeviceTypeBuiltInDualWideCamera";
        case DeviceType::Triple: return "AVCaptureDeviceTypeBuiltInTripleCamera";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace platform::capture
