#pragma once
// The platform's one pool of worker threads: renders, materialised intermediates and the RAW
// decoder's development all run their parallel loops here.
#include <cstddef>
#include <functional>

namespace platform::image {

// Runs fn(i) for every i in [0, count) on the workers and the calling thread; returns when all
// are done. Calls may nest (a loop body may start its own loop).
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn);
// Threads that take part in a loop, the caller included.
unsigned workerCount();

}  // namespace platform::image
