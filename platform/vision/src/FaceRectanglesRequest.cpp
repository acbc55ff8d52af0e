#include "platform/vision/FaceRectanglesRequest.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "platform/image/Context.h"

namespace platform::vision {

namespace {

using foundation::Error;

Error visionError(VisionError code, std::string description) {
    return {kVisionErrorDomain, static_cast<int>(code), std::move(description)};
}

// Detection runs on a copy no larger than this on its longer side: faces the cascade can
// find (24 pixels and up) stay findable in viewfinder frames, and a 12-megapixel photo
// does not cost seconds.
constexpr double kMaxDetectionSide = 640;

// The detector's confidence comes from the sum of the cascade's last stage for the best window
// of each group of overlapping detections (its "level weight"). Every window that passes all
// stages has a sum at or above that stage's threshold; on our test pictures clear frontal faces
// reach 6.5 to 7.5, while the usual false positives of textured scenes (foliage, stone, text)
// stay between -1 and 3.6. The sum is mapped through a logistic curve centred at 4.5 with a
// spread of 0.75: a face at 6.6 gives 0.94, a false positive at 3.6 gives 0.23, at 2.5 0.07.
constexpr double kWeightAtHalf = 4.5;
constexpr double kWeightSpread = 0.75;

double confidenceFromWeight(double weight) { return 1.0 / (1.0 + std::exp(-(weight - kWeightAtHalf) / kWeightSpread)); }

struct LoadedCascade {
    std::mutex mutex;  // detectMultiScale keeps scratch state in the classifier
    cv::CascadeClassifier classifier;
};

// Cascades load once per process and path; a missing file is not remembered, so it is found
// once installed.
std::shared_ptr<LoadedCascade> loadCascade(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<LoadedCascade>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    // Detection runs in the calling thread: a small picture once in a while does not need
    // OpenCV's own thread pool competing with the render workers on the frame path.
    cv::setNumThreads(0);
    auto cascade = std::make_shared<LoadedCascade>();
    try {
        if (!cascade->classifier.load(path.string()) || cascade->classifier.empty()) return nullptr;
    } catch (const cv::Exception&) {
        return nullptr;
    }
    loaded.emplace(path, cascade);
    return cascade;
}

const image::Context& greyContext() {
    static const image::Context context([] {
        image::ContextOptions o;
        o.name = "FaceDetection";
        o.cacheIntermediates = false;
        return o;
    }());
    return context;
}

enum class QuarterTurn { None, Clockwise, CounterClockwise, HalfTurn };

// Faces in `upright` turned by `turn`, with boxes given in the unturned picture (normalised,
// y up).
foundation::Result<std::vector<FaceObservation>> detectTurned(LoadedCascade& cascade, const cv::Mat& upright,
                                                              QuarterTurn turn) {
    const int width = upright.cols, height = upright.rows;
    cv::Mat turned;
    std::vector<cv::Rect> boxes;
    std::vector<int> levels;
    std::vector<double> weights;
    try {
        switch (turn) {
            case QuarterTurn::None:
                turned = upright;
                break;
            case QuarterTurn::Clockwise:
                cv::rotate(upright, turned, cv::ROTATE_90_CLOCKWISE);
                break;
            case QuarterTurn::CounterClockwise:
                cv::rotate(upright, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
                break;
            case QuarterTurn::HalfTurn:
                cv::rotate(upright, turned, cv::ROTATE_180);
                break;
        }
        std::lock_guard lock(cascade.mutex);
        cascade.classifier.detectMultiScale(turned, boxes, levels, weights, 1.1, 3, 0, cv::Size(24, 24), cv::Size(),
                                            true);
    } catch (const cv::Exception& ex) {
        return visionError(VisionError::RenderFailed, ex.what());
    }
    std::vector<FaceObservation> faces;
    faces.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Rect& t = boxes[i];
        // The box in the unturned picture's pixels (top-left origin).
        cv::Rect b = t;
        switch (turn) {
            case QuarterTurn::None:
                break;
            case QuarterTurn::Clockwise:
                b = {t.y, height - t.x - t.width, t.height, t.width};
                break;
            case QuarterTurn::CounterClockwise:
                b = {width - t.y - t.height, t.x, t.height, t.width};
                break;
            case QuarterTurn::HalfTurn:
                b = {width - t.x - t.width, height - t.y - t.height, t.width, t.height};
                break;
        }
        const double weight = i < weights.size() ? weights[i] : 0.0;
        faces.push_back({{double(b.x) / width, 1.0 - double(b.y + b.height) / height, double(b.width) / width,
                          double(b.height) / height},
                         confidenceFromWeight(weight)});
    }
    return faces;
}

}  // namespace

const std::filesystem::path& FaceRectanglesRequest::defaultCascadePath() {
    static const std::filesystem::path path = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
    return path;
}

FaceRectanglesRequest::FaceRectanglesRequest(std::filesystem::path cascadePath)
    : cascadePath_(std::move(cascadePath)) {}

foundation::Result<std::vector<FaceObservation>> FaceRectanglesRequest::perform(const image::Image& image,
                                                                                int orientation) const {
    if (!device::current().systemVersionAtLeast(18)) return visionError(VisionError::Unsupported, "unsupported");
    if (orientation < 1 || orientation > 8)
        return visionError(VisionError::InvalidArgument,
                           "orientation " + std::to_string(orientation) + " is not 1 to 8");
    const image::Image upright = image.oriented(orientation);
    const image::Rect e = upright.extent();
    if (e.isEmpty() || e.isInfinite() || !e.isFinite())
        return visionError(VisionError::InvalidImage, "the image is empty or infinite");
    auto cascade = loadCascade(cascadePath_);
    if (!cascade) return visionError(VisionError::DetectorUnavailable, "no face detector at " + cascadePath_.string());

    const double scale = std::min(1.0, kMaxDetectionSide / std::max(e.width, e.height));
    const int width = std::max(1, static_cast<int>(std::lround(e.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(e.height * scale)));
    const image::Image placed = upright.transformed({1, 0, 0, 1, -e.x, -e.y}).transformed({scale, 0, 0, scale, 0, 0});
    auto grey = greyContext().render(placed, {0, 0, double(width), double(height)}, graphics::PixelFormat::Gray8,
                                     graphics::ColorSpace::gray());
    if (!grey) return visionError(VisionError::RenderFailed, grey.error().description);

    cv::Mat pixels(height, width, CV_8UC1, grey->data(), grey->bytesPerRow());
    cv::Mat equalised;
    try {
        cv::equalizeHist(pixels, equalised);
    } catch (const cv::Exception& ex) {
        return visionError(VisionError::RenderFailed, ex.what());
    }
    // Like the platform's detector, faces are found whatever their roll: a plain cascade finds
    // only upright faces, so the picture is also searched turned by each quarter turn, until
    // one of them shows faces.
    std::vector<FaceObservation> faces;
    for (const QuarterTurn turn : {QuarterTurn::None, QuarterTurn::Clockwise, QuarterTurn::CounterClockwise,
                                   QuarterTurn::HalfTurn}) {
        auto found = detectTurned(*cascade, equalised, turn);
        if (!found) return found.error();
        faces = std::move(*found);
        if (!faces.empty()) break;
    }
    std::stable_sort(faces.begin(), faces.end(),
                     [](const FaceObservation& a, const FaceObservation& b) { return a.confidence > b.confidence; });
    return faces;
}

}  // namespace platform::vision
