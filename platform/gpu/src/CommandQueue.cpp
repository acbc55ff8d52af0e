/*
 * Buffers collect work, drawables and handlers under their mutex while NotEnqueued, and commit
 * flips the status and posts run to the queue's serial worker. run takes the three lists out under
 * the lock and runs the work in order until one item fails. It presents the drawables only on
 * success, records error and status, then calls the handlers. Last, it sets finished_ and wakes
 * waitUntilCompleted. Every read of status or error locks the same mutex.
 */
#include "platform/gpu/CommandQueue.h"

#include "platform/foundation/Log.h"
#include "platform/gpu/Drawable.h"

namespace platform::gpu {

using foundation::dlog;

// Refuses an empty function as well as any call made once the buffer has left NotEnqueued;
// presentDrawable and addCompletedHandler keep the same rule.
bool CommandBuffer::encode(Work work) {
    std::lock_guard lock(mutex_);
    if (status_ != CommandBufferStatus::NotEnqueued || !work) return false;
    work_.push_back(std::move(work));
    return true;
}

bool CommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
    std::lock_guard lock(mutex_);
    if (status_ != CommandBufferStatus::NotEnqueued || !drawable) return false;
    drawables_.push_back(std::move(drawable));
    return true;
}

bool CommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    if (status_ != CommandBufferStatus::NotEnqueued || !handler) return false;
    handlers_.push_back(std::move(handler));
    return true;
}

void CommandBuffer::commit() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != CommandBufferStatus::NotEnqueued) {
            dlog("command buffer committed twice");
            return;
        }
        status_ = CommandBufferStatus::Committed;
    }
    // Capturing shared_from_this keeps the buffer alive until run ends, even if the caller drops
    // its pointer. It needs the buffer to be owned by a shared_ptr, which makeCommandBuffer
    // provides.
    queue_->worker_.async([self = shared_from_this()] { self->run(); });
}

void CommandBuffer::run() {
    std::vector<Work> work;
    std::vector<std::shared_ptr<Drawable>> drawables;
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        status_ = CommandBufferStatus::Scheduled;
        // Swapping moves the lists out, so the work runs without the mutex held and status() and
        // error() callers are not blocked meanwhile.
        work.swap(work_);
        drawables.swap(drawables_);
        handlers.swap(handlers_);
    }
    std::optional<foundation::Error> failure;
    // Stops at the first failing item: later items are skipped and only that error is kept.
    for (auto& w : work) {
        auto s = w();
        if (!s) {
            failure = s.error();
            dlog("command buffer failed: ", s.error().message());
            break;
        }
    }
    // A failed buffer presents nothing; its drawables go back to their layers.
    if (!failure)
        for (auto& d : drawables) d->present();
    // Drops the buffer's hold on its drawables before the handlers run. An unpresented drawable
    // with no other owner then returns its texture to the pool through its destructor.
    drawables.clear();
    work.clear();
    {
        std::lock_guard lock(mutex_);
        error_ = failure;
        status_ = failure ? CommandBufferStatus::Error : CommandBufferStatus::Completed;
    }
    // Handlers run outside the lock, so they can call status() or error() on this buffer without
    // blocking on the mutex.
    for (auto& h : handlers) h(*this);
    {
        // Waiters wake only after the handlers have run.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

// Waits on finished_ rather than on the status, so it returns only after the handlers too.
void CommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    if (status_ == CommandBufferStatus::NotEnqueued) return;
    done_.wait(lock, [&] { return finished_; });
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<foundation::Error> CommandBuffer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

CommandQueue::CommandQueue(std::shared_ptr<Device> device, std::string label)
    : device_(std::move(device)),
      label_(std::move(label)),
      worker_(foundation::DispatchQueue::serial(label_, foundation::QoS::UserInitiated)) {}

// Uses a raw new because the constructor is private; the buffer then keeps its queue alive.
std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(shared_from_this()));
}

}  // namespace platform::gpu
