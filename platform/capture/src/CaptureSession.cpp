/*
 * Runs a simulated capture session. Inputs and outputs are edited in pending_, and publishLocked
 * copies it into a shared, immutable committed_ snapshot whenever no configuration block is open.
 * startRunning launches a frame thread that waits on the session's CaptureClock for each frame
 * time, reads committed_, renders video and depth from the scene with a FrameRenderer, and hands
 * them to each DataOutputSynchronizer attached to an output. Connections between the first input's
 * device and matching outputs appear at once but are only dropped on commit. Start, stop and
 * runtime-error notifications go out through the default NotificationCenter.
 */
#include "platform/capture/CaptureSession.h"

#include <algorithm>
#include <future>

#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/FrameRenderer.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::capture {

using foundation::Dict;
using foundation::dlog;
using foundation::Error;
using namespace std::chrono_literals;

namespace {
// How long a virtual-time session lets a busy delegate finish before its next data counts as late.
constexpr std::chrono::milliseconds kVirtualGrace = 250ms;
}  // namespace

CaptureSession::CaptureSession() : CaptureSession(device::current()) {}

// Starts with an empty committed configuration and the real-time clock.
CaptureSession::CaptureSession(device::DeviceProfile profile)
    : profile_(std::move(profile)), committed_(std::make_shared<Config>()), clock_(CaptureClock::realTime()) {}

CaptureSession::~CaptureSession() {
    // The frame thread is stopped and joined before back-pointers are cleared; clearing them lets
    // each input and output pass the session_ check of another session, and outputs also drop
    // their connection.
    stopRunning();
    joinFinishedThread();
    {
        std::lock_guard clock(controlsMutex_);
        for (auto& c : controls_) c->session_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    for (auto& i : pending_.inputs) i->session_ = nullptr;
    for (auto& o : pending_.outputs) {
        o->session_ = nullptr;
        std::lock_guard olock(o->mutex_);
        o->connection_.reset();
    }
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(mutex_);
    ++configDepth_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard lock(mutex_);
    // Blocks nest; only the commit that closes the outermost block publishes, and an unmatched
    // commit is logged and ignored.
    if (configDepth_ == 0) {
        dlog("commitConfiguration without beginConfiguration ignored");
        return;
    }
    if (--configDepth_ == 0) publishLocked();
}

bool CaptureSession::isConfiguring() const {
    std::lock_guard lock(mutex_);
    return configDepth_ > 0;
}

void CaptureSession::publishLocked() {
    // Inside an open block nothing is published, so setters that call this batch their changes
    // until the commit.
    if (configDepth_ > 0) return;
    // Outputs that left the session lose their connection now, not while a block is open.
    for (const auto& o : committed_->outputs) {
        if (std::find(pending_.outputs.begin(), pending_.outputs.end(), o) != pending_.outputs.end()) continue;
        std::lock_guard olock(o->mutex_);
        // Only an output whose session_ is still null loses its connection, so one re-added to any
        // session keeps it.
        if (o->session_ == nullptr) o->connection_.reset();
    }
    updateConnectionsLocked();
    // A fresh snapshot rather than an edit of the old one, so a frame already holding the previous
    // shared_ptr keeps a consistent configuration.
    committed_ = std::make_shared<Config>(pending_);
}

SessionPreset CaptureSession::sessionPreset() const {
    std::lock_guard lock(mutex_);
    return pending_.preset;
}

bool CaptureSession::canSetSessionPreset(SessionPreset) const { return true; }

void CaptureSession::setSessionPreset(SessionPreset preset) {
    std::lock_guard lock(mutex_);
    pending_.preset = preset;
    // Outside a block the new preset is published at once.
    publishLocked();
}

bool CaptureSession::canAddInputLocked(const std::shared_ptr<CaptureDeviceInput>& input) const {
    // One input at a time, and only one not already in a session.
    return input && input->session_ == nullptr && pending_.inputs.empty();
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    std::lock_guard lock(mutex_);
    return canAddInputLocked(input);
}

bool CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard lock(mutex_);
    const CaptureSession* none = nullptr;
    // The exchange settles a race with another session adding the same input.
    if (!canAddInputLocked(input) || !input->session_.compare_exchange_strong(none, this)) return false;
    pending_.inputs.push_back(input);
    // The new device takes the set scene's exposure value at once.
    if (scene_) input->device()->setSceneExposureValue(scene_->exposureValue());
    // Run before publishLocked so connections exist even inside an open block.
    updateConnectionsLocked();
    publishLocked();
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard lock(mutex_);
    auto it = std::find(pending_.inputs.begin(), pending_.inputs.end(), input);
    if (it == pending_.inputs.end()) return;
    (*it)->session_ = nullptr;
    pending_.inputs.erase(it);
    updateConnectionsLocked();
    publishLocked();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    return pending_.inputs;
}

