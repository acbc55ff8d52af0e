/*
 * Sends diagnostic lines to an installed sink function or, when none is set, to stderr with a
 * newline. DiagnosticCapture installs a sink that collects lines into a string and puts the
 * previous sink back when destroyed.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <mutex>

namespace platform::foundation {

namespace {
std::mutex& sinkMutex() {
    // Allocated on the heap and never freed, so diagnostics written during static destruction
    // still find a live mutex and sink.
    static auto* m = new std::mutex();
    return *m;
}
DiagnosticSink& sink() {
    static auto* s = new DiagnosticSink();
    return *s;
}
}  // namespace

DiagnosticSink setDiagnosticSink(DiagnosticSink next) {
    std::lock_guard lock(sinkMutex());
    auto prev = std::move(sink());
    sink() = std::move(next);
    return prev;
}

void writeDiagnostic(std::string_view line) {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        // The sink runs with the lock held, so it must not call writeDiagnostic or
        // setDiagnosticSink itself.
        sink()(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

struct DiagnosticCapture::State {
    std::mutex mutex;
    std::string text;
};

DiagnosticCapture::DiagnosticCapture() : state_(std::make_shared<State>()) {
    // The lambda holds its own reference to the state, so appending stays valid even if the sink
    // outlives this capture.
    previous_ = setDiagnosticSink([s = state_](std::string_view line) {
        std::lock_guard lock(s->mutex);
        s->text.append(line);
        s->text.push_back('\n');
    });
}

DiagnosticCapture::~DiagnosticCapture() { setDiagnosticSink(std::move(previous_)); }

std::string DiagnosticCapture::text() const {
    std::lock_guard lock(state_->mutex);
    return state_->text;
}

}  // namespace platform::foundation
