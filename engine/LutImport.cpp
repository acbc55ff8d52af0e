// Reading a photographer's own 3D LUT into the film-stock image layout: a .cube text parsed
// line by line, or a Hald CLUT picture, both resampled onto the stock's 64³ lattice.
#include "engine/LutImport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/ColorCube.h"
#include "engine/FilmStockCubes.h"
#include "engine/ImageCache.h"
#include "platform/imageio/ImageSource.h"

namespace orvo {

using platform::foundation::Result;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

namespace {

// kLevels and kStockSide must agree: the stock's kLevels³ entries fill a kStockSide × kStockSide
// picture, since 64³ = 512² = 262144.
constexpr int kLevels = kFilmStockCubeDimension;  // entries a side of the stock's cube
constexpr int kStockSide = 512;                   // 64³ entries as a square picture
using Rgb = std::array<float, 3>;

LutError lineError(LutErrorCode code, std::size_t line, std::string_view what) {
    return {code, "line " + std::to_string(line) + ": " + std::string(what)};
}

// Where each of the stock's levels falls on one axis of an N-entry lattice whose first and
// last entries stand for the inputs lo and hi (inputs beyond take the edge), and which lattice
// indices that reads: at most two per level, so at most 128 of even a 256-entry axis.
struct AxisTaps {
    // A level's value mixes the entries at i0 and i1 = i0 + 1 by f, from 0 (all i0) to 1 (all i1).
    struct Tap {
        int i0 = 0, i1 = 0;
        float f = 0;
    };
    std::array<Tap, kLevels> taps;
    std::vector<int> slotOf;  // per lattice index: its place among the indices read, or −1
    // The number of slots handed out so far; after make, the count of distinct lattice indices
    // read on this axis.
    int used = 0;

