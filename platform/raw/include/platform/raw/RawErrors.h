#pragma once
// The errors the RAW-capable decoder reports (foundation::Error with this domain and one of
// these codes).

namespace platform::raw {

inline constexpr const char* kRawErrorDomain = "RawDecoder";

enum class RawError : int {
    Unreadable = 1,        // no data, not a picture the decoder knows, or no image in it
    DecoderFailed = 2,     // LibRaw refused the file (its message follows)
    UnexpectedLayout = 3,  // the decoder's output is not the layout asked for
    OutOfMemory = 4,
    CannotReadFile = 5,
};

}  // namespace platform::raw
