// `orvo look`: one photo through a film look into a PNG, JPEG or HEIF file; `orvo looks`: the
// stocks and tints on hand.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Command.h"
#include "LookOptions.h"
#include "PhaseTrace.h"
#include "ProgressLine.h"
#include "engine/BandRender.h"
#include "engine/FilterController.h"
#include "engine/LutImport.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/JpegRowEncoder.h"
#include "platform/raw/RawFilter.h"

namespace orvo::cli {
namespace {

namespace fs = std::filesystem;
namespace io = platform::imageio;
using platform::foundation::Bundle;

// Exit statuses: 1 for a photo that fails to read, develop or write, and 2 for a command-line or
// look error, as the help text states.
constexpr int kBadInput = 1;  // the photo cannot be read, rendered or written
constexpr int kBadUsage = 2;  // the command line or the look is at fault
constexpr double kQuality = 0.95;  // JPEG and HEIF

const char* const kLookUsage =
    "usage: orvo look INPUT OUTPUT [--look FILE.json] [--set key=value …] [--stock NAME] [--scale S]\n"
    "                 [--original] [--lut FILE]\n"
    "\n"
    "Develops INPUT (camera RAW, DNG, HEIF, JPEG, PNG) through a film look into OUTPUT, whose\n"
    "extension picks the format: .png, .jpg/.jpeg or .heic/.heif.\n"
    "\n"
    "  --look FILE.json  a JSON object of filterSettings keys over the default look\n"
    "  --set key=value   one key of the look (repeatable; after --look)\n"
    "  --stock NAME      the film stock (`orvo looks` lists them)\n"
    "  --scale S         decode at S times the size (0 < S <= 1), as the look preview does\n"
    "  --original        the unstyled development only: decode, softening, dynamic range\n"
    "  --lut FILE        a .cube file or Hald CLUT image as the film stock\n"
    "\n"
    "A RAW or DNG input develops as Apple ProRAW does; an input whose file name holds \"portrait\"\n"
    "takes the skin-tone-protected cube. Exit status 2 for a bad command line or look, 1 when the\n"
    "photo cannot be read, developed or written.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "orvo look: %s\n%s", message.c_str(), "try `orvo look --help`\n");
    return kBadUsage;
}

// Library messages may hold line breaks. Bytes below 0x20 become spaces so each failure stays on
// one stderr line.
int inputError(const std::string& message) {
    std::string line = message;
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    std::fprintf(stderr, "orvo look: %s\n", line.c_str());
    return kBadInput;
}

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The extension is compared in lowercase, so "OUT.JPG" and "out.Jpeg" both give JPEG. Any other
// extension returns none and is refused before the input is read.
std::optional<std::string_view> outputType(const fs::path& path) {
    const std::string ext = lowercase(path.extension().string());
    if (ext == ".png") return io::types::png;
    if (ext == ".jpg" || ext == ".jpeg") return io::types::jpeg;
    if (ext == ".heic" || ext == ".heif") return io::types::heic;
    return std::nullopt;
}

// One look command as parsed. look starts as the default settings and collects every --look, --set
// and --stock change. stockGiven records only --stock, for the clash check with --lut.
struct LookRequest {
    fs::path input, output;
    Dict look = defaultFilterSettings().copy();
    std::optional<fs::path> lut;
    std::optional<float> scale;
    bool original = false;
    bool stockGiven = false;
};

// The command line into a request, or the exit status of a refusal already reported.
std::variant<LookRequest, int> parseLook(Args args) {
    LookRequest r;
    std::vector<std::string> positional;
    std::optional<fs::path> lookFile;
    std::vector<std::pair<std::string, std::string>> edits;  // (option, argument) in order
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing i, so the loop skips it. Returns null when the
        // option is the last word.
        auto argument = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        // Help prints and exits 0 at once. An error found in an earlier argument still wins,
        // because that argument was already handled.
        if (a == "--help" || a == "-h") {
            std::fputs(kLookUsage, stdout);
            return 0;
        }
        if (a == "--original") {
            r.original = true;
        } else if (a == "--look" || a == "--set" || a == "--stock" || a == "--scale" || a == "--lut") {
            const std::string* v = argument();
            if (!v) return usageError(a + " needs an argument");
            if (a == "--look") {
                if (lookFile) return usageError("--look given twice");
                lookFile = *v;
            } else if (a == "--lut") {
                if (r.lut) return usageError("--lut given twice");
                r.lut = *v;
            } else if (a == "--scale") {
                float s = 0;
                const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
                // from_chars must consume the whole text, so "0.5x" is refused. The negated range
                // test also refuses NaN, because every comparison with NaN is false.
                if (ec != std::errc() || end != v->data() + v->size() || !(s > 0 && s <= 1))
                    return usageError("--scale takes a number above 0 and at most 1, not \"" + *v + "\"");
                r.scale = s;
            } else {
                edits.emplace_back(a, *v);
            }
        } else if (a.starts_with("-") && a.size() > 1) {
            return usageError("unknown option \"" + a + "\"");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return usageError("needs INPUT and OUTPUT");
    r.input = positional[0];
    r.output = positional[1];
    // The look file is applied before any edit wherever it appears, so "--set k=1 --look f.json"
    // still lets k=1 override the file.
    if (lookFile) {
        auto look = readLookFile(*lookFile, r.look);
        if (!look) return usageError(look.error().message);
        r.look = *look;
    }
    // Edits apply in order, so the later one wins: "--set filmStock=a --stock b" ends with b. Each
    // --set is checked against the built-in keys here.
    for (const auto& [option, value] : edits) {
        if (option == "--stock") {
            r.look.set("filmStock", value);
            r.stockGiven = true;
        } else if (auto e = applyLookAssignment(r.look, value)) {
            return usageError(e->message);
        }
    }
    // Only --stock counts here. A filmStock from --set or the look file is overwritten by the
    // LUT's installed stock when --lut is given.
    if (r.lut && r.stockGiven) return usageError("--lut and --stock both name the stock: give one");
    return r;
}

bool writeAtomically(const fs::path& path, const platform::foundation::Bytes& bytes, std::string& why) {
    // Written beside the target and renamed over it: a failed write never leaves half a file.
    fs::path temp = path;
    // The temporary file sits in the same folder as the target, e.g. out.jpg.orvo-tmp, so the
    // rename below stays on one file system.
    temp.replace_filename(path.filename().string() + ".orvo-tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // The stream is tested after close, so a failure while flushing is caught as well as a
        // failed write, and the partial temporary file is removed.
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            why = "cannot write " + path.string();
            return false;
        }
    }
    std::error_code ec;
    // The rename replaces an existing output, so a re-run overwrites the earlier result only once
    // the new bytes are fully written.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        why = "cannot write " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The developed picture, rendered in bands, in the output's format. A JPEG is encoded band by
// band while the next band renders, so the whole picture is never in memory at once.
platform::foundation::Result<platform::foundation::Bytes> renderEncoded(const platform::image::Context& context,
                                                                        const platform::image::Image& image, int width,
                                                                        int height, std::string_view type) {
    namespace gfx = platform::graphics;
    const platform::image::Rect whole{0, 0, double(width), double(height)};
    // Both paths use the same band height from bandRowsFor, so the JPEG and full-bitmap paths
    // split the picture alike.
    const int bandRows = bandRowsFor(width, height);
    if (type == io::types::jpeg) {
        auto encoder = io::JpegRowEncoder::start(width, height, kQuality, gfx::ColorSpace::sRGB());
        if (!encoder) return encoder.error();
        // Each finished band of rows goes straight to the encoder. The callback returns the
        // encoder's write result.
        auto s = renderBandsTo(context, image, whole, bandRows, [&](const gfx::Bitmap& rows) { return encoder->write(rows); });
        if (!s) return s.error();
        return encoder->finish();
    }
    // Formats other than JPEG need the whole picture at once: a full RGBA8 sRGB bitmap is
    // allocated, and its failure is reported as out of memory.
    auto pixels = gfx::Bitmap::allocateUninitialized(width, height, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB());
    if (!pixels.valid()) return platform::foundation::Error{"orvo.look", 1, "out of memory for the picture"};
    if (auto s = renderInBands(context, image, whole, pixels, bandRows); !s) return s.error();
    auto destination = io::ImageDestination::toData(type);
    if (!destination) return destination.error();
    Dict properties;
    // JPEG has already returned above, so here the quality key is set only for HEIF. PNG is
    // lossless and gets none.
    if (type != io::types::png) properties.set(io::keys::lossyCompressionQuality, kQuality);
    if (auto s = destination->addImage(pixels, properties); !s) return s.error();
    if (auto s = destination->finalize(); !s) return s.error();
    return destination->takeData();
}

int runLook(Args args) {
    PhaseTrace trace("orvo look");
    auto parsed = parseLook(args);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    LookRequest& r = std::get<LookRequest>(parsed);

    // The output format is checked first, so a wrong extension is refused before any LUT or photo
    // is read.
    const auto type = outputType(r.output);
    if (!type) return usageError("OUTPUT must end in .png, .jpg, .jpeg, .heic or .heif: " + r.output.string());

    std::vector<std::string> installed;
    // The LUT is installed as a stock under a name from its file stem. That name becomes the
    // look's filmStock and is passed as an extra stock, so the catalogue check below accepts it.
    if (r.lut) {
        auto stockImage = readLutFile(*r.lut);
        if (!stockImage) return usageError(r.lut->string() + ": " + stockImage.error().message);
        installed.push_back(installLutStock(*stockImage, r.lut->stem().string()));
        r.look.set("filmStock", installed.back());
    }
    if (auto e = lookResourceError(r.look, LookCatalogue::fromBundle(Bundle::main()), installed))
        return usageError(e->message);

    trace.mark("arguments");
    ProgressLine progress("orvo look");
    progress.step("reading " + r.input.filename().string());
    // Every input goes through the RAW filter. Its isRaw answer below tells camera RAW and DNG
    // apart from HEIF, JPEG and PNG.
    auto raw = platform::raw::RawFilter::fromFile(r.input);
    if (!raw) return inputError(r.input.string() + ": " + raw.error().description);
    trace.mark("open");

    FilmLookParameters p;
    p.name = "look";
    // Like the look preview: the picture's extension, except that raws develop as ProRAW.
    std::string extension = lowercase(r.input.extension().string());
    // The leading dot is dropped, so "IMG.JPG" gives the source format "jpg".
    if (!extension.empty()) extension.erase(0, 1);
    p.sourceFormat = (*raw)->isRaw() ? "ProRAW" : extension;
    p.isOriginal = r.original;
    p.scale = r.scale;
    // The match ignores case, so "Portrait_01.heic" selects the skin-tone-protected cube.
    p.useSkinToneCube = lowercase(r.input.filename().string()).find("portrait") != std::string::npos;

    // The photo decodes while the stock loads: set up as the chain will set it, the decoder
    // keeps what it made and the chain's own decode finds it ready.
    auto decoded = std::async(std::launch::async, [&decoder = **raw, &p, &look = r.look] {
        decoder.settings() = planFilmLookDecode(look, p, decoder.nativeSize(), decoder.settings()).decoder;
        return decoder.outputImage().has_value();
    });
    progress.step("loading the look");
    FilterController engine;
    engine.updateFilterSettings(r.look);
    decoded.wait();
    trace.mark("decode");
    // After the settings are applied, the engine's current stock must equal the requested one.
    // Otherwise the stock is taken as failing to load, with exit status 1.
    const std::string stock = settingString(r.look, "filmStock", defaultFilterSettings());
    if (engine.currentFilmStock() != stock) return inputError("the film stock \"" + stock + "\" cannot be loaded");

    progress.step("developing");
    auto image = engine.applyFilmLook(**raw, p);
    if (!image) return inputError(r.input.string() + ": " + image.error().message);
    trace.mark("look");
    // The render size is the decoder's output size, which follows from the decode plan and so from
    // any --scale.
    const auto size = (*raw)->outputSize();
    progress.step("rendering and writing " + r.output.filename().string());
    auto encoded = renderEncoded(engine.filterContext(), *image, size.width, size.height, *type);
    if (!encoded) return inputError(r.input.string() + ": " + encoded.error().description);
    trace.mark("render");
    std::string why;
    // The file is written only after the whole picture has encoded, so a failed render leaves any
    // existing OUTPUT untouched.
    if (!writeAtomically(r.output, *encoded, why)) return inputError(why);
    trace.mark("write");
    trace.total();
    return 0;
}

int runLooks(Args args) {
    // Help is recognised only as the first argument. Any argument otherwise gives usage status 2.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs("usage: orvo looks\n\nLists the film stocks and the monochrome tints, one line each.\n", stdout);
        return 0;
    }
    if (!args.empty()) {
        std::fprintf(stderr, "orvo looks: takes no arguments\n");
        return kBadUsage;
    }
    const auto catalogue = LookCatalogue::fromBundle(Bundle::main());
    // The catalogue is already sorted by name, so stocks and then tints print in alphabetical
    // order.
    for (const auto& s : catalogue.stocks)
        std::printf("stock %s%s\n", s.name.c_str(), s.monochrome ? " (monochrome)" : "");
    for (const auto& t : catalogue.tints) std::printf("tint %s\n", t.c_str());
    return 0;
}

}  // namespace
ORVO_COMMAND("look", "develop a photo through a film look into PNG, JPEG or HEIF", runLook);
ORVO_COMMAND("looks", "list the film stocks and tints", runLooks);
}  // namespace orvo::cli
