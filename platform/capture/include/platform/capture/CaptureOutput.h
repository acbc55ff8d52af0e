#pragma once
// What a session feeds: data outputs and, through connections, the settings of each stream.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/Types.h"

namespace platform::capture {

class CaptureSession;
class DataOutputSynchronizer;

// The link between a session's input and an output for one media type. It exists while the
// output is in a session whose input delivers that media.
class CaptureConnection {
public:
    explicit CaptureConnection(MediaType type, bool stabilisationSupported)
        : type_(type), stabilisationSupported_(stabilisationSupported) {}
    MediaType mediaType() const { return type_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isVideoStabilizationSupported() const { return stabilisationSupported_; }
    VideoStabilizationMode preferredVideoStabilizationMode() const { return preferred_; }
    void setPreferredVideoStabilizationMode(VideoStabilizationMode m) { preferred_ = m; }
    // What runs: the preferred mode where the format supports stabilisation, else off.
    VideoStabilizationMode activeVideoStabilizationMode() const {
        return stabilisationSupported_ ? preferred_.load() : VideoStabilizationMode::Off;
    }

private:
    friend class CaptureSession;
    MediaType type_;
    std::atomic<bool> stabilisationSupported_;
    std::atomic<bool> enabled_{true};
    std::atomic<VideoStabilizationMode> preferred_{VideoStabilizationMode::Off};
};

class CaptureOutput {
public:
    enum class Kind { VideoData, DepthData, Photo };

    virtual ~CaptureOutput() = default;
    Kind kind() const { return kind_; }
    MediaType mediaType() const { return kind_ == Kind::DepthData ? MediaType::DepthData : MediaType::Video; }

    // The connection for `type`; none while the output is not connected to such media.
    std::shared_ptr<CaptureConnection> connection(MediaType type) const;
    std::vector<std::shared_ptr<CaptureConnection>> connections() const;

protected:
    explicit CaptureOutput(Kind kind) : kind_(kind) {}
    // The session the output is in, or null.
    const CaptureSession* session() const { return session_; }

private:
    friend class CaptureSession;
    friend class DataOutputSynchronizer;

    Kind kind_;
    mutable std::mutex mutex_;
    std::shared_ptr<CaptureConnection> connection_;
    std::weak_ptr<DataOutputSynchronizer> synchronizer_;  // the latest made over this output
    std::atomic<const CaptureSession*> session_{nullptr};
};

}  // namespace platform::capture
