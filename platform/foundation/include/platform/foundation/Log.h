#pragma once
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace platform::foundation {

using DiagnosticSink = std::function<void(std::string_view)>;

// Replaces the sink (default: standard error) and answers the previous one.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);
void writeDiagnostic(std::string_view line);
constexpr bool diagnosticsEnabled() {
#ifdef ORVO_DIAGNOSTICS
    return true;
#else
    return false;
#endif
}

// The one diagnostic print: its arguments streamed into one line. Nothing in release builds.
template <class... Args>
inline void dlog([[maybe_unused]] const Args&... args) {
#ifdef ORVO_DIAGNOSTICS
    std::ostringstream s;
    (s << ... << args);
    writeDiagnostic(s.str());
#endif
}

// Captures diagnostics for the lifetime of the object (tests).
class DiagnosticCapture {
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    std::string text() const;
    bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }

private:
    struct State;
    std::shared_ptr<State> state_;
    DiagnosticSink previous_;
};

}  // namespace platform::foundation