bool CaptureSession::canAddOutputLocked(const std::shared_ptr<CaptureOutput>& output) const {
    // Refused when null or already in a session, when the test hook refuses it, when an output of
    // the same kind is present, or for depth when the input's device has none. With no input yet,
    // a depth output is accepted.
    if (!output || output->session_ != nullptr) return false;
    if (refuseOutput_ && refuseOutput_(*output)) return false;
    for (const auto& o : pending_.outputs)
        if (o->kind() == output->kind()) return false;
    if (output->kind() == CaptureOutput::Kind::DepthData && !pending_.inputs.empty() &&
        !pending_.inputs.front()->device()->supportsDepthDataDelivery())
        return false;
    return true;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    std::lock_guard lock(mutex_);
    return canAddOutputLocked(output);
}

bool CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard lock(mutex_);
    const CaptureSession* none = nullptr;
    if (!canAddOutputLocked(output) || !output->session_.compare_exchange_strong(none, this)) return false;
    pending_.outputs.push_back(output);
    updateConnectionsLocked();
    publishLocked();
    return true;
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard lock(mutex_);
    auto it = std::find(pending_.outputs.begin(), pending_.outputs.end(), output);
    if (it == pending_.outputs.end()) return;
    (*it)->session_ = nullptr;
    pending_.outputs.erase(it);
    // Connections are not recomputed here; publishLocked resets this output's connection once no
    // block is open, provided it was in the committed configuration.
    publishLocked();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(mutex_);
    return pending_.outputs;
}

void CaptureSession::setOutputRefusalForTesting(std::function<bool(const CaptureOutput&)> refuse) {
    std::lock_guard lock(mutex_);
    refuseOutput_ = std::move(refuse);
}

// An output is connected while the input's device delivers its media; a connection keeps its
// settings for as long as it exists. New connections appear at once (so an open block can set
// them up); lost ones go when the block commits.
void CaptureSession::updateConnectionsLocked() {
    // Only the first input's device is ever connected.
    std::shared_ptr<CaptureDevice> device = pending_.inputs.empty() ? nullptr : pending_.inputs.front()->device();
    for (const auto& o : pending_.outputs) {
        const bool connect = device && device->hasMediaType(o->mediaType());
        std::lock_guard olock(o->mutex_);
        if (!connect) {
            // Inside an open block a lost connection survives until publishLocked clears it.
            if (configDepth_ == 0) o->connection_.reset();
            continue;
        }
        // Video connections report stabilisation when the active format supports Standard; an
        // existing connection keeps its other settings and only this flag changes.
        const bool stabilisation = o->mediaType() == MediaType::Video &&
                                   device->activeFormat().isVideoStabilizationModeSupported(VideoStabilizationMode::Standard);
        if (!o->connection_)
            o->connection_ = std::make_shared<CaptureConnection>(o->mediaType(), stabilisation);
        else
            o->connection_->stabilisationSupported_ = stabilisation;
    }
}

void CaptureSession::setClock(std::shared_ptr<CaptureClock> clock) {
    std::lock_guard lock(mutex_);
    // Null restores the real-time clock; a running thread keeps the clock it started with.
    clock_ = clock ? std::move(clock) : CaptureClock::realTime();
}

void CaptureSession::setScene(std::shared_ptr<const Scene> scene) {
    std::lock_guard lock(mutex_);
    scene_ = std::move(scene);
    // Every current input takes the scene's EV; clearing the scene leaves devices at their last
    // EV.
    if (scene_)
        for (const auto& i : pending_.inputs) i->device()->setSceneExposureValue(scene_->exposureValue());
}

