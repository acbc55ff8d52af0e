/*
 * Tests the capture session's system controls: which phone profiles accept them, and how user
 * changes on sliders reach the camera and a delegate. phone() rewrites the shared test profile's
 * model and system version. A ControlsLog delegate records each report under a mutex and notes
 * whether every report ran on the queue it was given. Touches are delivered only once the session
 * has controls and a delegate. Reports arrive on the delegate's queue, so the test waits on the
 * log instead of reading it at once.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "TestRig.h"

using namespace capture_test;
using platform::foundation::DispatchQueue;
using namespace std::chrono_literals;

namespace {

// Swaps the first "Test1,1" and "17.5" in kTestProfile for the given model and version; 7 and 4
// are the lengths of those two placeholders, and std::string::replace throws out_of_range if
// either is missing.
device::DeviceProfile phone(const char* model, const char* version) {
    std::string json = kTestProfile;
    json.replace(json.find("Test1,1"), 7, model);
    json.replace(json.find("17.5"), 4, version);
    auto p = device::DeviceProfile::fromJson(json);
    EXPECT_TRUE(p);
    return *p;
}

// Every report, as the camera code would make it, with whether it ran on the controls queue.
class ControlsLog : public SessionControlsDelegate {
public:
    explicit ControlsLog(DispatchQueue queue) : queue_(std::move(queue)) {}
    void sessionControlsDidBecomeActive(CaptureSession&) override { add("active"); }
    void sessionControlsDidBecomeInactive(CaptureSession&) override { add("inactive"); }
    // Called both by the delegate callbacks and by the sliders' lambdas, so every kind of report
    // is checked against the same queue.
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(what));
        // Latches: once any report arrives off the queue, onQueue_ stays false for good.
        onQueue_ = onQueue_ && queue_.isCurrent();
        changed_.notify_all();
    }
    // Waits at most 5 s and returns whatever has arrived, so a missing report shows up as a short
    // vector in the comparison instead of a hung test.
    std::vector<std::string> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return entries_.size() >= n; });
        return entries_;
    }
    bool allOnQueue() {
        std::lock_guard lock(mutex_);
        return onQueue_;
    }

private:
    DispatchQueue queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    // Starts true, so an empty log counts as all on the queue.
    bool onQueue_ = true;
};

}  // namespace

TEST(CaptureControls, OnlyPhonesWithTheCameraControlOnSystem18TakeControls) {
    struct Case {
        const char* model;
        const char* version;
        bool supported;
    };
    // Only the newer model on an 18.x system is accepted; the same model on 17.5, an older model
    // on 18.2 and the plain test model are all refused.
    const Case cases[] = {{"iPhone17,1", "18.2", true},
                          {"iPhone17,1", "17.5", false},
                          {"iPhone16,1", "18.2", false},
                          {"Test1,1", "18.0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.version);
        auto profile = phone(c.model, c.version);
        DeviceDiscovery discovery(profile);
        auto wide = discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Back);
        CaptureSession session(profile);
        EXPECT_EQ(session.supportsControls(), c.supported);
        EXPECT_EQ(session.maxControlsCount() > 0, c.supported);
        auto zoom = SystemZoomSlider::make(wide, [](double) {});
        EXPECT_EQ(session.canAddControl(zoom), c.supported);
        EXPECT_EQ(session.addControl(zoom), c.supported);
        // When refused, addControl leaves the session with no controls.
        EXPECT_EQ(session.controls().size(), c.supported ? 1u : 0u);
    }
}

TEST(CaptureControls, SlidersMoveTheDeviceAndReportOnTheControlsQueue) {
    auto profile = phone("iPhone17,1", "18.2");
    DeviceDiscovery discovery(profile);
    auto triple = discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
    CaptureSession session(profile);
    auto queue = DispatchQueue::serial("CaptureButtonQueue");
    auto log = std::make_shared<ControlsLog>(queue);
    auto zoom = SystemZoomSlider::make(triple, [&](double z) { log->add("zoom " + std::to_string(z)); });
    auto bias = SystemExposureBiasSlider::make(triple, [&](double b) { log->add("exposure " + std::to_string(b)); });

    // Without controls or a delegate the user's touches reach nobody.
    EXPECT_FALSE(session.simulateControlsActivation(true));
    ASSERT_TRUE(session.addControl(zoom));
    ASSERT_TRUE(session.addControl(bias));
    // The session refuses a second slider of a kind it already holds.
    EXPECT_FALSE(session.addControl(SystemZoomSlider::make(triple, {}))) << "a second zoom slider";
    // Refused here because no delegate has been set yet.
    EXPECT_FALSE(zoom->simulateUserChange(3));
    EXPECT_EQ(zoom->description(), "<SystemZoomSlider for triple>");

    session.setControlsDelegate(log, queue);
    ASSERT_TRUE(session.simulateControlsActivation(true));
    ASSERT_TRUE(zoom->simulateUserChange(3));
    // 500 is above the triple camera's maximum, so the reports and the device both show 20.
    ASSERT_TRUE(zoom->simulateUserChange(500));  // clamped to the device's maximum
    ASSERT_TRUE(bias->simulateUserChange(-1.5));
    ASSERT_TRUE(session.simulateControlsActivation(false));
    // Five reports: activation, the two zooms, the bias, deactivation.
    const auto entries = log->waitFor(5);
    EXPECT_EQ(entries, (std::vector<std::string>{"active", "zoom 3.000000", "zoom 20.000000", "exposure -1.500000",
                                                 "inactive"}));
    EXPECT_TRUE(log->allOnQueue());
    EXPECT_EQ(triple->videoZoomFactor(), 20);
    EXPECT_EQ(triple->exposureTargetBias(), -1.5);

    // Removed controls leave the session; the delegate is held weakly.
    session.removeControl(zoom);
    EXPECT_EQ(session.controls().size(), 1u);
    // Waits until all work already sent to the queue has run before the log is released.
    queue.sync([] {});
    std::weak_ptr<ControlsLog> weak = log;
    log.reset();
    EXPECT_TRUE(weak.expired());
    // With the delegate gone, activation is refused even though the bias slider remains.
    EXPECT_FALSE(session.simulateControlsActivation(true));
}
