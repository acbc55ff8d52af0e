/*
 * Drives capture sessions through the test rig to check several behaviours. These cover how
 * configuration blocks apply changes, which inputs and outputs a session accepts, and how start,
 * stop and runtime errors are announced. They also check that a session runs on the real clock.
 * Announcements are gathered by a log that observes the default notification center and keeps only
 * those posted for one session, each with the thread it arrived on. Tests can then wait for a
 * count and compare the names, threads and error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestRig.h"
#include "platform/foundation/NotificationCenter.h"

using namespace capture_test;
using platform::foundation::NotificationCenter;
using platform::foundation::ObserverRegistration;
using namespace std::chrono_literals;

namespace {

// Takes the discovery's default video camera of the given type, on the back unless told otherwise.
std::shared_ptr<CaptureDevice> camera(const DeviceDiscovery& d, DeviceType type,
                                      DevicePosition position = DevicePosition::Back) {
    return d.defaultDevice(type, MediaType::Video, position);
}

// Every session notification of one session, with the thread it arrived on.
class NotificationLog {
public:
    // Registers one observer per session notification name. Each callback drops notifications
    // whose object is another session, appends the name and thread under the mutex, records the
    // error text when the user info carries it as a string, and wakes waiters.
    explicit NotificationLog(const CaptureSession& session) {
        for (const char* name : {kSessionDidStartRunningNotification, kSessionDidStopRunningNotification,
                                 kSessionRuntimeErrorNotification}) {
            auto token = NotificationCenter::defaultCenter().addObserver(name, [this, &session](const auto& n) {
                if (n.object != &session) return;
                std::lock_guard lock(mutex_);
                names_.push_back(n.name);
                threads_.push_back(std::this_thread::get_id());
                const auto error = n.userInfo.get(kSessionErrorKey);
                // A later notification without an error string leaves the earlier text in place,
                // so error() gives the last error seen.
                if (auto e = error.string()) error_ = *e;
                changed_.notify_all();
            });
            registrations_.emplace_back(NotificationCenter::defaultCenter(), token);
        }
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns false if fewer than count notifications arrived within five seconds; the
        // predicate is checked again on every wake-up.
        return changed_.wait_for(lock, 5s, [&] { return names_.size() >= count; });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    std::vector<std::thread::id> threads_;
    std::string error_;
    std::vector<ObserverRegistration> registrations_;
};

}  // namespace

TEST(CaptureSession, ChangesTakeEffectAtTheMatchingCommitAndAStrayCommitIsIgnored) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(camera(discovery, DeviceType::Wide), false);
    rig.session.startRunning();
    rig.advance(100ms);
    const auto before = rig.recorder->entries().size();
    EXPECT_EQ(before, 3u);

    // A commit without a begin changes nothing, so the block below stays open until its commit.
    rig.session.commitConfiguration();
    rig.session.beginConfiguration();
    // Blocks nest: the second begin opens an inner block, so the next commit closes only that one
    // and the session stays configuring.
    rig.session.beginConfiguration();
    rig.session.removeOutput(rig.video);
    rig.session.commitConfiguration();
    EXPECT_TRUE(rig.session.isConfiguring());
    // While the outer block is still open, the video output keeps delivering, so 100 ms adds three
    // more entries.
    rig.advance(100ms);
    EXPECT_EQ(rig.recorder->entries().size(), before + 3) << "the open block's removal already applied";
    rig.session.commitConfiguration();
    EXPECT_FALSE(rig.session.isConfiguring());
    // After the outer commit the removed output delivers nothing, so the count stops growing.
    rig.advance(100ms);
    EXPECT_EQ(rig.recorder->entries().size(), before + 3) << "the removal did not apply at the commit";

    // Adding it back outside a block applies at once.
    ASSERT_TRUE(rig.session.addOutput(rig.video));
    rig.advance(100ms);
    EXPECT_EQ(rig.recorder->entries().size(), before + 6);
}

TEST(CaptureSession, CanAddChecks) {
    DeviceDiscovery discovery(testProfile());
    // make gives a result that tests false for a null device; the two cameras here are
    // dereferenced as present in the test profile.
    auto wide = *CaptureDeviceInput::make(camera(discovery, DeviceType::Wide));
    auto triple = *CaptureDeviceInput::make(camera(discovery, DeviceType::Triple));
    EXPECT_FALSE(CaptureDeviceInput::make(nullptr));

    CaptureSession session, other;
    auto video = VideoDataOutput::make(), video2 = VideoDataOutput::make();
    auto depth = DepthDataOutput::make();

    // Outputs before an input: added, but not connected until an input delivers their media.
    EXPECT_TRUE(session.addOutput(video));
    EXPECT_EQ(video->connection(MediaType::Video), nullptr);
    EXPECT_FALSE(session.canAddOutput(video)) << "already in this session";
    EXPECT_FALSE(other.canAddOutput(video)) << "in another session";
    // A session takes one video data output, so a second one is refused even while the first has
    // no connection.
    EXPECT_FALSE(session.canAddOutput(video2)) << "a second video data output";
    EXPECT_FALSE(session.canAddOutput(nullptr));

    ASSERT_TRUE(session.addInput(wide));
    EXPECT_FALSE(session.canAddInput(triple)) << "a second camera";
    EXPECT_FALSE(other.canAddInput(wide)) << "an input in another session";
    // Adding the camera input connects the video output that was already added, which is why the
    // connection appears only now.
    auto connection = video->connection(MediaType::Video);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->isVideoStabilizationSupported());
    connection->setPreferredVideoStabilizationMode(VideoStabilizationMode::Standard);
    EXPECT_EQ(connection->activeVideoStabilizationMode(), VideoStabilizationMode::Standard);
    EXPECT_FALSE(session.canAddOutput(depth)) << "the wide camera gives no depth";

    // Removing the input drops the output's connection; adding the triple camera afterwards makes
    // a depth output acceptable.
    session.removeInput(wide);
    EXPECT_EQ(video->connection(MediaType::Video), nullptr);
    ASSERT_TRUE(session.addInput(triple));
    EXPECT_TRUE(session.canAddOutput(depth));
    // The refusal hook vetoes every depth data output, so both canAddOutput and addOutput fail;
    // passing nullptr restores the normal checks.
    session.setOutputRefusalForTesting([](const CaptureOutput& o) { return o.kind() == CaptureOutput::Kind::DepthData; });
    EXPECT_FALSE(session.canAddOutput(depth));
    EXPECT_FALSE(session.addOutput(depth));
    session.setOutputRefusalForTesting(nullptr);
    ASSERT_TRUE(session.addOutput(depth));
    // The depth output is connected for depth media only, never for video.
    EXPECT_NE(depth->connection(MediaType::DepthData), nullptr);
    EXPECT_EQ(depth->connection(MediaType::Video), nullptr);

    // Removed objects can go elsewhere.
    session.removeOutput(video);
    EXPECT_EQ(video->connection(MediaType::Video), nullptr);
    EXPECT_TRUE(other.canAddOutput(video));
    session.removeInput(triple);
    EXPECT_TRUE(other.canAddInput(triple));
    // Only the video output was removed, so the depth output stays even though no input remains.
    EXPECT_EQ(session.inputs().size(), 0u);
    EXPECT_EQ(session.outputs().size(), 1u);

    // Only "420f" is on offer for video frames.
    EXPECT_EQ(video->videoSettings().get(kPixelBufferPixelFormatTypeKey).integer(), 875704422);
    // Any other pixel format is rejected, and setting the one offered value succeeds.
    EXPECT_FALSE(video->setVideoSettings({{kPixelBufferPixelFormatTypeKey, std::int64_t(fourCharCode("BGRA"))}}));
    EXPECT_TRUE(video->setVideoSettings({{kPixelBufferPixelFormatTypeKey, std::int64_t(875704422)}}));
}

TEST(CaptureSession, StartAndStopAreAnnouncedFromTheSessionsOwnThread) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(camera(discovery, DeviceType::Wide), false);
    NotificationLog log(rig.session);

    rig.session.startRunning();
    // isRunning changes at once, while the matching notification comes later from another thread.
    EXPECT_TRUE(rig.session.isRunning());
    rig.session.startRunning();  // already running: nothing more
    rig.session.stopRunning();
    EXPECT_FALSE(rig.session.isRunning());
    rig.session.stopRunning();
    rig.session.startRunning();
    rig.session.stopRunning();
    // Repeated starts and stops post nothing, so six calls give four notifications in strict
    // alternation.
    ASSERT_TRUE(log.waitFor(4));
    EXPECT_EQ(log.names(), (std::vector<std::string>{kSessionDidStartRunningNotification,
                                                     kSessionDidStopRunningNotification,
                                                     kSessionDidStartRunningNotification,
                                                     kSessionDidStopRunningNotification}));
    for (auto id : log.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(CaptureSession, RuntimeErrorsStopTheSessionAndSayWhy) {
    DeviceDiscovery discovery(testProfile());
    {
        Rig rig(camera(discovery, DeviceType::Wide), false);
        NotificationLog log(rig.session);
        rig.session.startRunning();
        // A reported runtime error posts the error notification and then stops the session; the
        // first logged name is the start.
        rig.session.reportRuntimeError({kCaptureErrorDomain, -11819, "media services were reset"});
        ASSERT_TRUE(log.waitFor(3));
        EXPECT_FALSE(rig.session.isRunning());
        EXPECT_EQ(log.names()[1], kSessionRuntimeErrorNotification);
        EXPECT_EQ(log.names()[2], kSessionDidStopRunningNotification);
        EXPECT_EQ(log.error(), "media services were reset");
    }
    // Without a scene to film the session cannot run.
    Scene::setCurrentName("no-such-scene");
    CaptureSession session;
    NotificationLog log(session);
    session.setClock(std::make_shared<VirtualClock>());
    session.startRunning();
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.names()[1], kSessionRuntimeErrorNotification);
    EXPECT_NE(log.error().find("no-such-scene"), std::string::npos);
    EXPECT_FALSE(session.isRunning());
    Scene::setCurrentName("default");
}

TEST(CaptureSession, RunsInRealTimeToo) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(camera(discovery, DeviceType::Wide), false);
    rig.session.setClock(nullptr);  // the real clock
    rig.setFrameRate(60);
    rig.session.startRunning();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls every 5 ms until three entries arrive or five seconds of real time pass, so a slow run
    // fails instead of hanging.
    while (rig.recorder->entries().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    rig.session.stopRunning();
    EXPECT_GE(rig.recorder->entries().size(), 3u);
}
