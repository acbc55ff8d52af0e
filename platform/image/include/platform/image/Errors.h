#pragma once
// The errors a render reports (foundation::Error with this domain and one of these codes).

namespace platform::image {

inline constexpr const char* kRenderErrorDomain = "platform.image";

enum class RenderError : int {
    NotFinite = 1,            // the rectangle is not finite (or infinite)
    EmptyRect = 2,            // the rectangle is empty
    TooLarge = 3,             // beyond the largest side or origin a render accepts
    OutOfMemory = 4,          // for the bitmap or an intermediate
    DestinationMismatch = 5,  // the destination bitmap's size is not the rectangle's
};

}  // namespace platform::image
