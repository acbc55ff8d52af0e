// A shutter press through the controllers, with the real photo-file writer: the processed photo
// opens as a HEIC with its gain map and maker tags, the RAW one decodes as a DNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "CameraRig.h"
#include "camera/CaptureController.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

using namespace camera_test;
namespace imageio = platform::imageio;
using namespace std::chrono_literals;

// libx265 keeps about 1 KB per encoder it opens (and libnuma its CPU map), Exiv2 the XMP
// namespaces it registers, for the life of the process; every other leak still fails a sanitizer run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libnuma.so\nleak:Exiv2::XmpProperties::registerNs\n";
}

TEST(CapturedPhotoFiles, AProRawCaptureGivesAHeicWithGainMapAndMakerTagsAndADng) {
    Rig rig;
    ASSERT_TRUE(rig.configure(kWide));
    auto capture = orvo::CaptureController::make();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<CapturePhoto, std::string>> photos;
    std::vector<std::string> errors;
    capture->setOnDidFinishProcessing([&](const CapturePhoto& photo, const std::string& type) {
        std::lock_guard lock(mutex);
        photos.emplace_back(photo, type);
        changed.notify_all();
    });
    capture->setOnCaptureError([&](const platform::foundation::Error& e, const std::string&, std::int64_t) {
        std::lock_guard lock(mutex);
        errors.push_back(e.message());
        changed.notify_all();
    });
    ASSERT_TRUE(capture->startCapture(*rig.controller, 2, 4032));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return photos.size() + errors.size() >= 2; }));
        for (const auto& e : errors) ADD_FAILURE() << e;
    }
    rig.controller->output()->captureQueue().sync([] {});
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_EQ(photos[0].second, "ProRAW");
    ASSERT_EQ(photos[1].second, "JPEG");
    ASSERT_TRUE(photos[0].first.fileData && photos[1].first.fileData);

    auto heic = imageio::ImageSource::fromData(*photos[1].first.fileData);
    ASSERT_TRUE(heic) << heic.error().message();
    EXPECT_EQ(heic->type(), imageio::types::heic);
    auto properties = heic->properties(0);
    ASSERT_TRUE(properties);
    auto maker = properties->get(imageio::keys::makerApple).dict();
    ASSERT_TRUE(maker);
    EXPECT_TRUE(maker->contains("33") && maker->contains("48"));
    const auto aux = heic->auxiliaryTypes(0);
    EXPECT_NE(std::find(aux.begin(), aux.end(), imageio::AuxiliaryType::HDRGainMap), aux.end());
    // The smallest supported size of the active format.
    EXPECT_EQ(properties->get("PixelWidth"), platform::foundation::Value(64));

    auto raw = platform::raw::RawFilter::fromData(*photos[0].first.fileData);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_TRUE((*raw)->isRaw());
    EXPECT_TRUE((*raw)->outputImage());
}
