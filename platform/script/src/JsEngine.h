#pragma once
#include <memory>
#include <string>

namespace platform::script {

class HostCore;

// The JavaScript engine of one host, living on the host's script thread only.
class JsEngine {
public:
    explicit JsEngine(HostCore& core);
    ~JsEngine();
    JsEngine(const JsEngine&) = delete;
    JsEngine& operator=(const JsEngine&) = delete;

    bool ok() const;
    // Runs a script; an exception is reported with its file and line, and the engine goes on.
    void evaluate(const std::string& source, const std::string& file);
    // Hands one message to the runtime's dispatcher (events, callbacks, timers, start).
    void dispatch(const std::string& json);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::script
