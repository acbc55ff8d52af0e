// Captures through the real photo-file writer: the files open as a phone's would.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "TestRig.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

using namespace capture_test;
using platform::foundation::Error;
namespace imageio = platform::imageio;
using namespace std::chrono_literals;

// libx265 keeps about 1 KB per encoder it opens, Exiv2 the XMP namespaces it registers, for the
// life of the process; every other leak still fails a sanitizer run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:Exiv2::XmpProperties::registerNs\n";
}

namespace {

// A device profile with three back cameras: a wide camera that offers ProRAW and one raw format, a
// telephoto camera, and a dual camera built from those two that supports depth and a portrait
// effects matte. Every camera has one 64 × 48 format with 256 × 192 photos.
const char* kPhone = R"({
  "name": "Test Phone", "modelIdentifier": "Test1,1", "systemVersion": "17.5", "physicalMemory": 4e9,
  "screen": {"width": 390, "height": 844, "scale": 3},
  "cameras": [
    {"id": "wide", "type": "wide", "position": "back", "proRAW": true, "photo": {"rawFormats": ["l64r"]},
     "formats": [{"size": [64, 48], "photoDimensions": [[256, 192]]}]},
    {"id": "tele", "type": "telephoto", "position": "back", "formats": [{"size": [64, 48], "photoDimensions": [[256, 192]]}]},
    {"id": "dual", "type": "dual", "position": "back", "constituents": ["wide", "telephoto"], "switchOvers": [2],
     "photo": {"portraitEffectsMatte": true},
     "formats": [{"size": [64, 48], "photoDimensions": [[256, 192]], "depthFormats": [{"pixelFormat": "fdep", "size": [32, 24]}]}]}
  ]})";

// Gathers the photos a capture delivers. The mutex and condition variable let the test thread wait
// while callbacks arrive, possibly from another thread.
class Collector : public PhotoCaptureDelegate {
public:
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& photo, const std::optional<Error>& error) override {
        std::lock_guard lock(mutex_);
        photos_.push_back(photo);
        // A photo is kept even when it came with an error; wait later turns the message into a
        // test failure.
        if (error) errors_.push_back(error->message());
    }
    void didFinishCapture(PhotoOutput&, std::int64_t, const std::optional<Error>&) override {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    std::vector<CapturePhoto> wait() {
        std::unique_lock lock(mutex_);
        // Waits at most 60 s. On timeout it returns whatever was collected, so the caller's size
        // checks fail instead of hanging.
        changed_.wait_for(lock, 60s, [&] { return done_; });
        for (const auto& e : errors_) ADD_FAILURE() << e;
        return photos_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturePhoto> photos_;
    std::vector<std::string> errors_;
    bool done_ = false;
};

// Runs one photo capture on a session built from kPhone, with a virtual clock and the test scene,
// using the back camera of the given type. setUp runs after the output is added and the session
// has started, so it configures an output already attached to a running session. The session stops
// once didFinishCapture arrives or the wait times out.
std::vector<CapturePhoto> capture(DeviceType type, const std::function<void(PhotoOutput&, PhotoSettings&)>& setUp) {
    auto profile = *device::DeviceProfile::fromJson(kPhone);
    DeviceDiscovery discovery(profile);
    CaptureSession session(profile);
    session.setClock(std::make_shared<VirtualClock>());
    session.setScene(testScene());
    auto output = PhotoOutput::make();
    session.setSessionPreset(SessionPreset::Photo);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(session.addInput(*CaptureDeviceInput::make(discovery.defaultDevice(type, MediaType::Video, DevicePosition::Back))));
    EXPECT_TRUE(session.addOutput(output));
    session.startRunning();
    PhotoSettings settings;
    setUp(*output, settings);
    auto collector = std::make_shared<Collector>();
    output->capturePhoto(settings, collector);
    auto photos = collector->wait();
    session.stopRunning();
    return photos;
}

}  // namespace

// A ProRAW request yields two photos, the raw one first. The processed one opens as HEIC, with the
// Apple maker dictionary, EXIF holding an FNumber, and an HDR gain map; the raw one decodes
// through RawFilter.
TEST(CapturedFiles, TheProcessedPhotoIsAHeicWithMakerTagsAndAGainMapAndTheRawOneADng) {
    auto photos = capture(DeviceType::Wide, [](PhotoOutput& output, PhotoSettings& settings) {
        ASSERT_TRUE(output.setAppleProRAWEnabled(true));
        settings = PhotoSettings::withRawPixelFormat(kRawAppleProRAW64, platform::foundation::Dict{{kVideoCodecKey, kVideoCodecTypeHEVC}});
    });
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_TRUE(photos[0].isRawPhoto && photos[0].fileData);
    ASSERT_TRUE(!photos[1].isRawPhoto && photos[1].fileData);

    auto heic = imageio::ImageSource::fromData(*photos[1].fileData);
    ASSERT_TRUE(heic) << heic.error().message();
    EXPECT_EQ(heic->type(), imageio::types::heic);
    auto properties = heic->properties(0);
    ASSERT_TRUE(properties);
    auto maker = properties->get(imageio::keys::makerApple).dict();
    ASSERT_TRUE(maker);
    EXPECT_TRUE(maker->contains("33") && maker->contains("48"));
    auto exif = properties->get(imageio::keys::exif).dict();
    ASSERT_TRUE(exif);
    EXPECT_TRUE(exif->contains("FNumber"));
    const auto aux = heic->auxiliaryTypes(0);
    EXPECT_NE(std::find(aux.begin(), aux.end(), imageio::AuxiliaryType::HDRGainMap), aux.end());

    auto raw = platform::raw::RawFilter::fromData(*photos[0].fileData);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_TRUE((*raw)->isRaw());
    EXPECT_TRUE((*raw)->outputImage());
}

// On the dual camera, depth and matte delivery must be enabled on the output and also requested in
// the settings. The single photo carries depth with calibration data and a portrait matte, but no
// hair segmentation matte, since none was requested.
TEST(CapturedFiles, APortraitPhotoCarriesDepthWithCalibrationAndItsMatte) {
    auto photos = capture(DeviceType::Dual, [](PhotoOutput& output, PhotoSettings& settings) {
        ASSERT_TRUE(output.setDepthDataDeliveryEnabled(true));
        ASSERT_TRUE(output.setPortraitEffectsMatteDeliveryEnabled(true));
        settings.depthDataDeliveryEnabled = true;
        settings.portraitEffectsMatteDeliveryEnabled = true;
    });
    ASSERT_EQ(photos.size(), 1u);
    const auto& photo = photos[0];
    ASSERT_TRUE(photo.fileData);
    ASSERT_TRUE(photo.depthData);
    EXPECT_FALSE(photo.depthData->cameraCalibrationData().empty());
    EXPECT_TRUE(photo.portraitEffectsMatte);
    EXPECT_FALSE(photo.hairSegmentationMatte);
}
