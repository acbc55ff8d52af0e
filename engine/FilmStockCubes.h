#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "filters/ImageFilter.h"
#include "platform/foundation/NotificationCenter.h"

namespace orvo {

// The two colour-cube filters of one film stock, built together and never changed after: a
// render that holds this value sees one consistent pair however often the stock is switched.
struct FilmStockCubes {
    std::string name;
    std::shared_ptr<const ImageFilter> colorCubeFilter;
    std::shared_ptr<const ImageFilter> colorCubeFilterWithSkinToneProtection;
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
