// Shared immutable bytes: owned ones, and read-only file mappings released with their last holder.
#include "platform/foundation/SharedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::foundation {

namespace {

// Joins the step that failed with the C library's message for the errno value.
Error mapError(const std::string& what, int err) { return Error{"SharedBytes", err, what + ": " + std::strerror(err)}; }

// Owns one read-only mapping, held through keeper_; when the last SharedBytes holding it goes
// away, the mapping is unmapped.
struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
    ~Mapping() {
        if (address) ::munmap(address, length);
    }
};

}  // namespace

SharedBytes::SharedBytes(Bytes bytes) : SharedBytes(std::make_shared<const Bytes>(std::move(bytes))) {}

SharedBytes::SharedBytes(std::shared_ptr<const Bytes> bytes) : owned_(std::move(bytes)) {
    // A null pointer leaves the object empty, with no keeper.
    if (!owned_) return;
    keeper_ = owned_;
    data_ = owned_->data();
    size_ = owned_->size();
}

Result<SharedBytes> SharedBytes::mapFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return mapError("cannot look at the file", errno);
    // Directories, pipes and devices are refused with EINVAL before any mapping is tried.
    if (!S_ISREG(st.st_mode)) return Error{"SharedBytes", EINVAL, "not a regular file"};
    SharedBytes out;
    out.mapped_ = true;
    // mmap rejects a zero length, so an empty file gives empty bytes that are still marked as
    // mapped.
    if (st.st_size <= 0) return out;  // nothing to map: empty bytes
    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<std::size_t>(st.st_size);
    void* address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return mapError("cannot map the file", errno);
    mapping->address = address;
    out.data_ = static_cast<const std::uint8_t*>(address);
    out.size_ = mapping->length;
    out.keeper_ = std::move(mapping);
    return out;
}

Result<SharedBytes> SharedBytes::mapFile(const std::filesystem::path& path) {
    int fd;
    // open is tried again whenever a signal interrupts it.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return mapError("cannot open " + path.string(), errno);
    auto out = mapFile(fd);
    ::close(fd);  // the mapping keeps the file
    return out;
}

bool SharedBytes::sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Two views of the same memory with the same length compare equal without reading the bytes.
    return a.size() == b.size() && (a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin()));
}

}  // namespace platform::foundation