foundation::Result<std::shared_ptr<const Scene>> CaptureSession::scene() const {
    {
        std::lock_guard lock(mutex_);
        if (scene_) return scene_;
    }
    // Without a set scene, the current scene is fetched, and that lookup can fail.
    return Scene::current();
}

void CaptureSession::post(const char* name, Dict info) {
    foundation::NotificationCenter::defaultCenter().post(name, std::move(info), this);
}

void CaptureSession::joinFinishedThread() {
    // Never joins from the frame thread itself, which std::thread forbids.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CaptureSession::startRunning() {
    // Called from the frame thread, a start is ignored.
    if (threadId_.load() == std::this_thread::get_id()) {
        dlog("startRunning from the capture session's own thread ignored");
        return;
    }
    std::lock_guard guard(runMutex_);
    if (running_) return;
    // Joins a thread that ended by itself, after a stop from within or a scene error, before
    // starting another.
    joinFinishedThread();
    std::shared_ptr<CaptureClock> clock;
    std::shared_ptr<const Scene> scene;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
        scene = scene_;
    }
    stop_ = false;
    frames_ = 0;
    std::promise<void> started;
    auto ready = started.get_future();
    // Attached here, and run detaches the clock as the thread ends.
    clock->attach();
    // Frames count from the moment of the start, however late the thread gets going.
    const MediaTime startTime = clock->now();
    // running_ and threadId_ are set before the promise is fulfilled, so both hold when
    // startRunning returns; the start notification may arrive after that.
    thread_ = std::thread([this, clock, scene, startTime, p = std::move(started)]() mutable {
        threadId_ = std::this_thread::get_id();
        running_ = true;
        p.set_value();
        post(kSessionDidStartRunningNotification);
        run(clock, scene, startTime);
    });
    ready.wait();
}

void CaptureSession::stopRunning() {
    if (threadId_.load() == std::this_thread::get_id()) {
        // From the frame thread itself (an observer): it ends after the current step.
        stop_ = true;
        return;
    }
    std::lock_guard guard(runMutex_);
    // Nothing to stop when no thread was started or it was already joined.
    if (!thread_.joinable()) return;
    stop_ = true;
    std::shared_ptr<CaptureClock> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    // Wakes the clock's wait so the thread sees stop_ without waiting for its next frame time.
    clock->wakeAll();
    joinFinishedThread();
}

void CaptureSession::reportRuntimeError(const Error& error) {
    {
        std::lock_guard lock(errorMutex_);
        // The error is stored first; a running session stops and run posts it as it ends,
        // otherwise it is posted at once.
        pendingError_ = error;
    }
    if (running_) {
        stopRunning();
        return;
    }
    postPendingError();
}

void CaptureSession::postPendingError() {
    std::optional<Error> error;
    {
        std::lock_guard lock(errorMutex_);
        // Taking and clearing the error together means it is posted only once.
        error = std::exchange(pendingError_, std::nullopt);
    }
    if (!error) return;
    dlog("capture session runtime error: ", error->message());
    post(kSessionRuntimeErrorNotification, Dict{{kSessionErrorKey, error->description},
                                                {"domain", error->domain},
                                                {"code", std::int64_t(error->code)}});
}

void CaptureSession::run(std::shared_ptr<CaptureClock> clock, std::shared_ptr<const Scene> scene, MediaTime start) {
    // With no scene, Scene::current() is used; if that fails the error is stored, the loop is
    // skipped and the session stops at once, posting it.
    if (!scene) {
        auto current = Scene::current();
        if (current) {
            scene = *current;
        } else {
            std::lock_guard lock(errorMutex_);
            pendingError_ = current.error();
        }
    }
    if (scene) {
        FrameRenderer renderer(scene);
        MediaTime next = start, nextDepth{0};
        bool first = true;
        while (!stop_) {
            // Re-read every frame so a new frame duration applies from the next tick; 30 fps
            // without an input.
            MediaTime duration = frameDuration(30);
            {
                std::lock_guard lock(mutex_);
                if (!committed_->inputs.empty()) duration = committed_->inputs.front()->device()->activeVideoMinFrameDuration();
            }
            // The first depth frame is due at the start time, so the first captured frame is not
            // held back for depth.
            if (first) nextDepth = next;
            first = false;
            next += duration;
            clock->waitUntil(next, stop_);
            if (stop_) break;
            const MediaTime now = clock->now();
            // An early wake moves the frame time back, so the next pass recomputes it, picking up
            // any new duration.
            if (now < next) {  // woken early: wait for this frame's time again
                next -= duration;
                continue;
            }
            // Missing the schedule by more than two frames on a real clock moves next to now:
            // duration 33 ms and 100 ms late skips the missed frames, while a virtual clock never
            // skips.
            captureFrame(*clock, renderer, next, nextDepth);
            // A real camera that falls behind skips frames rather than bursting to catch up.
            if (!clock->isVirtual() && now - next > 2 * duration) next = now;
        }
    }
    // Cleared before posting, so a reportRuntimeError from an observer posts directly instead of
    // stopping.
    running_ = false;
    postPendingError();
    post(kSessionDidStopRunningNotification);
    threadId_ = std::thread::id{};
    clock->detach();
}

