#pragma once
// Delivers the data of several outputs captured at the same time as one collection, on the
// delegate's queue, one collection at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/capture/CaptureOutput.h"
#include "platform/capture/SampleBuffer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

enum class DataDroppedReason { None, LateData, OutOfBuffers, Discontinuity };

struct SynchronizedSampleBufferData {
    std::shared_ptr<SampleBuffer> sampleBuffer;
    MediaTime timestamp{0};
    bool sampleBufferWasDropped = false;
    DataDroppedReason droppedReason = DataDroppedReason::None;
};

// The depth map (type Depth, metres, 32-bit floats whatever the active depth format) belongs
// to the receiver, which may rewrite it in place; depthDataType names the active format.
struct SynchronizedDepthData {
    std::shared_ptr<imageio::DepthData> depthData;  // null when dropped
    FourCharCode depthDataType = kDepthFloat32;
    MediaTime timestamp{0};
    bool depthDataWasDropped = false;
    DataDroppedReason droppedReason = DataDroppedReason::None;
};

using SynchronizedData = std::variant<SynchronizedSampleBufferData, SynchronizedDepthData>;

class SynchronizedDataCollection {
public:
    void set(const CaptureOutput& output, SynchronizedData data);
    // The data of `output`, none when the collection has nothing from it.
    const SynchronizedData* synchronizedData(const CaptureOutput& output) const;
    SynchronizedData* synchronizedData(const CaptureOutput& output);
    std::size_t count() const { return entries_.size(); }

private:
    std::vector<std::pair<const CaptureOutput*, SynchronizedData>> entries_;
};

class DataOutputSynchronizer;

class DataOutputSynchronizerDelegate {
public:
    virtual ~DataOutputSynchronizerDelegate() = default;
    virtual void dataOutputSynchronizerDidOutput(DataOutputSynchronizer& synchronizer,
                                                 SynchronizedDataCollection& collection) = 0;
};

class DataOutputSynchronizer : public std::enable_shared_from_this<DataOutputSynchronizer> {
public:
    // Takes over delivery for the outputs from any earlier synchronizer over them.
    static std::shared_ptr<DataOutputSynchronizer> make(std::vector<std::shared_ptr<CaptureOutput>> outputs);

    const std::vector<std::shared_ptr<CaptureOutput>>& dataOutputs() const { return outputs_; }
    // The delegate is held weakly; collections for a delegate that is gone are dropped.
    void setDelegate(std::weak_ptr<DataOutputSynchronizerDelegate> delegate, foundation::DispatchQueue queue);
    std::optional<foundation::DispatchQueue> delegateCallbackQueue() const;

    std::uint64_t deliveredCount() const { return delivered_; }
    std::uint64_t droppedCount() const { return dropped_; }

    // Called by the session with the data captured at one time. Data is late when the
    // delegate is still busy with the previous collection after `grace` (virtual time gives
    // the delegate real time to finish, so that tests see the same frames on every run).
    void deliver(SynchronizedDataCollection collection,
                 std::chrono::milliseconds grace = std::chrono::milliseconds(0));

private:
    explicit DataOutputSynchronizer(std::vector<std::shared_ptr<CaptureOutput>> outputs)
        : outputs_(std::move(outputs)) {}

    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    mutable std::mutex mutex_;
    std::weak_ptr<DataOutputSynchronizerDelegate> delegate_;
    std::optional<foundation::DispatchQueue> queue_;
    std::condition_variable idle_;
    int inFlight_ = 0;  // guarded by mutex_
    std::atomic<std::uint64_t> delivered_{0}, dropped_{0};
};

}  // namespace platform::capture
