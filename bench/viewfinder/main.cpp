// The live viewfinder: one camera frame to the phone's drawable, without and with the depth
// effect, and the frame rate held over simulated capture at 30 and 24 frames per second.
// --smoke: a tiny frame and drawable, one run, half a second of capture. --png DIR: the
// bundle's default scene as the view shows it, without and with the effect, as PNG files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_engine/BenchUtil.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/CaptureInput.h"
#include "platform/capture/DeviceDiscovery.h"
#include "platform/capture/FrameRenderer.h"
#include "platform/capture/Scene.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/gpu/ResampledPicture.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/imageio/ImageDestination.h"
#include "viewfinder/FrameImages.h"
#include "viewfinder/MetalViewFinderController.h"

using namespace platform;
using orvo::MetalViewFinderController;
using orvo::PreviewMetalView;

namespace {

// frameW/frameH and depthW/depthH become the camera formats in the profile; viewW/viewH and scale
// give the screen size and the preview view's bounds and content scale.
struct Sizes {
    int frameW, frameH, depthW, depthH;
    double viewW, viewH, scale;
};

// A phone with one triple camera of the given frame and depth sizes.
device::DeviceProfile benchProfile(const Sizes& s) {
    char json[1024];
    // Each single lens and the triple share the frame size, but only the triple lists a depth
    // format, which is why the depth format is taken from the triple device found below.
    std::snprintf(json, sizeof json, R"({
      "modelIdentifier": "Bench1,1", "systemVersion": "18.0", "physicalMemory": 8e9,
      "screen": {"width": %g, "height": %g, "scale": %g},
      "cameras": [
        {"id": "ultra", "type": "ultraWide", "position": "back", "formats": [{"size": [%d, %d], "frameRate": [1, 60]}]},
        {"id": "wide", "type": "wide", "position": "back", "formats": [{"size": [%d, %d], "frameRate": [1, 60]}]},
        {"id": "tele", "type": "telephoto", "position": "back", "formats": [{"size": [%d, %d], "frameRate": [1, 60]}]},
        {"id": "triple", "type": "triple", "position": "back", "constituents": ["ultraWide", "wide", "telephoto"],
         "switchOvers": [2, 6], "zoom": {"min": 1, "max": 20},
         "formats": [{"size": [%d, %d], "frameRate": [1, 60], "stabilisation": ["standard"],
                      "depthFormats": [{"pixelFormat": "fdep", "size": [%d, %d]}]}]}
      ]})",
                  s.viewW, s.viewH, s.scale, s.frameW, s.frameH, s.frameW, s.frameH, s.frameW, s.frameH, s.frameW,
                  s.frameH, s.depthW, s.depthH);
    // A profile that fails to parse prints its error and ends the program with status 1.
    auto p = device::DeviceProfile::fromJson(json);
    if (!p) {
        std::printf("bad profile: %s\n", p.error().description.c_str());
        std::exit(1);
    }
    return *p;
}

// An upright scene: textured wall 5 m away, a person-sized block 1.2 m away in the middle.
std::shared_ptr<const capture::Scene> benchScene(int w, int h) {
    auto picture = bench::syntheticPhoto(w, h);
    // The depth map is a quarter of the picture on each side; for 1536 x 2048 that gives 384 x
    // 512.
    auto depth = imageio::DepthData::allocate(w / 4, h / 4, imageio::DepthDataType::Depth);
    for (int y = 0; y < depth->height(); ++y)
        for (int x = 0; x < depth->width(); ++x) {
            // Near means strictly inside the middle third across and below the top quarter; for
            // the 384 x 512 map that is x 129..255 and y 129..511, and for the smoke run's 12 x 16
            // map, x 5..7 and y 5..15.
            const bool near = x > depth->width() / 3 && x < depth->width() * 2 / 3 && y > depth->height() / 4;
            depth->row(y)[x] = near ? 1.2f : 5.0f;
        }
    return capture::Scene::make(std::move(picture), std::move(*depth));
}

