// The one libtiff client over memory: read from a byte range, write into growable bytes.
#include "platform/imageio/TiffMemory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace platform::imageio {
namespace {

using Io = TiffMemory::Io;

// While reading, the size is the length of the borrowed input range; while writing, it is the
// current length of the output bytes, so it grows as writes extend them.
std::uint64_t sizeOf(const Io& f) { return f.in ? f.inSize : f.out->size(); }

tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<Io*>(h);
    const std::uint64_t size = sizeOf(*f);
    // Reading at or past the end yields zero bytes rather than failing; for example, with size
    // 100, pos 90 and a request for 20 bytes, 10 bytes are copied and pos becomes 100.
    const std::uint64_t avail = f->pos < size ? size - f->pos : 0;
    // A negative request from libtiff is clamped to zero, so nothing is copied.
    const std::uint64_t k = std::min<std::uint64_t>(avail, std::uint64_t(std::max<tmsize_t>(n, 0)));
    if (k) std::memcpy(buf, (f->in ? f->in : f->out->data()) + f->pos, k);
    f->pos += k;
    return tmsize_t(k);
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<Io*>(h);
    // A writer fails, and latches `failed` for finish() to report, when there is no output buffer,
    // when the count is negative, or when pos + n would not fit in size_t.
    if (!f->out || n < 0 || f->pos > std::numeric_limits<std::size_t>::max() - std::uint64_t(n)) {
        f->failed = true;
        return -1;
    }
    // A write past the current end, including one after a seek beyond it, grows the output to
    // exactly pos + n before copying.
    if (f->pos + std::uint64_t(n) > f->out->size()) f->out->resize(f->pos + std::uint64_t(n));
    std::memcpy(f->out->data() + f->pos, buf, std::size_t(n));
    f->pos += std::uint64_t(n);
    return n;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<Io*>(h);
    // There is no bounds check here: any position is accepted, reads beyond the size return
    // nothing, and writes there grow the output.
    const std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? sizeOf(*f) : 0;
    f->pos = base + off;
    return f->pos;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return sizeOf(*static_cast<Io*>(h)); }
// Returning 0 refuses mapping, so libtiff always goes through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}
// Returning nonzero tells libtiff the message was handled, so errors and warnings go no further.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open(Io& io, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    // The address of `io` is the client handle every callback receives, so that object must stay
    // at the same address while the TIFF is open.
    TIFF* t = TIFFClientOpenExt("memory", mode, &io, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc, opts);
    // The options are only needed during the open call, so they are freed right away.
    TIFFOpenOptionsFree(opts);
    return t;
}

}  // namespace

TiffMemory::TiffMemory(const std::uint8_t* data, std::size_t size) {
    io_.in = data;
    io_.inSize = data ? size : 0;
    // A null pointer gives an empty input whatever size is passed; the "m" in the mode stops
    // libtiff from trying to map the data.
    tiff_ = open(io_, "rm");
}

TiffMemory::TiffMemory(foundation::Bytes& out) {
    // The output is emptied first, so the TIFF starts at offset 0 of an empty buffer.
    out.clear();
    io_.out = &out;
    tiff_ = open(io_, "w");
}

TiffMemory::~TiffMemory() { finish(); }

std::size_t TiffMemory::size() const { return std::size_t(sizeOf(io_)); }

bool TiffMemory::finish() {
    if (tiff_) {
        TIFFClose(tiff_);  // a writer flushes its directory here
        tiff_ = nullptr;
    }
    // Closing can still issue writes, so any write failure, including one during the close, makes
    // this return false.
    return !io_.failed;
}

}  // namespace platform::imageio