void CaptureSession::captureFrame(const CaptureClock& clock, FrameRenderer& renderer, MediaTime time,
                                  MediaTime& nextDepth) {
    std::shared_ptr<const Config> config;
    {
        std::lock_guard lock(mutex_);
        // One snapshot for the whole frame; configuration changes apply from the next frame.
        config = committed_;
    }
    if (config->inputs.empty()) return;
    const auto& device = config->inputs.front()->device();
    // The rendered scene's EV is pushed every frame so auto exposure follows it.
    device->setSceneExposureValue(renderer.scene()->exposureValue());
    const DeviceFrameState state = device->frameState();
    // Counts frames actually captured since the start, not clock ticks.
    const std::uint64_t frame = frames_++;

    std::shared_ptr<CaptureOutput> videoOutput, depthOutput;
    for (const auto& o : config->outputs) {
        if (o->kind() == CaptureOutput::Kind::VideoData) videoOutput = o;
        if (o->kind() == CaptureOutput::Kind::DepthData) depthOutput = o;
    }
    // An output counts only while it has an enabled connection for its media type.
    auto enabled = [](const std::shared_ptr<CaptureOutput>& o) {
        auto c = o ? o->connection(o->mediaType()) : nullptr;
        return c && c->isEnabled();
    };

    std::shared_ptr<SampleBuffer> sample;
    if (enabled(videoOutput)) {
        if (auto pixels = renderer.renderVideo(state, frame, time))
            sample = SampleBuffer::withImageBuffer(std::move(pixels), time, state.videoFrameDuration);
    }
    std::shared_ptr<imageio::DepthData> depth;
    if (enabled(depthOutput) && state.depthFormat && time >= nextDepth) {
        const bool filtered = static_cast<const DepthDataOutput&>(*depthOutput).isFilteringEnabled();
        depth = renderer.renderDepth(state, filtered, frame, time);
        // Next depth is due one depth duration later, less half a video frame so rounding never
        // skips a beat: video 33.3 ms and depth 66.7 ms give +50 ms, which the frame after next
        // meets.
        nextDepth = time + state.depthFrameDuration - state.videoFrameDuration / 2;
    }

    std::vector<std::shared_ptr<DataOutputSynchronizer>> synchronizers;
    for (const auto& o : config->outputs) {
        std::shared_ptr<DataOutputSynchronizer> s;
        {
            std::lock_guard olock(o->mutex_);
            s = o->synchronizer_.lock();
        }
        // Each distinct synchronizer is collected once even when several outputs share it; expired
        // weak references are skipped.
        if (s && std::find(synchronizers.begin(), synchronizers.end(), s) == synchronizers.end())
            synchronizers.push_back(std::move(s));
    }
    for (const auto& s : synchronizers) {
        SynchronizedDataCollection collection;
        for (const auto& o : s->dataOutputs()) {
            if (o == videoOutput && sample) collection.set(*o, SynchronizedSampleBufferData{sample, time});
            if (o == depthOutput && depth) {
                SynchronizedDepthData d;
                d.depthData = depth;
                d.depthDataType = state.depthFormat->mediaSubType();
                d.timestamp = time;
                collection.set(*o, std::move(d));
            }
        }
        // Synchronizers with nothing this frame get no delivery; a virtual clock allows
        // kVirtualGrace for a busy delegate, a real one none.
        if (collection.count() > 0) s->deliver(std::move(collection), clock.isVirtual() ? kVirtualGrace : 0ms);
    }
}

}  // namespace platform::capture
