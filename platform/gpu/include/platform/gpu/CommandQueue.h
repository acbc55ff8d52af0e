#pragma once
// Command queues and command buffers: work encoded into a buffer runs, after commit, on the
// queue's worker thread, buffer after buffer in commit order, followed by the drawables the
// buffer presents and then its completion handlers.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace platform::gpu {

class CommandQueue;
class Drawable;
class Device;

// The platform's raw values.
enum class CommandBufferStatus {
    NotEnqueued = 0,
    Enqueued = 1,
    Committed = 2,
    Scheduled = 3,
    Completed = 4,
    Error = 5
};

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    using Work = std::function<foundation::Status()>;
    using Handler = std::function<void(CommandBuffer&)>;

    // Encoding: only before commit (later calls are refused and answer false).
    bool encode(Work work);
    // Presents the drawable once the buffer's work has run without error.
    bool presentDrawable(std::shared_ptr<Drawable> drawable);
    bool addCompletedHandler(Handler handler);

    // Hands the buffer to its queue; a second commit changes nothing.
    void commit();
    // Blocks until the buffer has completed and its handlers have run (returns at once when
    // it was never committed). Not from the queue's own work or handlers, which it would wait on.
    void waitUntilCompleted();

    CommandBufferStatus status() const;
    // The first failure of its work, once it has run.
    std::optional<foundation::Error> error() const;
    std::string label;

private:
    friend class CommandQueue;
    explicit CommandBuffer(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
    void run();

    std::shared_ptr<CommandQueue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    CommandBufferStatus status_ = CommandBufferStatus::NotEnqueued;
    std::vector<Work> work_;
    std::vector<std::shared_ptr<Drawable>> drawables_;
    std::vector<Handler> handlers_;
    std::optional<foundation::Error> error_;
    bool finished_ = false;
};

class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::shared_ptr<Device>& device() const { return device_; }
    const std::string& label() const { return label_; }

private:
    friend class Device;
    friend class CommandBuffer;
    CommandQueue(std::shared_ptr<Device> device, std::string label);

    std::shared_ptr<Device> device_;
    std::string label_;
    foundation::DispatchQueue worker_;
};

}  // namespace platform::gpu