struct Timing {
    // Values are in seconds; best starts huge so that the first timed run replaces it.
    double mean = 0, best = 1e9, cpu = 0;
};

template <class F>
Timing timeRuns(int runs, F&& once) {
    Timing t;
    // runs + 1 calls are made and the first is only warm-up; with runs 10, 11 calls happen and
    // mean sums the last 10 at a tenth each. With runs 0, only the warm-up call happens and the
    // Timing keeps its starting values.
    for (int i = 0; i <= runs; ++i) {
        const double t0 = bench::now(), c0 = bench::cpuSeconds();
        once();
        const double dt = bench::now() - t0;
        if (i == 0) continue;  // warm-up: pools and pages
        t.mean += dt / runs;
        t.cpu += (bench::cpuSeconds() - c0) / runs;
        t.best = std::min(t.best, dt);
    }
    return t;
}

// The target is only printed for comparison; nothing checks it.
void line(const char* what, const Timing& t, double targetMs) {
    std::printf("  %-44s mean %8.2f ms  best %8.2f ms  cpu %8.2f ms  (target %.0f ms)\n", what, t.mean * 1e3,
                t.best * 1e3, t.cpu * 1e3, targetMs);
}

// Runs the camera for `seconds` of real time and answers the frames shown per second and the
// processor seconds used per second.
std::pair<double, double> runCapture(const std::shared_ptr<capture::CaptureDevice>& camera,
                                  const std::shared_ptr<const capture::Scene>& scene, bool depth, double seconds,
                                  const Sizes& sizes) {
    capture::CaptureSession session;
    session.setScene(scene);
    auto controller = MetalViewFinderController::make();
    auto view = PreviewMetalView::make({0, 0, sizes.viewW, sizes.viewH}, gpu::Device::systemDefault());
    view->setContentScaleFactor(sizes.scale);
    view->setFaceDetectionEnabled(false);  // its main-thread work is not served here
    controller->setPreviewView(view);
    session.beginConfiguration();
    session.addInput(*capture::CaptureDeviceInput::make(camera));
    // The session is committed only when the controller reports Configured.
    if (controller->configureOutputs(session, camera, depth) == orvo::ViewFinderConfiguration::Configured)
        session.commitConfiguration();
    session.startRunning();
    bench::now();
    const double t0 = bench::now(), c0 = bench::cpuSeconds();
    // This count is taken after startRunning, so frames presented before timing began are
    // excluded.
    const auto shown0 = view->drawableLayer()->presentedCount();
    while (bench::now() - t0 < seconds) usleep(20000);
    const auto shown = view->drawableLayer()->presentedCount() - shown0;
    // cpu / wall gives cores busy: 15 processor seconds over 10 s of wall time reads as 1.50.
    const double wall = bench::now() - t0, cpu = bench::cpuSeconds() - c0;
    const auto captured = session.framesCaptured();
    session.stopRunning();
    // The counts are printed only when the controller has a synchronizer.
    if (auto synchronizer = controller->outputSynchronizer())
        std::printf("  (%llu frames filmed, %llu handed to the viewfinder, %llu dropped late)\n",
                    static_cast<unsigned long long>(captured),
                    static_cast<unsigned long long>(synchronizer->deliveredCount()),
                    static_cast<unsigned long long>(synchronizer->droppedCount()));
    // An empty block run synchronously on the data-output queue returns only after the work queued
    // before it, then pending GPU frames are awaited, before the controller and view go out of
    // scope.
    controller->dataOutputQueue().sync([] {});
    view->waitUntilFramesComplete();
    // For example, 290 frames shown over 10.05 s gives 28.9 frames per second.
    return {double(shown) / wall, cpu / wall};
}

