#pragma once
// The "system default device": the one simulated GPU of the process.
#include <memory>
#include <string>

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {

class Device : public std::enable_shared_from_this<Device> {
public:
    // The same device for every caller.
    static std::shared_ptr<Device> systemDefault();

    const std::string& name() const { return name_; }
    // Each queue has its own worker thread.
    std::shared_ptr<CommandQueue> makeCommandQueue(std::string label = "command queue");
    std::shared_ptr<Texture> makeTexture(int width, int height, PixelFormat format = PixelFormat::BGRA8Unorm) const;

private:
    explicit Device(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace platform::gpu
