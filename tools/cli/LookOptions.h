#pragma once
// Looks as the command line takes them: a JSON filterSettings file, key=value overrides and
// stock names, each checked against the built-in keys and the stocks and tints on hand.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace orvo::cli {

using platform::foundation::Dict;
using platform::foundation::Value;

// A look the command refuses; the message names the key, value or name at fault.
struct LookError {
    std::string message;
};

// None when `value` may stand under `key` in a look: the key is one of the built-in
// filterSettings keys and the value has that key's kind (a number, or a string).
std::optional<LookError> lookValueError(std::string_view key, const Value& value);

// The default look overlaid with a JSON file holding one object of filterSettings keys.
platform::foundation::Result<Dict, LookError> readLookFile(const std::filesystem::path& path, const Dict& base);
// "key=value" into `look`; the text is read by the key's kind (a finite number or a string).
std::optional<LookError> applyLookAssignment(Dict& look, std::string_view assignment);

// The stocks and tints a bundle holds, sorted by name: stocks are the 512-pixel-wide cube images,
// tints the wide, low gradients; the engine's own resources (skin tones, grain, halation
// gradient) are neither.
struct LookCatalogue {
    struct Stock {
        std::string name;
        bool monochrome = false;
    };
    std::vector<Stock> stocks;
    std::vector<std::string> tints;

    static LookCatalogue fromBundle(const platform::foundation::Bundle& bundle);
    bool hasStock(std::string_view name) const;
    bool hasTint(std::string_view name) const;
};

// None when the look's "filmStock" is a catalogued stock or one of `extraStocks` (installed
// LUTs), and its "monoTint" is empty or a catalogued tint.
std::optional<LookError> lookResourceError(const Dict& look, const LookCatalogue& catalogue,
                                           std::span<const std::string> extraStocks = {});

}  // namespace orvo::cli
