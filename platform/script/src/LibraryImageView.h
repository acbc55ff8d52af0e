#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ImageView.h"

namespace platform::script {

// Shows a photo of the library, by its local identifier, as a thumbnail of the view's pixel
// size. The photo is looked up and decoded off the main thread; only the newest request's
// picture is ever shown. An identifier the library does not hold shows nothing.
class LibraryImageView : public ui::ImageView {
public:
    LibraryImageView();
    ~LibraryImageView() override;

    const std::string& localIdentifier() const { return identifier_; }
    void setLocalIdentifier(std::string identifier);
    void layoutSubviews() override;

    // Loads started by any library image view and not yet on screen (or dropped).
    static int loadsInFlight();

private:
    void request();

    std::string identifier_;
    ui::Size requested_;  // pixels of the request on its way or shown
    std::shared_ptr<std::atomic<std::uint64_t>> newest_;
};

}  // namespace platform::script
