/*
 * Tests PhotoOutput on a simulated capture session: what it reports as supported for each device
 * profile, the order and thread in which photos arrive, how requests it cannot honour fail, and
 * what portrait captures carry. PhotoRig builds a running session from the kPhotoPhone profile and
 * replaces the photo maker with a hook. The hook records each PhotoFileRequest and answers a
 * one-byte file, 'R' for RAW and 'P' for processed. PhotoRecorder is the delegate: it collects
 * each delivery with its error and thread and counts finished captures under its mutex. The tests
 * capture, wait for the finished count, and only then read the deliveries and the rig's recorded
 * requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestRig.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/foundation/RunLoop.h"

using namespace capture_test;
using platform::foundation::Error;
using namespace std::chrono_literals;

namespace {

device::DeviceProfile phoneNamed(const std::string& file) {
    auto p = device::DeviceProfile::load(std::string(ORVO_SOURCE_DIR) + "/resources/devices/" + file + ".json");
    EXPECT_TRUE(p) << file << ": " << (p ? "" : p.error().description);
    return *p;
}

// A small phone: a ProRAW wide camera with a flash and two ProRAW formats, a dual camera with
// depth, and a front camera without a flash.
const char* kPhotoPhone = R"({
  "name": "Test Phone", "modelIdentifier": "Test1,1", "systemVersion": "17.5", "physicalMemory": 4e9,
  "screen": {"width": 390, "height": 844, "scale": 3},
  "cameras": [
    {"id": "wide", "name": "Back Camera", "type": "wide", "position": "back", "torch": true, "proRAW": true,
     "aperture": 1.78, "focalLength": 6.86,
     "photo": {"rawFormats": ["rgg4", "l48r", "l64r"], "zeroShutterLag": true, "responsiveCapture": true},
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[128, 96], [64, 48]]}]},
    {"id": "tele", "type": "telephoto", "position": "back", "formats": [{"size": [64, 48], "photoDimensions": [[64, 48]]}]},
    {"id": "dual", "name": "Back Dual Camera", "type": "dual", "position": "back", "constituents": ["wide", "telephoto"],
     "switchOvers": [2], "torch": true, "photo": {"portraitEffectsMatte": true, "hairMatte": true},
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]],
                  "depthFormats": [{"pixelFormat": "fdep", "size": [16, 12]}]}]},
    {"id": "front", "type": "wide", "position": "front",
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]]}]}
  ]})";

// Every delivered photo with its error and thread.
class PhotoRecorder : public PhotoCaptureDelegate {
public:
    // The thread id lets the tests check that deliveries never arrive on the test thread.
    struct Delivery {
        CapturePhoto photo;
        std::optional<Error> error;
        std::thread::id thread;
    };
    // Called once for each file, so a RAW-plus-processed capture adds two deliveries.
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& photo, const std::optional<Error>& error) override {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({photo, error, std::this_thread::get_id()});
    }
    // Called once per capture, not per file; the notification wakes waitForCaptures.
    void didFinishCapture(PhotoOutput&, std::int64_t, const std::optional<Error>&) override {
        std::lock_guard lock(mutex_);
        ++finished_;
        done_.notify_all();
    }
    // Waits up to 10 s for at least n finished captures and returns false on timeout; the
    // predicate also guards against spurious wake-ups.
    bool waitForCaptures(int n) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, 10s, [&] { return finished_ >= n; });
    }
    // Returns a copy taken under the lock, so the caller reads it without holding the mutex.
    std::vector<Delivery> deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Delivery> deliveries_;
    int finished_ = 0;
};

// A running session on the small phone with a photo output; the photo maker records the
// requests and answers a small file instead of encoding one.
struct PhotoRig {
    // The members are built in declaration order, so profile exists before discovery and session
    // use it. Configuration happens between begin and commit, and the maker hook is installed
    // before any capture. Passing start = false leaves the session stopped for the stopped-session
    // case.
    explicit PhotoRig(DeviceType type, DevicePosition position = DevicePosition::Back, bool start = true)
        : profile(*device::DeviceProfile::fromJson(kPhotoPhone)), discovery(profile), session(profile) {
        device = discovery.defaultDevice(type, MediaType::Video, position);
        session.setClock(std::make_shared<VirtualClock>());
        session.setScene(testScene());
        session.beginConfiguration();
        session.setSessionPreset(SessionPreset::Photo);
        EXPECT_TRUE(session.addInput(*CaptureDeviceInput::make(device)));
        EXPECT_TRUE(session.addOutput(output));
        session.commitConfiguration();
        // The hook runs on the capture queue, so it appends under rig.mutex; tests lock the same
        // mutex before reading requests.
        output->setPhotoMakerForTesting([this](const PhotoFileRequest& r, bool raw) {
            std::lock_guard lock(mutex);
            requests.push_back({r, raw});
            CapturePhoto photo;
            photo.fileData = platform::foundation::Bytes{raw ? std::uint8_t('R') : std::uint8_t('P')};
            return platform::foundation::Result<CapturePhoto>(std::move(photo));
        });
        if (start) session.startRunning();
    }
    // Running an empty block synchronously on the capture queue waits for queued work ahead of it,
    // so maker calls are done before the session stops and the rig's members are destroyed.
    ~PhotoRig() {
        output->captureQueue().sync([] {});
        session.stopRunning();
    }

    device::DeviceProfile profile;
    DeviceDiscovery discovery;
    CaptureSession session;
    std::shared_ptr<CaptureDevice> device;
    std::shared_ptr<PhotoOutput> output = PhotoOutput::make();
    std::shared_ptr<PhotoRecorder> recorder = std::make_shared<PhotoRecorder>();
    std::mutex mutex;
    std::vector<std::pair<PhotoFileRequest, bool>> requests;
};

// Settings dictionary naming HEVC, the only codec these outputs offer.
platform::foundation::Dict hevc() { return {{kVideoCodecKey, kVideoCodecTypeHEVC}}; }

}  // namespace

TEST(PhotoOutput, SupportFollowsTheCameraAndTheSystem) {
    struct Case {
        const char* phone;
        DeviceType type;
        DevicePosition position;
        // The flags are in the order the cases list them: ProRAW, depth, zero shutter lag,
        // responsive capture, shutter-sound suppression, hair matte.
        bool proRAW, depth, zeroShutterLag, responsive, shutterSound, hair;
        std::vector<FlashMode> flash;
    };
    const std::vector<FlashMode> all{FlashMode::Off, FlashMode::On, FlashMode::Auto}, off{FlashMode::Off};
    const Case cases[] = {
        {"iphone15pro", DeviceType::Triple, DevicePosition::Back, true, true, true, true, false, true, all},
        {"iphone15pro", DeviceType::Wide, DevicePosition::Front, true, false, true, true, false, false, off},
        {"iphone15", DeviceType::Wide, DevicePosition::Back, false, false, true, true, false, false, all},
        {"iphonexs", DeviceType::Dual, DevicePosition::Back, false, true, true, false, false, false, all},
        {"iphone17pro", DeviceType::Triple, DevicePosition::Back, true, true, true, true, true, true, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + " " + deviceTypeRawValue(c.type));
        auto profile = phoneNamed(c.phone);
        DeviceDiscovery discovery(profile);
        CaptureSession session(profile);
        auto output = PhotoOutput::make();
        // An output not yet added to a session reports no ProRAW and no flash modes.
        EXPECT_FALSE(output->isAppleProRAWSupported()) << "outside a session";
        EXPECT_TRUE(output->supportedFlashModes().empty());
        session.setSessionPreset(SessionPreset::Photo);
        ASSERT_TRUE(session.addInput(*CaptureDeviceInput::make(discovery.defaultDevice(c.type, MediaType::Video, c.position))));
        ASSERT_TRUE(session.addOutput(output));

        EXPECT_EQ(output->isAppleProRAWSupported(), c.proRAW);
        // Enabling ProRAW succeeds exactly when it is supported, and the raw format list includes
        // a ProRAW format only then.
        EXPECT_EQ(bool(output->setAppleProRAWEnabled(true)), c.proRAW);
        const auto raw = output->availableRawPhotoPixelFormatTypes();
        const bool offersProRAW = std::any_of(raw.begin(), raw.end(), isAppleProRAWPixelFormat);
        EXPECT_EQ(offersProRAW, c.proRAW);
        // Turning ProRAW off is always accepted and drops every ProRAW format from the list.
        ASSERT_TRUE(output->setAppleProRAWEnabled(false));
        const auto plain = output->availableRawPhotoPixelFormatTypes();
        EXPECT_TRUE(std::none_of(plain.begin(), plain.end(), isAppleProRAWPixelFormat));
        EXPECT_EQ(output->availablePhotoCodecTypes(), std::vector<std::string>{kVideoCodecTypeHEVC});

        EXPECT_EQ(output->isDepthDataDeliverySupported(), c.depth);
        // Matte support depends on depth delivery being enabled first, so the order of these calls
        // matters.
        EXPECT_FALSE(output->isPortraitEffectsMatteDeliverySupported()) << "before depth is on";
        if (c.depth) {
            ASSERT_TRUE(output->setDepthDataDeliveryEnabled(true));
            EXPECT_TRUE(output->isPortraitEffectsMatteDeliverySupported());
            EXPECT_EQ(output->availableSemanticSegmentationMatteTypes().size(), c.hair ? 1u : 0u);
        } else {
            EXPECT_FALSE(output->setDepthDataDeliveryEnabled(true));
        }

        EXPECT_EQ(output->isZeroShutterLagSupported(), c.zeroShutterLag);
        // Responsive capture reports as supported only after zero shutter lag is on; fast-capture
        // prioritization follows the same answer.
        EXPECT_FALSE(output->isResponsiveCaptureSupported()) << "before zero shutter lag is on";
        if (c.zeroShutterLag) {
            ASSERT_TRUE(output->setZeroShutterLagEnabled(true));
        }
        EXPECT_EQ(output->isResponsiveCaptureSupported(), c.responsive);
        EXPECT_EQ(bool(output->setResponsiveCaptureEnabled(true)), c.responsive);
        EXPECT_EQ(output->isFastCapturePrioritizationSupported(), c.responsive);
        EXPECT_EQ(output->isShutterSoundSuppressionSupported(), c.shutterSound);
        EXPECT_EQ(output->supportedFlashModes(), c.flash);
        // Live Photo capture is refused for every case.
        EXPECT_FALSE(output->setLivePhotoCaptureEnabled(true));

        // Dimensions: the smallest until set, and only what the active format lists.
        const auto& listed = session.inputs().front()->device()->activeFormat().supportedMaxPhotoDimensions();
        ASSERT_FALSE(listed.empty());
        // The last listed dimensions are accepted; {123, 45}, which no format lists, is refused.
        EXPECT_TRUE(output->setMaxPhotoDimensions(listed.back()));
        EXPECT_EQ(output->maxPhotoDimensions(), listed.back());
        EXPECT_FALSE(output->setMaxPhotoDimensions({123, 45}));
    }
}

TEST(PhotoOutput, TheRawPhotoOfAPairArrivesFirstOnTheCaptureThread) {
    PhotoRig rig(DeviceType::Wide);
    ASSERT_TRUE(rig.output->setAppleProRAWEnabled(true));
    // Bayer first, then the two ProRAW formats in the profile's order.
    EXPECT_EQ(rig.output->availableRawPhotoPixelFormatTypes(),
              (std::vector<FourCharCode>{kRawBayerRGGB14, kRawAppleProRAW48, kRawAppleProRAW64}));
    ASSERT_TRUE(rig.output->setMaxPhotoDimensions({128, 96}));
    rig.output->setMaxPhotoQualityPrioritization(QualityPrioritization::Quality);
    ASSERT_TRUE(rig.device->lockForConfiguration());
    ASSERT_TRUE(rig.device->setVideoZoomFactor(2));
    rig.device->unlockForConfiguration();

    // The first settings ask for a ProRAW64 plus HEVC pair at 128 × 96 with flash; the second
    // settings take the default smallest size. Settings made later get a larger uniqueID.
    auto settings = PhotoSettings::withRawPixelFormat(kRawAppleProRAW64, hevc());
    settings.flashMode = FlashMode::On;
    settings.maxPhotoDimensions = {128, 96};
    settings.photoQualityPrioritization = QualityPrioritization::Speed;
    auto second = PhotoSettings::withFormat(hevc());  // the smallest size
    EXPECT_GT(second.uniqueID(), settings.uniqueID());
    rig.output->capturePhoto(settings, rig.recorder);
    rig.output->capturePhoto(second, rig.recorder);
    ASSERT_TRUE(rig.recorder->waitForCaptures(2));

    const auto got = rig.recorder->deliveries();
    // Three deliveries: the first capture's RAW file, then its processed file, then the second
    // capture's processed file, all carrying their own capture's uniqueID.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].photo.isRawPhoto);
    EXPECT_FALSE(got[1].photo.isRawPhoto);
    EXPECT_FALSE(got[2].photo.isRawPhoto);
    EXPECT_EQ(got[0].photo.requestUniqueID, settings.uniqueID());
    EXPECT_EQ(got[1].photo.requestUniqueID, settings.uniqueID());
    EXPECT_EQ(got[2].photo.requestUniqueID, second.uniqueID());
    for (const auto& d : got) {
        EXPECT_FALSE(d.error) << d.error->message();
        EXPECT_NE(d.thread, std::this_thread::get_id());
        ASSERT_TRUE(d.photo.fileData);
    }
    EXPECT_EQ((*got[0].photo.fileData)[0], 'R');

    // What the photo file was asked for: the scene at the chosen size in sensor orientation,
    // the exposure of the scene's light and the lens.
    std::lock_guard lock(rig.mutex);
    // The maker saw three requests in delivery order, so index 1 is the first capture's processed
    // picture at 128 × 96 and index 2 is the second capture's 64-wide picture.
    ASSERT_EQ(rig.requests.size(), 3u);
    const PhotoFileRequest& r = rig.requests[1].first;
    EXPECT_EQ(r.picture.width(), 128);
    EXPECT_EQ(r.picture.height(), 96);
    EXPECT_EQ(r.picture.format(), platform::graphics::PixelFormat::RGBA8);
    EXPECT_EQ(rig.requests[2].first.picture.width(), 64);
    // Zoom 2 fills the frame with the scene's middle: the white square covers the centre.
    EXPECT_EQ(r.picture.row(48)[4 * 64], 255);
    EXPECT_EQ(r.picture.row(2)[4 * 2], 0);
    // ISO is the device's current ISO rounded to a whole number.
    EXPECT_EQ(r.iso, std::round(rig.device->iso()));
    EXPECT_NEAR(r.fNumber, 1.78, 1e-9);
    EXPECT_NEAR(r.focalLength, 6.86, 1e-9);
    EXPECT_EQ(r.model, "Test Phone");
    EXPECT_EQ(r.lensModel, "Test Phone back camera 6.86mm f/1.78");
    EXPECT_TRUE(r.fastEncode);
    EXPECT_EQ(r.requestUniqueID, settings.uniqueID());
    // The wide camera delivers no depth.
    EXPECT_FALSE(r.depth);
}

// Each failure must reach the delegate off the test thread, in the capture error domain, with no
// file data and the settings' uniqueID.
TEST(PhotoOutput, RequestsTheOutputCannotHonourFailThroughTheDelegate) {
    struct Case {
        const char* what;
        DeviceType type;
        DevicePosition position;
        std::function<PhotoSettings()> settings;
    };
    const Case cases[] = {
        {"flash on a camera without one", DeviceType::Wide, DevicePosition::Front,
         [] {
             PhotoSettings s;
             s.flashMode = FlashMode::On;
             return s;
         }},
        {"a RAW format not offered", DeviceType::Wide, DevicePosition::Back,
         [] { return PhotoSettings::withRawPixelFormat(kRawAppleProRAW64, hevc()); }},
        {"a size above the output's maximum", DeviceType::Wide, DevicePosition::Back,
         [] {
             PhotoSettings s;
             s.maxPhotoDimensions = {128, 96};
             return s;
         }},
        {"depth the output does not deliver", DeviceType::Dual, DevicePosition::Back,
         [] {
             PhotoSettings s;
             s.depthDataDeliveryEnabled = true;
             return s;
         }},
        {"a codec not offered", DeviceType::Wide, DevicePosition::Back,
         [] { return PhotoSettings::withFormat({{kVideoCodecKey, "avc1"}}); }},
        {"shutter sound suppression before system 18", DeviceType::Wide, DevicePosition::Back,
         [] {
             PhotoSettings s;
             s.shutterSoundSuppressionEnabled = true;
             return s;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoRig rig(c.type, c.position);
        const PhotoSettings settings = c.settings();
        rig.output->capturePhoto(settings, rig.recorder);
        ASSERT_TRUE(rig.recorder->waitForCaptures(1));
        const auto got = rig.recorder->deliveries();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(got[0].error);
        EXPECT_EQ(got[0].error->domain, kCaptureErrorDomain);
        EXPECT_FALSE(got[0].photo.fileData);
        EXPECT_EQ(got[0].photo.requestUniqueID, settings.uniqueID());
        EXPECT_NE(got[0].thread, std::this_thread::get_id());
    }
    // A stopped session takes no photo either.
    PhotoRig stopped(DeviceType::Wide, DevicePosition::Back, false);
    stopped.output->capturePhoto(PhotoSettings(), stopped.recorder);
    ASSERT_TRUE(stopped.recorder->waitForCaptures(1));
    EXPECT_TRUE(stopped.recorder->deliveries().at(0).error);
}

TEST(PhotoOutput, AnInjectedErrorFailsThatPhotoOnly) {
    PhotoRig rig(DeviceType::Wide);
    ASSERT_TRUE(rig.output->setAppleProRAWEnabled(true));
    // The hook is consulted per file with the raw flag; here only the RAW file fails, and the
    // processed file of the same pair is still delivered with its data.
    rig.output->setCaptureErrorForTesting([](const PhotoSettings&, bool raw) -> std::optional<Error> {
        if (raw) return Error{"Test", 7, "sensor overheated"};
        return std::nullopt;
    });
    rig.output->capturePhoto(PhotoSettings::withRawPixelFormat(kRawAppleProRAW48, hevc()), rig.recorder);
    // Both files belong to one capture, so a single finished capture is awaited.
    ASSERT_TRUE(rig.recorder->waitForCaptures(1));
    const auto got = rig.recorder->deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].photo.isRawPhoto);
    ASSERT_TRUE(got[0].error);
    EXPECT_EQ(got[0].error->description, "sensor overheated");
    EXPECT_FALSE(got[0].photo.fileData);
    EXPECT_FALSE(got[1].photo.isRawPhoto);
    EXPECT_FALSE(got[1].error);
    EXPECT_TRUE(got[1].photo.fileData);
}

TEST(PhotoOutput, PortraitCapturesCarryDepthWithCalibrationAndMattes) {
    PhotoRig rig(DeviceType::Dual);
    ASSERT_TRUE(rig.output->setDepthDataDeliveryEnabled(true));
    ASSERT_TRUE(rig.output->setPortraitEffectsMatteDeliveryEnabled(true));
    ASSERT_TRUE(rig.output->setEnabledSemanticSegmentationMatteTypes(rig.output->availableSemanticSegmentationMatteTypes()));
    // "teeth" is not among the available matte types, so the call is refused.
    EXPECT_FALSE(rig.output->setEnabledSemanticSegmentationMatteTypes({"teeth"}));
    PhotoSettings settings;
    settings.depthDataDeliveryEnabled = true;
    settings.portraitEffectsMatteDeliveryEnabled = true;
    settings.enabledSemanticSegmentationMatteTypes = {kSemanticSegmentationMatteTypeHair};
    rig.output->capturePhoto(settings, rig.recorder);
    ASSERT_TRUE(rig.recorder->waitForCaptures(1));
    ASSERT_FALSE(rig.recorder->deliveries().at(0).error);

    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(rig.requests.size(), 1u);
    const PhotoFileRequest& r = rig.requests[0].first;
    ASSERT_TRUE(r.depth);
    // The depth width 16 matches the dual camera's 16 × 12 depth format in the profile.
    EXPECT_EQ(r.depth->width(), 16);
    EXPECT_FALSE(r.depth->cameraCalibrationData().empty());
    // The near square in the middle, the far wall at the corner.
    EXPECT_NEAR(r.depth->at(8, 6), kNear, 1e-6);
    EXPECT_NEAR(r.depth->at(0, 0), kFar, 1e-6);
    ASSERT_TRUE(r.portraitEffectsMatte && r.hairSegmentationMatte);
    EXPECT_EQ(r.portraitEffectsMatte->width(), 32);
    // The effects matte is 255 at its centre (16, 12) and 0 at the corner, as is the hair matte.
    EXPECT_EQ(r.portraitEffectsMatte->row(12)[16], 255);
    EXPECT_EQ(r.portraitEffectsMatte->row(0)[0], 0);
    EXPECT_EQ(r.hairSegmentationMatte->row(0)[0], 0);
}
