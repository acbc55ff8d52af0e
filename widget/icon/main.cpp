// Writes the widget's icon asset: quillet_icongen OUT.png [SIZE]
#include <cstdio>
#include <string>

#include "PlumeWidgetIcon.h"
#include "platform/imageio/ImageDestination.h"

// Exits with 2 for a wrong argument count or size, 1 when the PNG cannot be written, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quillet_icongen OUT.png [SIZE]\n");
        return 2;
    }
    int size = 1024;
    if (argc == 3) {
        // A SIZE that stoi cannot read becomes 0 and fails the range check with the same message;
        // stoi also takes a leading number, so "64px" gives 64.
        try {
            size = std::stoi(argv[2]);
        } catch (...) {
            size = 0;
        }
        if (size < 16 || size > 4096) {
            std::fprintf(stderr, "quillet_icongen: SIZE must be 16 to 4096 pixels\n");
            return 2;
        }
    }
    auto icon = orvo::widget::drawPlumeWidgetIcon(size);
    auto dest = platform::imageio::ImageDestination::toFile(argv[1], platform::imageio::types::png);
    if (!dest) {
        std::fprintf(stderr, "quillet_icongen: %s\n", dest.error().message().c_str());
        return 1;
    }
    auto added = dest->addImage(icon);
    // finalize runs only after a successful addImage; otherwise that error is reported.
    auto done = added ? dest->finalize() : added;
    if (!done) {
        std::fprintf(stderr, "quillet_icongen: %s\n", done.error().message().c_str());
        return 1;
    }
    return 0;
}
