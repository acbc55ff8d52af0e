#pragma once
#include <cstdint>
#include <vector>

// Small DNG files for tests, written with libtiff.
namespace orvo_test {

struct DngLayout {
    int width = 0, height = 0;
    bool bayer = false;               // RGGB mosaic (1 sample) or LinearRaw (3 samples)
    std::vector<std::uint16_t> data;  // width × height × (bayer ? 1 : 3)
    int orientation = 1;
    std::uint16_t whiteLevel = 65535;
};

std::vector<std::uint8_t> writeDng(const DngLayout& layout);

}  // namespace orvo_test