    // Needs n ≥ 2 and lo < hi; sizeLine and startData enforce these for .cube, and the Hald path
    // meets them with n = level² ≥ 4 on [0, 1]. Slots are given in the order indices are first
    // read, and since t never falls as the level rises, slots rise with the index.
    static AxisTaps make(int n, double lo, double hi) {
        AxisTaps a;
        a.slotOf.assign(std::size_t(n), -1);
        for (int level = 0; level < kLevels; ++level) {
            // u is the level's input in [0, 1], mapped into lattice coordinates. For example, with
            // n = 33 on [0, 1], level 32 gives u ≈ 0.508 and t ≈ 16.25, so entries 16 and 17 are
            // mixed by 0.25.
            const double u = double(level) / (kLevels - 1);
            const double t = std::clamp((u - lo) / (hi - lo), 0.0, 1.0) * (n - 1);
            // Capping i0 at n − 2 keeps i1 inside the lattice at the top edge. Level 63 with n =
            // 33 gives t = 32, so i0 = 31, i1 = 32 and f = 1, which reads entry 32 alone.
            const int i0 = std::min(static_cast<int>(t), n - 2);
            a.taps[std::size_t(level)] = {i0, i0 + 1, static_cast<float>(t - i0)};
            for (int i : {i0, i0 + 1})
                if (a.slotOf[std::size_t(i)] < 0) a.slotOf[std::size_t(i)] = a.used++;
        }
        return a;
    }
    // The lattice indices read, by slot.
    std::vector<int> indices() const {
        // Inverts slotOf, so position k of the result is the lattice index whose slot is k.
        // stockFromLattice relies on this to index its partial results by slot.
        std::vector<int> out(static_cast<std::size_t>(used));
        for (std::size_t i = 0; i < slotOf.size(); ++i)
            if (slotOf[i] >= 0) out[std::size_t(slotOf[i])] = int(i);
        return out;
    }
};
using LatticeTaps = std::array<AxisTaps, 3>;

// Linear interpolation per channel: f = 0 answers a, f = 1 answers b, and f = 0.25 lies a quarter
// of the way from a to b.
Rgb mix(const Rgb& a, const Rgb& b, float f) {
    return {a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f, a[2] * (1 - f) + b[2] * f};
}

// The stock image from any lattice, `at(r, g, b)` answering the entry at those lattice indices.
// Trilinear resampling is separable: along red for the green and blue lines that are read, then
// along green, then blue. The stock's memory order is its entry order (pixel y × 512 + x is
// entry r + 64 g + 4096 b).
template <class At>
Bitmap stockFromLattice(const LatticeTaps& taps, const At& at) {
    const auto& [red, green, blue] = taps;
    // Only the green and blue lines that some tap reads get a pass along red. This keeps a
    // 256-entry lattice down to at most 128 × 128 lines of 64.
    const std::vector<int> greens = green.indices(), blues = blue.indices();
    const std::size_t kg = greens.size(), kb = blues.size(), levels = kLevels;

    // Indexed by (blue slot, green slot, red level). Position g in greens equals the green slot g,
    // because indices() orders by slot.
    std::vector<Rgb> alongRed(kb * kg * levels);
    for (std::size_t b = 0; b < kb; ++b)
        for (std::size_t g = 0; g < kg; ++g)
            for (std::size_t r = 0; r < levels; ++r) {
                const auto& t = red.taps[r];
                // at receives lattice indices, never slots. Every index passed here was given a
                // slot by AxisTaps::make, which SparseLattice::at requires.
                alongRed[(b * kg + g) * levels + r] =
                    mix(at(t.i0, greens[g], blues[b]), at(t.i1, greens[g], blues[b]), t.f);
            }
    // The second pass covers every green level for each blue slot still read, mixing the two green
    // slots its tap names.
    std::vector<Rgb> alongGreen(kb * levels * levels);
    for (std::size_t b = 0; b < kb; ++b)
        for (std::size_t g = 0; g < levels; ++g) {
            const auto& t = green.taps[g];
            const Rgb* g0 = &alongRed[(b * kg + std::size_t(green.slotOf[std::size_t(t.i0)])) * levels];
            const Rgb* g1 = &alongRed[(b * kg + std::size_t(green.slotOf[std::size_t(t.i1)])) * levels];
            for (std::size_t r = 0; r < levels; ++r) alongGreen[(b * levels + g) * levels + r] = mix(g0[r], g1[r], t.f);
        }

    // The result is allocated only after both passes. An invalid bitmap is returned as it is, and
    // the callers turn it into a tooLarge error.
    Bitmap out = Bitmap::allocateUninitialized(kStockSide, kStockSide, PixelFormat::RGBA8, ColorSpace::sRGB(),
                                               AlphaMode::Opaque);
    if (!out.valid()) return out;
    std::uint8_t* d = out.data();
    // Written in entry order: blue outermost, then green (one 64 × 64 block per blue level), then
    // red. This gives the y × 512 + x = r + 64 g + 4096 b layout.
    for (std::size_t b = 0; b < levels; ++b) {
        const auto& t = blue.taps[b];
        const Rgb* b0 = &alongGreen[std::size_t(blue.slotOf[std::size_t(t.i0)]) * levels * levels];
        const Rgb* b1 = &alongGreen[std::size_t(blue.slotOf[std::size_t(t.i1)]) * levels * levels];
        for (std::size_t i = 0; i < levels * levels; ++i) {
            const Rgb v = mix(b0[i], b1[i], t.f);
            // Each channel is clamped to [0, 1] and rounded to the nearest of 256 steps, so 0.5
            // becomes 127.5 and then 128.
            for (float c : v) *d++ = static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
            *d++ = 255;
        }
    }
    return out;
}

// Only the lattice entries the taps read, so a 256³ LUT costs at most 128³ entries, not 256³.
class SparseLattice {
public:
    // Holds used_r × used_g × used_b entries; for a 256-entry lattice that is at most 128³ ≈ 2.1
    // million instead of 16.8 million. The taps are copied, so the lattice keeps its own.
    SparseLattice(int n, const LatticeTaps& taps) : n_(n), taps_(taps) {
        values_.assign(std::size_t(taps[0].used) * std::size_t(taps[1].used) * std::size_t(taps[2].used), Rgb{});
    }
    // The entry in file order (red fastest); kept only when a tap reads it.
    void set(std::size_t index, const Rgb& v) {
        // Splits the file index into axes. With n = 33, index 1090 is r = 1090 % 33 = 1, g = (1090
        // / 33) % 33 = 0 and b = 1090 / 1089 = 1.
        const std::size_t n = std::size_t(n_);
        const int r = taps_[0].slotOf[index % n], g = taps_[1].slotOf[(index / n) % n],
                  b = taps_[2].slotOf[index / (n * n)];
        // An entry read by no tap is dropped; a slot offset is only meaningful when all three axes
        // have a slot.
        if (r >= 0 && g >= 0 && b >= 0) values_[offset(r, g, b)] = v;
    }
    // Precondition: each index has a slot on its axis, which holds for every index
    // stockFromLattice passes.
    const Rgb& at(int r, int g, int b) const {
        return values_[offset(taps_[0].slotOf[std::size_t(r)], taps_[1].slotOf[std::size_t(g)],
                              taps_[2].slotOf[std::size_t(b)])];
    }

private:
    // Slots are stored red fastest, mirroring the file order within the reduced lattice.
    std::size_t offset(int r, int g, int b) const {
        return (std::size_t(b) * std::size_t(taps_[1].used) + std::size_t(g)) * std::size_t(taps_[0].used) +
               std::size_t(r);
    }
    int n_;
    LatticeTaps taps_;
    std::vector<Rgb> values_;
};

// Locale-free number reading; a leading "+" is accepted, NaN and infinities are not.
std::optional<double> parseNumber(std::string_view s) {
    // std::from_chars accepts no leading plus, so one is stripped here. "+-1" keeps its plus and
    // fails, and so does a lone "+".
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts inf and nan, hence the finite check. The whole word must be consumed, so
    // "0.5x" is refused; a value beyond double's range returns an error code and is refused too.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Line breaks are not in the set because LineSplitter has already cut lines at \r and \n.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// The whitespace-separated words of a line up to a "#" comment. No line of the format has more
// than four, so the first few are kept in place (no allocation per data row) and the rest counted.
class Words {
public:
    // A "#" ends the line even inside a word: "0.5#note" gives the single word "0.5".
    explicit Words(std::string_view line) {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i])) ++i;
            if (i >= line.size() || line[i] == '#') break;
            std::size_t j = i;
            while (j < line.size() && !isBlank(line[j]) && line[j] != '#') ++j;
            if (count_ < kept_.size()) kept_[count_] = line.substr(i, j - i);
            ++count_;
            i = j;
        }
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Only the first five words are kept. Callers check size() before reading and never read past
    // the fourth.
    std::string_view operator[](std::size_t i) const { return kept_[i]; }

private:
    std::array<std::string_view, 5> kept_{};
    std::size_t count_ = 0;
};

