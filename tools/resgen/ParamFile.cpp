/*
 * Reads a parameter file into numbered key and value lines, then answers typed lookups by key.
 * Each lookup records its key as used and keeps only the first complaint it meets. Callers must
 * make all their lookups before calling problem(), because an unknown key is any key that no
 * lookup has asked for yet.
 */
#include "tools/resgen/ParamFile.h"

#include <charconv>
#include <sstream>

namespace orvo::resgen {

namespace {
// Strips spaces, tabs and carriage returns, so CRLF files parse too; an all-blank string gives an
// empty string.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}
}  // namespace

std::optional<ParamFile> ParamFile::parse(std::string_view text, std::string& error) {
    ParamFile f;
    std::istringstream in{std::string(text)};
    std::string raw;
    int n = 0;
    while (std::getline(in, raw)) {
        ++n;
        // The comment is cut before trimming, so a '#' anywhere ends the line and no value can
        // contain one.
        std::string line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(n) + ": expected \"key = value\"";
            return std::nullopt;
        }
        // The key is the text before the first '='; the rest splits on whitespace, e.g. "contrast
        // = 1.1 1 0.9" gives key "contrast" with three values.
        Line l{trimmed(line.substr(0, eq)), {}, n};
        std::istringstream values(line.substr(eq + 1));
        for (std::string v; values >> v;) l.values.push_back(v);
        if (l.key.empty() || l.values.empty()) {
            error = "line " + std::to_string(n) + ": a key and a value are needed";
            return std::nullopt;
        }
        f.lines_.push_back(std::move(l));
    }
    return f;
}

// The key counts as used even when it is absent, so a default never makes it unknown; with a
// repeated key, the last line wins.
const ParamFile::Line* ParamFile::last(const std::string& key) const {
    used_.insert(key);
    const Line* found = nullptr;
    for (const auto& l : lines_)
        if (l.key == key) found = &l;
    return found;
}

// Only the first complaint, in call order, is kept; later ones are dropped.
void ParamFile::complain(std::string text) const {
    if (!problem_) problem_ = std::move(text);
}

// Each token must parse in full, so "1.5x" is refused; one bad token yields an empty vector, which
// the caller then sees as a wrong count.
std::vector<double> ParamFile::numbers(const Line& line) const {
    std::vector<double> out;
    for (const auto& v : line.values) {
        double d = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (ec != std::errc() || p != v.data() + v.size()) {
            complain("line " + std::to_string(line.number) + ": \"" + line.key + "\" needs numbers, not \"" + v + "\"");
            return {};
        }
        out.push_back(d);
    }
    return out;
}

// Only the first value is returned; extra values on the line raise no problem.
std::string ParamFile::word(const std::string& key, const std::string& fallback) const {
    const Line* l = last(key);
    return l ? l->values.front() : fallback;
}

double ParamFile::number(const std::string& key, double fallback) const {
    const Line* l = last(key);
    if (!l) return fallback;
    auto v = numbers(*l);
    if (v.size() != 1) {
        complain("line " + std::to_string(l->number) + ": \"" + key + "\" takes one number");
        return fallback;
    }
    return v[0];
}

Vec3 ParamFile::triple(const std::string& key, Vec3 fallback) const {
    const Line* l = last(key);
    if (!l) return fallback;
    auto v = numbers(*l);
    // A single number is copied to all three channels, e.g. "black = 0.02" gives (0.02, 0.02,
    // 0.02).
    if (v.size() == 1) return {v[0], v[0], v[0]};
    if (v.size() != 3) {
        complain("line " + std::to_string(l->number) + ": \"" + key + "\" takes one or three numbers");
        return fallback;
    }
    return {v[0], v[1], v[2]};
}

// Lines with the wrong count are reported and skipped, and the rest are still returned in file
// order.
std::vector<std::vector<double>> ParamFile::rows(const std::string& key, std::size_t count) const {
    used_.insert(key);
    std::vector<std::vector<double>> out;
    for (const auto& l : lines_) {
        if (l.key != key) continue;
        auto v = numbers(l);
        if (v.size() != count) {
            complain("line " + std::to_string(l.number) + ": \"" + key + "\" takes " + std::to_string(count) +
                     " numbers");
            continue;
        }
        out.push_back(std::move(v));
    }
    return out;
}

// A recorded complaint comes first; otherwise the first unknown key is reported in file order.
std::optional<std::string> ParamFile::problem() const {
    if (problem_) return problem_;
    for (const auto& l : lines_)
        if (!used_.count(l.key)) return "line " + std::to_string(l.number) + ": unknown key \"" + l.key + "\"";
    return std::nullopt;
}

}  // namespace orvo::resgen
