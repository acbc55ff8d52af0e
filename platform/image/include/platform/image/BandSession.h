#pragma once
// Rendering one picture in consecutive bands without computing the rows the bands share twice.
#include <memory>

namespace platform::image {

namespace detail {
struct CarriedIntermediates;
}

// While a session lives on a thread, each render there keeps its stored intermediates (wide
// blurs, fringes, glows) for the next render of the same image, which moves over the rows both
// need instead of computing them again: a band's margins are the next band's rows. The pixels
// are the same as without a session, as long as the image's sources do not change between its
// renders; what is kept is held until the next render or the end of the session. Sessions nest;
// a session belongs to the thread that made it.
class BandSession {
public:
    BandSession();
    ~BandSession();
    BandSession(const BandSession&) = delete;
    BandSession& operator=(const BandSession&) = delete;

private:
    std::unique_ptr<detail::CarriedIntermediates> carried_;
    detail::CarriedIntermediates* outer_;
};

}  // namespace platform::image
