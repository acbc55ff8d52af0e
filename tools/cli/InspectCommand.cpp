/*
 * Inspects each image file named on the command line and prints what it holds as JSON. For each
 * file it opens an image source, reads every image's properties and, unless decoding is off,
 * decodes that image to prove its pixel data can be read. It then gathers the auxiliary maps
 * listed for each image. A file prints only when every step succeeds. Otherwise one line per
 * failure goes to standard error and the file adds to the exit status.
 */
#include <cstdio>

#include "Command.h"
#include "platform/imageio/ImageSource.h"

namespace orvo::cli {
namespace {

namespace io = platform::imageio;
using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::Value;

// Library messages may hold line breaks; each failure stays on one line.
std::string oneLine(std::string s) {
    // The cast matters because char may be signed: UTF-8 bytes of 0x80 and above would be negative
    // and become spaces, while after the cast only the control bytes below 0x20 are replaced.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

// One JSON document per readable file on standard output; one line per unreadable file on
// standard error. The exit status is 1 when any file could not be read.
int runInspect(Args args) {
    // With no arguments the exit status is 2. An argument list holding only "--no-decode" prints
    // nothing and exits 0.
    if (args.empty()) {
        std::fprintf(stderr, "usage: orvo inspect [--no-decode] FILE…\n");
        return 2;
    }
    int status = 0;
    bool decode = true;
    for (const auto& file : args) {
        // The flag is read in order, so it switches decoding off only for files listed after it:
        // "a.jpg --no-decode b.jpg" decodes a.jpg but not b.jpg.
        if (file == "--no-decode") {
            decode = false;
            continue;
        }
        auto source = io::ImageSource::fromFile(file);
        if (!source) {
            std::fprintf(stderr, "orvo inspect: %s: %s\n", file.c_str(), oneLine(source.error().description).c_str());
            status = 1;
            continue;
        }
        Array images;
        bool failed = false;
        // A failure in properties or decoding stops this file's remaining images at once.
        for (std::size_t i = 0; i < source->count(); ++i) {
            auto props = source->properties(i);
            if (!props) {
                std::fprintf(stderr, "orvo inspect: %s: image %zu: %s\n", file.c_str(), i,
                             oneLine(props.error().description).c_str());
                failed = true;
                break;
            }
            if (decode) {
                // Reading the pixels is what finds damage past the headers.
                io::DecodeOptions small;
                // The decoded pixels are discarded. Only whether decoding succeeds is used, so a
                // scale denominator of 8 is asked for.
                small.scaleDenominator = 8;
                if (auto pixels = source->decode(i, small); !pixels) {
                    std::fprintf(stderr, "orvo inspect: %s: image %zu: %s\n", file.c_str(), i,
                                 oneLine(pixels.error().description).c_str());
                    failed = true;
                    break;
                }
            }
            Array aux;
            for (auto type : source->auxiliaryTypes(i)) {
                auto data = source->auxiliaryData(i, type);
                // The outer result fails when the map cannot be read. A successful but empty one
                // means the type was listed yet has no data, which is reported as "missing".
                if (!data || !data->has_value()) {
                    std::fprintf(stderr, "orvo inspect: %s: %s map: %s\n", file.c_str(),
                                 std::string(io::auxiliaryTypeName(type)).c_str(),
                                 data ? "missing" : oneLine(data.error().description).c_str());
                    failed = true;
                    // Unlike the breaks above, a bad map does not stop the loop. Every map and
                    // every later image is still checked, so all problems are reported before the
                    // file is dropped at the failed check below.
                    continue;
                }
                const auto& a = **data;
                aux.append(Dict{{"type", std::string(io::auxiliaryTypeName(type))},
                                {"urn", a.typeURN},
                                {"width", a.description.get("Width")},
                                {"height", a.description.get("Height")},
                                {"metadata", a.metadata}});
            }
            images.append(Dict{{"pixelWidth", props->get(io::keys::pixelWidth)},
                               {"pixelHeight", props->get(io::keys::pixelHeight)},
                               {"properties", *props},
                               {"auxiliary", aux}});
        }
        // A file with any failure prints no partial JSON, and the remaining files are still
        // inspected.
        if (failed) {
            status = 1;
            continue;
        }
        Dict out{{"file", file},
                 {"type", std::string(source->type())},
                 {"imageCount", static_cast<long long>(source->count())},
                 {"images", images}};
        std::printf("%s\n", Value(out).toJson(2).c_str());
    }
    return status;
}

}  // namespace
// Registers runInspect under the name "inspect" with its one-line description.
ORVO_COMMAND("inspect", "print type, size, properties and auxiliary images of photos as JSON", runInspect);
}  // namespace orvo::cli
