/*
 * Checks the looks given on the command line against the built-in filterSettings and lists the
 * stocks and tints a bundle holds. readLookFile and applyLookAssignment build a look dictionary.
 * Both send each key and value through lookValueError, which needs the key among the defaults and
 * the value of a matching kind. LookCatalogue classifies the bundle's PNG images by size.
 * lookResourceError then checks that a look's stock and tint name entries in that catalogue or in
 * installed LUTs.
 */
#include "LookOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/Settings.h"
#include "platform/imageio/ImageSource.h"

namespace orvo::cli {

namespace fs = std::filesystem;
namespace io = platform::imageio;

namespace {

LookError error(std::string message) { return LookError{std::move(message)}; }

std::string inQuotes(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q.append(1, '"').append(s).append(1, '"');
    return q;
}

// "grain-texture-…", "skinTones" and "halationGradient" serve the engine, not the user.
bool isEngineResource(std::string_view name) {
    // These names are skipped by fromBundle even when their size would class them as a stock or
    // tint.
    return name == "skinTones" || name == "halationGradient" || name.starts_with("grain-texture-");
}

}  // namespace

std::optional<LookError> lookValueError(std::string_view key, const Value& value) {
    // Only keys present in the default settings are accepted. Kinds are enforced only for string
    // and number defaults, so a key with a default of another kind takes any value.
    const Value* builtIn = orvo::defaultFilterSettings().find(key);
    if (!builtIn) return error("unknown look key " + inQuotes(key) + " (see `orvo settings` for the keys)");
    if (builtIn->isString() && !value.isString())
        return error("look key " + inQuotes(key) + " takes a string, not " + value.toJson());
    if (builtIn->isNumber()) {
        if (!value.isNumber()) return error("look key " + inQuotes(key) + " takes a number, not " + value.toJson());
        // Infinity and NaN count as numbers, so they are refused separately.
        if (!std::isfinite(*value.number())) return error("look key " + inQuotes(key) + " takes a finite number");
    }
    return std::nullopt;
}

platform::foundation::Result<Dict, LookError> readLookFile(const fs::path& path, const Dict& base) {
    auto bytes = platform::foundation::readFile(path);
    if (!bytes) return error("cannot read look file " + path.string());
    auto json = Value::fromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json) return error("look file " + path.string() + " is not JSON: " + json.error().description);
    auto object = json->dict();
    if (!object) return error("look file " + path.string() + " must hold one JSON object of look keys");
    // The first bad entry refuses the whole file, and base is not changed. Entries that pass
    // overlay the copy, and keys not in the file keep their base values.
    Dict look = base.copy();
    for (const auto& [key, value] : object->entries()) {
        if (auto e = lookValueError(key, value)) return error("look file " + path.string() + ": " + e->message);
        look.set(key, value);
    }
    return look;
}

std::optional<LookError> applyLookAssignment(Dict& look, std::string_view assignment) {
    const auto eq = assignment.find('=');
    // "=5" with an empty key is refused. "k=" is allowed and gives an empty string for string
    // keys, while number keys refuse it below.
    if (eq == std::string_view::npos || eq == 0) return error("--set takes key=value, not " + inQuotes(assignment));
    const std::string_view key = assignment.substr(0, eq), text = assignment.substr(eq + 1);
    const Value* builtIn = orvo::defaultFilterSettings().find(key);
    // An unknown key reuses lookValueError only for its "unknown look key" message.
    if (!builtIn) return lookValueError(key, Value());
    Value value{text};
    if (builtIn->isNumber()) {
        double v = 0;
        // The whole text must parse: "k=0.5" gives 0.5 and "k=1e3" gives 1000, but "k=0.5 " fails.
        // from_chars also accepts "inf" and "nan", so the finiteness test refuses them.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v))
            return error("look key " + inQuotes(key) + " takes a number, not " + inQuotes(text));
        value = v;
    }
    // For a string key the text stays a string. Any key not of number kind receives its text
    // unchanged.
    if (auto e = lookValueError(key, value)) return e;
    look.set(std::string(key), value);
    return std::nullopt;
}

LookCatalogue LookCatalogue::fromBundle(const platform::foundation::Bundle& bundle) {
    LookCatalogue c;
    std::error_code ec;
    // The error_code form makes an unreadable bundle root end the loop with an empty catalogue.
    // Only the root's own entries are seen, not subfolders.
    for (const auto& entry : fs::directory_iterator(bundle.root(), ec)) {
        if (entry.path().extension() != ".png") continue;
        const std::string name = entry.path().stem().string();
        if (isEngineResource(name)) continue;
        auto source = io::ImageSource::fromFile(entry.path());
        // PNGs that cannot be opened or whose first image has no properties are skipped silently,
        // not reported.
        if (!source) continue;
        auto props = source->properties(0);
        if (!props) continue;
        const auto w = props->get(io::keys::pixelWidth).integer().value_or(0);
        const auto h = props->get(io::keys::pixelHeight).integer().value_or(0);
        // Sizes pick the role: 512×512 is a stock, and 256×16 is a tint (16 ≤ 64 and 256 ≥ 4×16).
        // Other sizes, such as 300×300, are ignored. Only "noir" and "mono" are marked monochrome.
        if (w == 512 && h >= 512)
            c.stocks.push_back({name, name == "noir" || name == "mono"});
        else if (h > 0 && h <= 64 && w >= 4 * h)
            c.tints.push_back(name);
    }
    std::sort(c.stocks.begin(), c.stocks.end(), [](const Stock& a, const Stock& b) { return a.name < b.name; });
    std::sort(c.tints.begin(), c.tints.end());
    return c;
}

bool LookCatalogue::hasStock(std::string_view name) const {
    return std::any_of(stocks.begin(), stocks.end(), [&](const Stock& s) { return s.name == name; });
}

bool LookCatalogue::hasTint(std::string_view name) const {
    return std::find(tints.begin(), tints.end(), name) != tints.end();
}

std::optional<LookError> lookResourceError(const Dict& look, const LookCatalogue& catalogue,
                                           std::span<const std::string> extraStocks) {
    const Dict& defaults = orvo::defaultFilterSettings();
    const std::string stock = orvo::settingString(look, "filmStock", defaults);
    // The stock falls back to the default setting when the look lacks it. It passes if either the
    // catalogue or the installed LUT names hold it.
    if (!catalogue.hasStock(stock) && std::find(extraStocks.begin(), extraStocks.end(), stock) == extraStocks.end())
        return error("unknown film stock " + inQuotes(stock) + " (`orvo looks` lists them)");
    const std::string tint = orvo::settingString(look, "monoTint", defaults);
    // An empty tint means none and is always accepted.
    if (!tint.empty() && !catalogue.hasTint(tint))
        return error("unknown tint " + inQuotes(tint) + " (`orvo looks` lists them)");
    return std::nullopt;
}

}  // namespace orvo::cli