// A keyword starts with A–Z and uses only A–Z, 0–9 and "_". "LUT_3D_SIZE" is one; "Title" and "3D"
// are not.
bool isKeyword(std::string_view w) {
    if (w.empty() || w[0] < 'A' || w[0] > 'Z') return false;
    return std::all_of(w.begin(), w.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The .cube grammar, fed one line at a time so a file never has to be held whole.
class CubeTextParser {
public:
    std::optional<LutError> line(std::string_view text, std::size_t number) {
        // The byte order mark is looked for only on the first line.
        if (number == 1 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
        lastLine_ = number;
        const Words w(text);
        if (w.empty()) return std::nullopt;
        const char first = w[0][0];
        // A first character that is a digit, sign or dot makes a data row. Anything else must be a
        // keyword, so a row such as "nan 0 0" is malformed rather than a bad number.
        if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') return dataRow(w, number);
        if (!isKeyword(w[0])) return lineError(LutErrorCode::malformed, number, "not a keyword or a data row");
        // lattice_ exists once the first data row arrives, so keywords are accepted only before
        // the data.
        if (lattice_)
            return lineError(LutErrorCode::malformed, number, "keyword " + std::string(w[0]) + " after the data rows");
        return keyword(w, number);
    }

    Result<Bitmap, LutError> finish() {
        // Errors here point at the last line read, since a missing or short section has no line of
        // its own.
        if (size_ == 0) return lineError(LutErrorCode::malformed, lastLine_, "no LUT_3D_SIZE line");
        // A file with a size line but no data rows still passes through startData, so a bad domain
        // is reported before the row count.
        if (!lattice_)
            if (auto e = startData(lastLine_)) return *e;
        if (rows_ != expectedRows_)
            return lineError(LutErrorCode::malformed, lastLine_,
                             std::to_string(expectedRows_) + " data rows expected (LUT_3D_SIZE " +
                                 std::to_string(size_) + "), found " + std::to_string(rows_));
        Bitmap stock = stockFromLattice(taps_, [&](int r, int g, int b) { return lattice_->at(r, g, b); });
        if (!stock.valid()) return LutError{LutErrorCode::tooLarge, "no memory for the stock image"};
        return stock;
    }

private:
    // Unknown keywords are ignored. DOMAIN_MIN, DOMAIN_MAX and LUT_3D_INPUT_RANGE may repeat and
    // the last one wins; domainLine_ remembers which line set the domain so startData can name it.
    std::optional<LutError> keyword(const Words& w, std::size_t number) {
        const std::string_view k = w[0];
        if (k == "TITLE") return std::nullopt;
        if (k == "LUT_1D_SIZE")
            return lineError(LutErrorCode::malformed, number, "a 1D LUT (LUT_1D_SIZE) is not a 3D LUT");
        if (k == "LUT_3D_SIZE") return sizeLine(w, number);
        if (k == "DOMAIN_MIN" || k == "DOMAIN_MAX") {
            if (w.size() != 4)
                return lineError(LutErrorCode::malformed, number, std::string(k) + " needs three numbers");
            auto& target = k == "DOMAIN_MIN" ? min_ : max_;
            for (std::size_t c = 0; c < 3; ++c) {
                auto v = parseNumber(w[c + 1]);
                if (!v) return lineError(LutErrorCode::malformed, number, "not a number: " + std::string(w[c + 1]));
                target[c] = *v;
            }
            domainLine_ = number;
            return std::nullopt;
        }
        if (k == "LUT_3D_INPUT_RANGE") {
            if (w.size() != 3)
                return lineError(LutErrorCode::malformed, number, "LUT_3D_INPUT_RANGE needs two numbers");
            auto lo = parseNumber(w[1]), hi = parseNumber(w[2]);
            if (!lo || !hi) return lineError(LutErrorCode::malformed, number, "not a number in LUT_3D_INPUT_RANGE");
            // LUT_3D_INPUT_RANGE sets one range for all three channels.
            min_.fill(*lo);
            max_.fill(*hi);
            domainLine_ = number;
            return std::nullopt;
        }
        return std::nullopt;  // other writers' keywords (LUT_1D_INPUT_RANGE, …) carry nothing for a 3D table
    }

    // "-5" parses and is refused as below 2. "+5" fails from_chars and is malformed. A number
    // beyond long long is reported as too large, like any size above 256.
    std::optional<LutError> sizeLine(const Words& w, std::size_t number) {
        if (size_ != 0) return lineError(LutErrorCode::malformed, number, "a second LUT_3D_SIZE");
        if (w.size() != 2) return lineError(LutErrorCode::malformed, number, "LUT_3D_SIZE needs one whole number");
        long long n = 0;
        const auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), n);
        if (ec == std::errc::result_out_of_range)
            return lineError(LutErrorCode::tooLarge, number, "LUT_3D_SIZE " + std::string(w[1]) + " is above 256");
        if (ec != std::errc() || end != w[1].data() + w[1].size())
            return lineError(LutErrorCode::malformed, number, "LUT_3D_SIZE needs one whole number");
        if (n > kMaxCubeLutSize)
            return lineError(LutErrorCode::tooLarge, number, "LUT_3D_SIZE " + std::to_string(n) + " is above 256");
        if (n < 2)
            return lineError(LutErrorCode::malformed, number, "LUT_3D_SIZE " + std::to_string(n) + " is below 2");
        size_ = static_cast<int>(n);
        // N³ rows; for example, 33 gives 35937, and the largest size gives 256³ = 16777216.
        expectedRows_ = std::size_t(n) * std::size_t(n) * std::size_t(n);
        return std::nullopt;
    }

    // The first data row fixes the size and domain; only then is the (bounded) lattice made.
    std::optional<LutError> startData(std::size_t number) {
        // Reached from the first data row, or from finish when there are no data rows.
        if (size_ == 0) return lineError(LutErrorCode::malformed, number, "a data row before LUT_3D_SIZE");
        // min < max is required because AxisTaps::make divides by hi − lo, and an equal pair would
        // divide by zero.
        for (std::size_t c = 0; c < 3; ++c)
            if (!(min_[c] < max_[c]))
                return lineError(LutErrorCode::malformed, domainLine_,
                                 "the domain's minimum must lie below its maximum");
        for (std::size_t c = 0; c < 3; ++c) taps_[c] = AxisTaps::make(size_, min_[c], max_[c]);
        // From here on, keywords are refused and rows are stored.
        lattice_.emplace(size_, taps_);
        return std::nullopt;
    }

    std::optional<LutError> dataRow(const Words& w, std::size_t number) {
        if (!lattice_)
            if (auto e = startData(number)) return e;
        // Surplus rows are refused before they are parsed, so the error names the first extra row.
        if (rows_ >= expectedRows_)
            return lineError(LutErrorCode::malformed, number,
                             "more than " + std::to_string(expectedRows_) + " data rows (LUT_3D_SIZE " +
                                 std::to_string(size_) + ")");
        if (w.size() != 3) return lineError(LutErrorCode::malformed, number, "a data row needs three numbers");
        Rgb v{};
        for (std::size_t c = 0; c < 3; ++c) {
            auto x = parseNumber(w[c]);
            if (!x) return lineError(LutErrorCode::malformed, number, "not a number: " + std::string(w[c]));
            // Outputs are clamped before storing: the row "1.2 -0.1 0.5" stores 1, 0, 0.5.
            v[c] = static_cast<float>(std::clamp(*x, 0.0, 1.0));
        }
        // rows_ is the file-order index that SparseLattice::set decomposes.
        lattice_->set(rows_++, v);
        return std::nullopt;
    }

    // size_ 0 means no LUT_3D_SIZE line yet; the domain defaults to [0, 1] on every channel.
    int size_ = 0;
    std::size_t expectedRows_ = 0, rows_ = 0, lastLine_ = 0, domainLine_ = 0;
    std::array<double, 3> min_{0, 0, 0}, max_{1, 1, 1};
    LatticeTaps taps_{};
    std::optional<SparseLattice> lattice_;
};

// Cuts text arriving in pieces into numbered lines ("\n", "\r\n" or "\r"); a line longer than
// the limit is refused before it is buffered.
class LineSplitter {
public:
    template <class OnLine>
    std::optional<LutError> feed(std::string_view chunk, const OnLine& onLine) {
        std::size_t i = 0;
        // A "\r" that ended the previous chunk and a "\n" that opens this one form one line break,
        // not two.
        if (afterCR_ && !chunk.empty() && chunk[0] == '\n') i = 1;
        afterCR_ = false;
        while (i < chunk.size()) {
            const std::size_t end = chunk.find_first_of("\r\n", i);
            const std::string_view piece =
                chunk.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            // The length so far is checked before buffering, and the error names the line being
            // read, number_ + 1.
            if (pending_.size() + piece.size() > kMaxCubeLineLength)
                return lineError(LutErrorCode::malformed, number_ + 1,
                                 "longer than " + std::to_string(kMaxCubeLineLength) + " characters");
            // No line end is left in this chunk, so the rest waits in pending_ for the next chunk.
            if (end == std::string_view::npos) {
                pending_.append(piece);
                break;
            }
            ++number_;
            std::optional<LutError> e;
            // A line that lies whole in the chunk is passed as a view without copying; only lines
            // split across chunks are assembled in pending_.
            if (pending_.empty()) {
                e = onLine(piece, number_);
            } else {
                pending_.append(piece);
                e = onLine(std::string_view(pending_), number_);
                pending_.clear();
            }
            if (e) return e;
            i = end + 1;
            // After "\r", a following "\n" is skipped. If the chunk ends right at the "\r",
            // afterCR_ lets the next chunk skip it instead.
            if (chunk[end] == '\r') {
                if (i < chunk.size() && chunk[i] == '\n')
                    ++i;
                else if (i == chunk.size())
                    afterCR_ = true;
            }
        }
        return std::nullopt;
    }
    template <class OnLine>
    std::optional<LutError> finish(const OnLine& onLine) {
        // A final line without a line break still counts, while text that ends in a break adds no
        // empty line.
        if (pending_.empty()) return std::nullopt;
        ++number_;
        auto e = onLine(std::string_view(pending_), number_);
        pending_.clear();
        return e;
    }

private:
    std::string pending_;
    std::size_t number_ = 0;
    bool afterCR_ = false;
};

// A .cube read from pieces of text (the whole text, or a file chunk by chunk).
class CubeTextReader {
    // Adapter that lets LineSplitter's callback reach the parser.
    struct ToParser {
        CubeTextParser& parser;
        std::optional<LutError> operator()(std::string_view text, std::size_t number) const {
            return parser.line(text, number);
        }
    };

public:
    std::optional<LutError> feed(std::string_view chunk) { return lines_.feed(chunk, ToParser{parser_}); }
    Result<Bitmap, LutError> finish() {
        // The unterminated last line is parsed before the parser checks the size and the row
        // count.
        if (auto e = lines_.finish(ToParser{parser_})) return *e;
        return parser_.finish();
    }

private:
    LineSplitter lines_;
    CubeTextParser parser_;
};

// Whether text opens like a .cube: its first non-blank line a comment or a .cube keyword, or
// another writer's keyword with the size line following.
bool looksLikeCubeText(std::string_view head) {
    // Callers pass at most the first 4096 bytes.
    if (head.starts_with(kUtf8Bom)) head.remove_prefix(kUtf8Bom.size());
    const std::size_t start = head.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    head.remove_prefix(start);
    if (head[0] == '#') return true;
    const std::size_t end = head.find_first_of(" \t\r\n");
    const std::string_view word = head.substr(0, end);
    for (std::string_view k : {"TITLE", "LUT_3D_SIZE", "LUT_1D_SIZE", "DOMAIN_MIN", "DOMAIN_MAX", "LUT_3D_INPUT_RANGE",
                               "LUT_1D_INPUT_RANGE"})
        if (word == k) return true;
    // Any other keyword-shaped first word passes only when a size line appears in the head. A
    // LUT_1D_SIZE file passes too, so the parser can name it as a 1D LUT instead of reporting an
    // unknown format.
    return isKeyword(word) &&
           (head.find("LUT_3D_SIZE") != std::string_view::npos || head.find("LUT_1D_SIZE") != std::string_view::npos);
}

// Refuses a Hald size before any pixel is decoded; answers the level.
Result<int, LutError> haldLevel(long long width, long long height) {
    const std::string size = std::to_string(width) + " × " + std::to_string(height);
    if (width != height || width <= 0)
        return LutError{LutErrorCode::malformed, "a Hald CLUT is square; this picture is " + size};
    // Looks for a level from 2 to 16 whose cube equals the side: 512 gives level 8 and 4096 gives
    // level 16. A side of 500 stops at level 8 (512 > 500) and a side of 1 stops at level 1 (below
    // the minimum); both are malformed.
    for (int level = 1; level <= kMaxHaldLevel; ++level) {
        const long long side = 1LL * level * level * level;
        if (side < width) continue;
        if (side > width || level < kMinHaldLevel) break;
        return level;
    }
    // A side beyond every level's cube, such as 5000, is reported as too large rather than
    // malformed.
    if (width > 1LL * kMaxHaldLevel * kMaxHaldLevel * kMaxHaldLevel)
        return LutError{LutErrorCode::tooLarge, "a Hald CLUT above level 16 (4096 × 4096): " + size};
    return LutError{LutErrorCode::malformed, "not a Hald CLUT size (level³ pixels a side, level 2 to 16): " + size};
}

// Width and height come from the picture's properties first, so a picture of the wrong size is
// refused without decoding its pixels.
Result<Bitmap, LutError> haldFromSource(const platform::imageio::ImageSource& source) {
    auto props = source.properties(0);
    if (!props) return LutError{LutErrorCode::malformed, "unreadable picture: " + props.error().description};
    const auto* w = props->find(platform::imageio::keys::pixelWidth);
    const auto* h = props->find(platform::imageio::keys::pixelHeight);
    const auto width = w ? w->integer() : std::nullopt;
    const auto height = h ? h->integer() : std::nullopt;
    if (!width || !height) return LutError{LutErrorCode::malformed, "a picture without a size"};
    if (auto level = haldLevel(*width, *height); !level) return level.error();
    auto bitmap = source.decode(0);
    if (!bitmap) return LutError{LutErrorCode::malformed, "unreadable picture: " + bitmap.error().description};
    // haldClutToStockImage checks the decoded bitmap's size again.
    return haldClutToStockImage(*bitmap);
}

// A view over the same bytes, valid only while they are.
std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The whole text is fed as one chunk to the same reader that streams a file.
Result<Bitmap, LutError> parseCubeLut(std::string_view text) {
    CubeTextReader reader;
    if (auto e = reader.feed(text)) return *e;
    return reader.finish();
}

Result<Bitmap, LutError> haldClutToStockImage(const Bitmap& hald) {
    auto level = haldLevel(hald.width(), hald.height());
    if (!level) return level.error();
    auto packed = packedRGBA8(hald);
    if (!packed) return LutError{LutErrorCode::malformed, "the Hald picture's pixels cannot be read"};
    // The lattice has level² entries a side: level 8 gives n = 64, and 64³ = 512² entries, one per
    // pixel.
    const int n = *level * *level;
    LatticeTaps taps;
    // Every axis spans [0, 1]. At level 8 each level lands on its own entry up to rounding, and p
    // / 255 rounds back to the same byte, so the picture comes out unchanged.
    taps.fill(AxisTaps::make(n, 0.0, 1.0));
    const std::uint8_t* px = packed->data();  // tightly packed: pixel i is entry i
    Bitmap stock = stockFromLattice(taps, [&](int r, int g, int b) {
        const std::uint8_t* p =
            px + ((std::size_t(b) * std::size_t(n) + std::size_t(g)) * std::size_t(n) + std::size_t(r)) * 4;
        return Rgb{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    });
    if (!stock.valid()) return LutError{LutErrorCode::tooLarge, "no memory for the stock image"};
    return stock;
}

Result<Bitmap, LutError> readLutData(std::span<const std::uint8_t> bytes) {
    // The content decides, not the extension. Bytes that sniffType gives a type for are read as a
    // picture; anything else must look like .cube text in its first 4096 bytes.
    if (!platform::imageio::sniffType(bytes.data(), bytes.size()).empty()) {
        auto source = platform::imageio::ImageSource::fromData(platform::imageio::Bytes(bytes.begin(), bytes.end()));
        if (!source) return LutError{LutErrorCode::malformed, "unreadable picture: " + source.error().description};
        return haldFromSource(*source);
    }
    const std::string_view text = asText(bytes);
    if (!looksLikeCubeText(text.substr(0, 4096)))
        return LutError{LutErrorCode::unknownFormat, "neither a .cube text nor a Hald CLUT picture"};
    return parseCubeLut(text);
}

Result<Bitmap, LutError> readLutFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload does not throw. On an error it answers false, and the open below
    // then reports the failure.
    if (std::filesystem::is_directory(path, ec))
        return LutError{LutErrorCode::unreadable, path.string() + " is a folder"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return LutError{LutErrorCode::unreadable, "cannot open " + path.string()};
    // The first 64 KiB serve both to sniff the format and as the first text chunk, so nothing is
    // read twice.
    std::vector<char> buffer(64 * 1024);
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.bad()) return LutError{LutErrorCode::unreadable, "cannot read " + path.string()};
    std::size_t got = std::size_t(in.gcount());
    const auto* head = reinterpret_cast<const std::uint8_t*>(buffer.data());

    if (!platform::imageio::sniffType(head, got).empty()) {
        // A picture is reopened by path for the image reader, so the stream is closed.
        in.close();
        auto source = platform::imageio::ImageSource::fromFile(path);
        if (!source) return LutError{LutErrorCode::malformed, "unreadable picture: " + source.error().description};
        return haldFromSource(*source);
    }
    if (!looksLikeCubeText(std::string_view(buffer.data(), std::min<std::size_t>(got, 4096))))
        return LutError{LutErrorCode::unknownFormat,
                        path.filename().string() + " is neither a .cube text nor a Hald CLUT picture"};
    CubeTextReader reader;
    // A short read sets the stream's failure state, which ends the loop after that chunk is fed. A
    // read error at any point is reported as unreadable.
    while (got > 0) {
        if (auto e = reader.feed(std::string_view(buffer.data(), got))) return *e;
        if (!in) break;
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.bad()) return LutError{LutErrorCode::unreadable, "cannot read " + path.string()};
        got = std::size_t(in.gcount());
    }
    return reader.finish();
}

