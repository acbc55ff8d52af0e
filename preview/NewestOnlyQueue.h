#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "platform/foundation/Dispatch.h"

namespace orvo {

// A serial queue that keeps only the newest job waiting: a job submitted while another waits
// replaces it, so a burst of submissions runs at most the job in flight and the last one.
class NewestOnlyQueue {
public:
    explicit NewestOnlyQueue(std::string label, platform::foundation::QoS qos = platform::foundation::QoS::Utility);
    // Any thread. Answers true when the job replaced one that had not started.
    bool submit(std::function<void()> job);
    // Jobs run so far (tests, diagnostics).
    int ranCount() const;

private:
    struct State {
        std::mutex mutex;
        std::function<void()> waiting;
        bool draining = false;
        int ran = 0;
    };
    static void drain(const std::shared_ptr<State>& state);

    platform::foundation::DispatchQueue queue_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvo
