// The table of formats and the lookups ImageSource and ImageDestination make in it.
#include "Codecs.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::imageio {

// Each entry is defined beside its format's reader and writer.
extern const Codec kJpegCodec, kPngCodec, kHeicCodec, kHeifCodec, kTiffCodec, kDngCodec;

std::span<const Codec* const> codecs() {
    static const std::array table = {&kJpegCodec, &kPngCodec, &kHeicCodec, &kHeifCodec, &kTiffCodec, &kDngCodec};
    return table;
}

const Codec* codecForType(std::string_view type) {
    for (const Codec* c : codecs())
        if (c->type == type) return c;
    return nullptr;
}

const Codec* codecForData(const std::uint8_t* data, std::size_t size) {
    if (!data) return nullptr;
    for (const Codec* c : codecs())
        if (c->sniff(data, size)) return c;
    return nullptr;
}

std::string formatNames() {
    std::vector<std::string_view> names;
    for (const Codec* c : codecs())
        if (std::find(names.begin(), names.end(), c->name) == names.end()) names.push_back(c->name);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace platform::imageio
