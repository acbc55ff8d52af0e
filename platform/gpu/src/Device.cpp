/*
 * Hands out one process-wide device, built on the first call, and makes queues that hold the
 * device through shared_from_this, and textures through Texture::make.
 */
#include "platform/gpu/Device.h"

namespace platform::gpu {

std::shared_ptr<Device> Device::systemDefault() {
    static const std::shared_ptr<Device> device(new Device("Simulated GPU"));
    return device;
}

std::shared_ptr<CommandQueue> Device::makeCommandQueue(std::string label) {
    return std::shared_ptr<CommandQueue>(new CommandQueue(shared_from_this(), std::move(label)));
}

std::shared_ptr<Texture> Device::makeTexture(int width, int height, PixelFormat format) const {
    return Texture::make(width, height, format);
}

}  // namespace platform::gpu
