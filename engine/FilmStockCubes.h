#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "filters/ImageFilter.h"
#include "platform/foundation/NotificationCenter.h"

namespace orvo {

// The two colour-cube filters of one film stock, never changed once made: a render that holds
// this value sees one consistent pair however often the stock is switched. The skin-tone cube
// is made on first use, since most runs never ask for it.
class FilmStockCubes {
public:
    using CubeFilter = std::shared_ptr<const ImageFilter>;
    FilmStockCubes(std::string name, CubeFilter colorCubeFilter, std::function<CubeFilter()> makeSkinToneCube);
    FilmStockCubes(const FilmStockCubes&) = delete;
    FilmStockCubes& operator=(const FilmStockCubes&) = delete;

    const std::string name;
    const CubeFilter colorCubeFilter;
    // Made by the first call on any thread (the others wait for it), then the same filter;
    // null when it cannot be made (the maker logs why).
    CubeFilter colorCubeFilterWithSkinToneProtection() const;

private:
    mutable std::once_flag made_;
    mutable std::function<CubeFilter()> make_;  // dropped once used
    mutable CubeFilter skinTone_;
};

// Recently built cube pairs by stock name, process-wide, so switching back to a stock costs
// no rebuild. Holds a few pairs (each about 8 MB) and drops them all under memory pressure;
// engines keep their current pair alive themselves.
class FilmStockCache {
public:
    static FilmStockCache& shared();

    std::shared_ptr<const FilmStockCubes> find(std::string_view name);
    void store(std::shared_ptr<const FilmStockCubes> cubes);
    void evictAll();

    explicit FilmStockCache(std::size_t capacity = 4);
    FilmStockCache(const FilmStockCache&) = delete;
    FilmStockCache& operator=(const FilmStockCache&) = delete;

private:
    std::mutex mutex_;
    std::size_t capacity_;
    std::list<std::shared_ptr<const FilmStockCubes>> recent_;  // most recent first
    platform::foundation::ObserverRegistration pressure_;
};

}  // namespace orvo
