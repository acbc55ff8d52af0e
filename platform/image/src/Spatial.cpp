// Filters that read neighbours.
#include "FilterRegistry.h"

namespace platform::image::detail {

void registerSpatialFilters(Registry&) {}

}  // namespace platform::image::detail