// Writes what the view shows for the bundle's default scene, without and with the depth
// effect (after a second of frames, so the blur has built up), as PNG files into `dir`.
int writePictures(const std::string& dir) {
    const Sizes sizes{1920, 1440, 640, 480, 390, 844, 3};
    device::setCurrent(benchProfile(sizes));
    auto scene = capture::Scene::load("default", foundation::Bundle::main());
    if (!scene) {
        std::printf("no scene: %s\n", scene.error().description.c_str());
        return 1;
    }
    capture::DeviceDiscovery discovery(device::current());
    auto camera = discovery.defaultDevice(capture::DeviceType::Triple, capture::MediaType::Video,
                                          capture::DevicePosition::Back);
    if (camera->lockForConfiguration()) {
        camera->setVideoZoomFactor(2);
        camera->unlockForConfiguration();
    }
    capture::FrameRenderer renderer(*scene);
    auto state = camera->frameState();
    // Only this state asks for depth; the profile gives the triple one depth format, so front()
    // takes that one.
    state.depthFormat = camera->activeFormat().supportedDepthDataFormats().front();
    auto view = PreviewMetalView::make({0, 0, sizes.viewW, sizes.viewH}, gpu::Device::systemDefault());
    view->setContentScaleFactor(sizes.scale);
    view->setFaceDetectionEnabled(false);
    orvo::DepthEffectPreview effect;
    effect.prepare({capture::kPixelFormat420f, sizes.frameW, sizes.frameH}, 3);
    for (bool depth : {false, true}) {
        // The depth pass draws 24 frames, a second at 24 frames per second, so the blur has built
        // up; the plain pass needs one.
        const int frames = depth ? 24 : 1;
        std::optional<image::Image> general;  // the last frame as a step-by-step float recipe
        for (int i = 0; i < frames; ++i) {
            auto pixels = renderer.renderVideo(state, i, capture::MediaTime(0));
            std::optional<image::Image> image = orvo::imageFromPixelBuffer(pixels);
            // Taken before the effect runs, so general starts as the plain frame.
            general = image;
            if (depth) {
                auto map = renderer.renderDepth(state, true, i, capture::MediaTime(0));
                image = effect.render(pixels, map, 0.5, 0.5, 2.8f, 50, 5, 2000, 1);
                // The map now holds the blur amounts.
                auto blur = image::makeFilter("CIMaskedVariableBlur");
                // The step-by-step recipe blurs a half-size copy (1920 x 1440 becomes 960 x 720),
                // scales it back by 2 and crops to the original extent.
                blur->setValue("inputImage", general->transformed(image::Affine::scale(0.5, 0.5)));
                blur->setValue("inputMask", *effect.blurMask(*orvo::imageFromDepthData(map), 1, sizes.frameW / 2.0));
                blur->setValue("inputRadius", 5.0);
                general = blur->outputImage()->transformed(image::Affine::scale(2, 2)).cropped(general->extent());
            }
            view->setInternalImage(image);
            // Waiting after each draw makes the layer's presented contents belong to this frame
            // before the next one starts.
            view->draw();
            view->waitUntilFramesComplete();
        }
        // This holds what the view presented for the last frame of the pass.
        auto shown = view->drawableLayer()->presentedContents();
        {
            // The same frame through the general renderer, as the view drew it before.
            const auto [dW, dH] = view->drawableLayer()->drawableSize();
            const auto fill = orvo::aspectFill(general->extent(), 6, dW, dH);
            auto texture = gpu::Texture::make(dW, dH);
            // This render gets no command buffer of its own.
            view->ciContext()->render(general->transformed(fill.transform), texture, nullptr,
                                      {0, 0, double(dW), double(dH)}, graphics::ColorSpace::deviceRGB());
            view->waitUntilFramesComplete();
            // An empty buffer on the same queue is committed and awaited so that the render before
            // it is done before the texture's bitmap is read.
            auto buffer = view->ciContext()->commandQueue()->makeCommandBuffer();
            buffer->commit();
            buffer->waitUntilCompleted();
            int most = 0;
            long differ = 0;
            for (int y = 0; y < dH; ++y)
                for (int x = 0; x < dW * 4; ++x) {
                    const int d = std::abs(int(shown->row(y)[x]) - int(texture->bitmap().row(y)[x]));
                    most = std::max(most, d);
                    differ += d > 0;
                }
            std::printf("%s: against the step-by-step float render, max difference %d levels, %ld of %ld values differ\n",
                        depth ? "depth effect" : "frame", most, differ, long(dW) * dH * 4);
        }
        const std::string path = dir + (depth ? "/viewfinder-depth.png" : "/viewfinder.png");
        auto out = imageio::ImageDestination::toFile(path, imageio::types::png);
        // Any failure (no presented image, no destination, a refused image or a failed finalize)
        // prints the path and returns 1; a file from the plain pass stays written if the depth
        // pass fails.
        if (!shown || !out || !out->addImage(*shown) || !out->finalize()) {
            std::printf("could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --png is looked for first and needs a value after it; when present, nothing else runs.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--png") return writePictures(argv[i + 1]);
    const bool smoke = bench::smokeRun(argc, argv);
    // --only plain|depth|before: that frame render alone (before: the step-by-step depth
    // render), for profiling.
    std::string only;
    // When --only appears more than once, the last value wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--only") only = argv[i + 1];
    // The run count is read from the first argument: a flag there, such as --only, reads as 0 and
    // the max makes it 1 run.
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const double seconds = smoke ? 0.5 : (argc > 2 ? std::atof(argv[2]) : 10);
    const Sizes sizes = smoke ? Sizes{64, 48, 32, 24, 39, 84, 1} : Sizes{1920, 1440, 640, 480, 390, 844, 3};
    device::setCurrent(benchProfile(sizes));
    capture::DeviceDiscovery discovery(device::current());
    auto camera = discovery.defaultDevice(capture::DeviceType::Triple, capture::MediaType::Video,
                                          capture::DevicePosition::Back);
    // The scene is upright (1536 wide, 2048 high) while the camera frame is 1920 x 1440.
    auto scene = benchScene(smoke ? 48 : 1536, smoke ? 64 : 2048);

    // One frame and its depth, as the camera delivers them at zoom 2 (same field of view).
    if (camera->lockForConfiguration()) {
        camera->setVideoZoomFactor(2);
        camera->unlockForConfiguration();
    }
    capture::FrameRenderer renderer(scene);
    const auto state = camera->frameState();
    auto pixels = renderer.renderVideo(state, 0, capture::MediaTime(0));
    // A copy with the depth format set, so the video frame above is rendered without asking for
    // depth.
    auto depthState = state;
    depthState.depthFormat = camera->activeFormat().supportedDepthDataFormats().front();
    auto depth = renderer.renderDepth(depthState, true, 0, capture::MediaTime(0));
    // Either render coming back empty ends the run with status 1.
    if (!pixels || !depth) {
        std::printf("no frame\n");
        return 1;
    }

    auto view = PreviewMetalView::make({0, 0, sizes.viewW, sizes.viewH}, gpu::Device::systemDefault());
    view->setContentScaleFactor(sizes.scale);
    view->setFaceDetectionEnabled(false);
    const auto [dW, dH] = view->drawableLayer()->drawableSize();
    std::printf("viewfinder: %d x %d frame, %d x %d depth, %d x %d drawable\n", sizes.frameW, sizes.frameH,
                depth->width(), depth->height(), dW, dH);

    Timing plain, withDepth;
    // Skipped when only the depth render or the step-by-step renders are to be profiled.
    if (only != "depth" && only != "before") {
        plain = timeRuns(runs, [&] {
            view->setInternalImage(orvo::imageFromPixelBuffer(pixels));
            view->draw();
            view->waitUntilFramesComplete();
        });
        line("frame to drawable, no depth", plain, 20);
    }
    if (only == "plain") return 0;

    orvo::DepthEffectPreview effect;
    effect.prepare({capture::kPixelFormat420f, sizes.frameW, sizes.frameH}, 3);
    // A shared copy the effect may rewrite; the rendered depth stays untouched as the source for
    // each reset.
    auto map = std::make_shared<imageio::DepthData>(*depth);
    double effectSeconds = 0;
    int calls = 0;
    if (only != "before") withDepth = timeRuns(runs, [&] {
        *map = *depth;  // the effect rewrites the map in place
        const double t0 = bench::now();
        auto image = effect.render(pixels, map, 0.5, 0.5, 4, 25, 5, 2000, 1);
        // calls counts timeRuns' warm-up as well, so with runs 10 the 10 timed calls add up here
        // and the total is divided by runs below.
        if (calls++ > 0) effectSeconds += bench::now() - t0;  // not the warm-up
        view->setInternalImage(image);
        view->draw();
        view->waitUntilFramesComplete();
    });
    if (only != "before") line("frame to drawable, depth effect", withDepth, 35);
    if (only != "before") std::printf("  (of which the effect up to the blurred half frame: mean %.2f ms)\n",
                effectSeconds / runs * 1e3);
    if (only == "depth") return 0;

    // Wall-clock spans: the one-pass drawing alone on this thread (both cores), against the
    // whole hand-off through the view's queues above. And the same frames rendered step by
    // step through the general float renderer, as the view drew them before, for the ratios.
    {
        const auto frame = *orvo::imageFromPixelBuffer(pixels);
        const auto fill = orvo::aspectFill(frame.extent(), 6, dW, dH);
        auto picture = *orvo::resampledPictureOf(frame);
        auto texture = gpu::Texture::make(dW, dH);
        const Timing onePass =
            timeRuns(only == "before" ? 0 : runs, [&] { gpu::drawResampled(picture, fill.transform, *texture, dW, dH); });
        line("one-pass drawing alone, no depth", onePass, 20);

        const auto& context = *view->ciContext();
        // Each render gets its own command buffer and waits for it, so every timed call includes
        // the GPU finishing.
        auto renderOnce = [&](const image::Image& image) {
            auto buffer = context.commandQueue()->makeCommandBuffer();
            context.render(image, texture, buffer.get(), {0, 0, double(dW), double(dH)},
                           graphics::ColorSpace::deviceRGB());
            buffer->commit();
            buffer->waitUntilCompleted();
        };
        const Timing before =
            timeRuns(only == "before" ? 0 : runs, [&] { renderOnce(frame.transformed(fill.transform)); });
        line("step by step (as before), no depth", before, 20);
        // Both render alone, into the same texture, without the view's queues.
        std::printf("  no depth: step by step / one pass ratio %.2f\n", before.mean / onePass.mean);

        // One filter is made here and reused; its inputs are set again on every run.
        auto blur = image::makeFilter("CIMaskedVariableBlur");
        const Timing beforeDepth = timeRuns(runs, [&] {
            *map = *depth;
            effect.updateBlurMap(*map, 0.5, 0.5, 4, 25, 2000);
            blur->setValue("inputImage", frame.transformed(image::Affine::scale(0.5, 0.5)));
            blur->setValue("inputMask", *effect.blurMask(*orvo::imageFromDepthData(map), 1, sizes.frameW / 2.0));
            blur->setValue("inputRadius", 5.0);
            const auto stepByStep =
                blur->outputImage()->transformed(image::Affine::scale(2, 2)).cropped(frame.extent());
            renderOnce(stepByStep.transformed(fill.transform));
        });
        line("step by step (as before), depth effect", beforeDepth, 35);
        // The one pass here is the whole frame to drawable above, queues included.
        std::printf("  depth effect: step by step / one pass ratio %.2f\n", beforeDepth.mean / withDepth.mean);
        if (only == "before") return 0;
    }

    // The plain capture runs first, then the depth-effect capture, each with a new session,
    // controller and view built in runCapture.
    for (bool withDepthEffect : {false, true}) {
        const auto [fps, cores] = runCapture(camera, scene, withDepthEffect, seconds, sizes);
        std::printf("  capture %-18s %5.1f frames per second shown over %.1f s, %.2f cores busy (of 2)\n",
                    withDepthEffect ? "at 24 fps, depth" : "at 30 fps", fps, seconds, cores);
    }
    return 0;
}
