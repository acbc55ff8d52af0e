#include "platform/capture/PhotoFile.h"

namespace platform::capture {

namespace {
foundation::Error notYet() { return foundation::Error{"Capture", 1, "photo files are not written yet"}; }
}  // namespace

PhotoMakerValues makerValuesForPicture(const graphics::Bitmap&) { return {}; }

foundation::Result<foundation::Bytes> makeProcessedPhotoFile(const PhotoFileRequest&) { return notYet(); }
foundation::Result<foundation::Bytes> makeRawPhotoFile(const PhotoFileRequest&) { return notYet(); }
foundation::Result<CapturePhoto> makeCapturePhoto(const PhotoFileRequest&, bool) { return notYet(); }
foundation::Result<CapturePhoto> capturePhotoFromFile(const PhotoFileRequest&, foundation::Bytes, bool) {
    return notYet();
}

}  // namespace platform::capture