std::string lutStockName(std::string_view preferredName) {
    // For example, "/looks/My Look.v2.cube" gives "My Look.v2" and then "lut:My_Look.v2".
    if (const auto slash = preferredName.find_last_of("/\\"); slash != std::string_view::npos)
        preferredName.remove_prefix(slash + 1);
    // A dot at the very start is not an extension, so ".cube" keeps its whole name.
    if (const auto dot = preferredName.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        preferredName = preferredName.substr(0, dot);
    std::string stem;
    // The name is cut to 64 bytes first, and each byte outside the plain set becomes "_", so a
    // two-byte UTF-8 letter becomes "__".
    for (char c : preferredName.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        stem += plain ? c : '_';
    }
    // A stem of only dots, such as "..", becomes "unnamed".
    if (stem.empty() || stem.find_first_not_of('.') == std::string::npos) stem = "unnamed";
    return "lut:" + stem;
}

std::string installLutStock(const Bitmap& stockImage, std::string_view preferredName) {
    // Checking a name and taking it is one step, so two installs cannot take the same name.
    static std::mutex installing;
    std::lock_guard lock(installing);
    auto& cache = ImageCache::shared();
    // Images are compared byte for byte in the packed form they would be stored in.
    const std::optional<Bitmap> packed = packedRGBA8(stockImage);
    const auto sameImage = [&](const Bitmap& cached) {
        return packed && cached.width() == packed->width() && cached.height() == packed->height() &&
               cached.format() == PixelFormat::RGBA8 && cached.byteCount() == packed->byteCount() &&
               std::memcmp(cached.data(), packed->data(), packed->byteCount()) == 0;
    };
    const std::string base = lutStockName(preferredName);
    // Tries base, then base-2, base-3 and so on: if "lut:look" holds another image, the next free
    // name is "lut:look-2".
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const auto cached = cache.cachedImage(name);
        if (cached && sameImage(*cached)) return name;
        // Cubes built under a name outlive its image in the image cache: such a name is taken too.
        if (cached || FilmStockCache::shared().find(name)) continue;
        if (packed) cache.storeImage(*packed, name);
        return name;
    }
}

}  // namespace orvo
