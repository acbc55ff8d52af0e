#pragma once
// Names and small values shared by the capture stand-in.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/device/Cameras.h"

namespace platform::capture {

using FourCharCode = std::uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return (FourCharCode(std::uint8_t(code[0])) << 24) | (FourCharCode(std::uint8_t(code[1])) << 16) |
           (FourCharCode(std::uint8_t(code[2])) << 8) | FourCharCode(std::uint8_t(code[3]));
}
FourCharCode fourCharCode(const std::string& code);  // 0 unless exactly four characters
std::string fourCharString(FourCharCode code);

// Bi-planar 4:2:0, full-range luma and interleaved CbCr (875704422).
constexpr FourCharCode kPixelFormat420f = fourCharCode("420f");
constexpr FourCharCode kDepthFloat32 = fourCharCode("fdep");
constexpr FourCharCode kDepthFloat16 = fourCharCode("hdep");
constexpr FourCharCode kDisparityFloat32 = fourCharCode("fdis");
constexpr FourCharCode kDisparityFloat16 = fourCharCode("hdis");

using DeviceType = device::CameraType;
using DevicePosition = device::CameraPosition;

// The capture system's raw name of a device type ("AVCaptureDeviceTypeBuiltInWideAngleCamera", …).
const char* deviceTypeRawValue(DeviceType type);

enum class MediaType { Video, DepthData };

// Stabilisation modes with their raw values: off 0, standard 1, cinematic 2, cinematic extended 3.
enum class VideoStabilizationMode { Off = 0, Standard = 1, Cinematic = 2, CinematicExtended = 3, Auto = -1 };

enum class SessionPreset { Photo, High, Medium, Low, InputPriority };

// Media time: nanoseconds since the session's clock began.
using MediaTime = std::chrono::nanoseconds;
// Truncated, so that n frames at n frames per second fit in one second.
inline MediaTime frameDuration(double framesPerSecond) {
    return MediaTime(static_cast<std::int64_t>(1e9 / framesPerSecond));
}

// Notification names the session posts through foundation's default NotificationCenter, with
// the session as the object. The runtime error carries the Error's description under
// kSessionErrorKey, its domain and code under "domain" and "code".
inline constexpr const char* kSessionDidStartRunningNotification = "CaptureSessionDidStartRunning";
inline constexpr const char* kSessionDidStopRunningNotification = "CaptureSessionDidStopRunning";
inline constexpr const char* kSessionRuntimeErrorNotification = "CaptureSessionRuntimeError";
inline constexpr const char* kSessionErrorKey = "error";

inline constexpr const char* kCaptureErrorDomain = "CaptureError";
inline constexpr const char* kSceneErrorDomain = "CaptureScene";

}  // namespace platform::capture
