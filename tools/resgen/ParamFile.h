#pragma once
// The generator's parameter files: one "key = value…" per line, '#' starts a comment, a key
// may repeat (one stop or hue tweak per line). Every key must be used by the resource kind,
// so a misspelt key is reported instead of silently ignored.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/resgen/Colour.h"

namespace orvo::resgen {

class ParamFile {
public:
    // None with `error` set when a line is not "key = value".
    static std::optional<ParamFile> parse(std::string_view text, std::string& error);

    std::string word(const std::string& key, const std::string& fallback) const;
    double number(const std::string& key, double fallback) const;
    // Three numbers, or one number used for all three.
    Vec3 triple(const std::string& key, Vec3 fallback) const;
    // Every line of a repeated key, each with exactly `count` numbers.
    std::vector<std::vector<double>> rows(const std::string& key, std::size_t count) const;

    // The first problem met while reading (a bad number, a wrong count, an unknown key).
    std::optional<std::string> problem() const;

private:
    struct Line {
        std::string key;
        std::vector<std::string> values;
        int number = 0;
    };
    const Line* last(const std::string& key) const;
    std::vector<double> numbers(const Line& line) const;
    void complain(std::string text) const;

    std::vector<Line> lines_;
    mutable std::set<std::string> used_;
    mutable std::optional<std::string> problem_;
};

}  // namespace orvo::resgen
