/*
 * Runs quillet's command line. Front::run parses the arguments into Options, rejecting unknown
 * commands, unknown or repeated options and a wrong file count. execute then turns them into a
 * clock override, configuration values and a device profile, loads the bundle into a WidgetHost,
 * picks the family and asks the host for a timeline, which is printed as JSON or whose current
 * entry is rendered to PNG. Each error writes one line to the error stream and returns its exit
 * status; only results and help go to the output stream.
 */
#include "QuilletCommandLine.h"

#include <optional>
#include <string_view>

#include "Lock_Screen_Widget.h"
#include "Lock_Screen_WidgetBundle.h"
#include "platform/device/Device.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/widgetkit/WidgetHost.h"

namespace orvo::widget {

namespace wk = platform::widgetkit;
using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::Value;

namespace {

// Status 2 covers anything typed wrong; 3 is returned only when the host refuses to load the
// bundle.
enum Exit { kDone = 0, kFailed = 1, kBadArguments = 2, kUnavailable = 3 };

constexpr const char* kUsage = R"(usage: quillet COMMAND [OPTIONS]

Runs the Quillet lock-screen widget as the system's widget host does.

commands:
  timeline [--at TIME] [--emoji E]    print the timeline's entries and reload policy as JSON
  render [--family F] [--at TIME] [--emoji E] OUT.png
                                      draw the widget as the lock screen shows it, as PNG
  help                                this text (also -h, --help)

options:
  --at TIME      run at this time instead of now: YYYY-MM-DDTHH:MM[:SS] in the local time
                 zone (TZ), the same ending in Z or +HH:MM, or HH:MM for today
  --emoji E      the configured "Favorite Emoji" (default U+1F603); it does not change the picture
  --family F     the widget family; the widget is offered only as accessoryCircular
  --device D     a device profile (a name from the bundle's devices folder or a JSON file).
                 The widget needs iOS 17.6 or later: on an older phone the host does not load it
                 and quillet exits with status 3. Without --device: a supported system with the
                 default phone's screen.

exit status: 0 done, 1 failure, 2 bad arguments, 3 widget not available on the device
)";

struct Options {
    std::string command;
    std::optional<std::string> at, emoji, family, device;
    std::vector<std::string> positional;
};

// Reads one sequence at a time: the lead byte fixes how many continuation bytes follow, and C0,
// C1, F5 and above, or a stray continuation byte, fail as leads. For example F0 9F 98 83 passes:
// F0 gives n = 3, the next three bytes all match 10xxxxxx, and 9F is not below 90.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;  // continuation bytes
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        // The remaining count includes the lead, so a sequence needs n + 1 bytes; a sequence cut
        // off at the end fails here before any byte past the string is read.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        const auto c1 = n ? static_cast<unsigned char>(s[i + 1]) : 0;
        // Each lead has its own bad second bytes: E0 under A0, ED from A0, F0 under 90, F4 from
        // 90. For ASCII c1 is 0, but none of these leads is ASCII.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90))
            return false;
        i += n + 1;
    }
    return true;
}

class Front {
public:
    Front(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    // The command must come first; options and the file may follow in any order. Help is honoured
    // wherever it stands, but arguments before it are checked first, so "render --bogus -h" fails
    // on --bogus.
    int run(const std::vector<std::string>& args) {
        if (args.empty()) {
            std::fputs(kUsage, err_);
            return kBadArguments;
        }
        const std::string& cmd = args[0];
        if (cmd == "help" || cmd == "-h" || cmd == "--help") {
            std::fputs(kUsage, out_);
            return kDone;
        }
        if (cmd != "timeline" && cmd != "render") return usageError("unknown command \"" + cmd + "\"");
        Options o;
        o.command = cmd;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // slot points at the Options field this option fills, or is null for anything that is
            // not a valued option.
            std::optional<std::string>* slot = a == "--at"       ? &o.at
                                               : a == "--emoji"  ? &o.emoji
                                               : a == "--family" ? &o.family
                                               : a == "--device" ? &o.device
                                                                 : nullptr;
            if (slot) {
                if (i + 1 >= args.size()) return usageError(a + " needs a value");
                // A repeat is refused rather than letting the later value win.
                if (*slot) return usageError(a + " given twice");
                *slot = args[++i];
            } else if (a == "-h" || a == "--help") {
                std::fputs(kUsage, out_);
                return kDone;
            } else if (a.size() > 1 && a[0] == '-') {
                return usageError("unknown option \"" + a + "\"");
            } else {
                o.positional.push_back(a);
            }
        }
        if (o.command == "timeline" && !o.positional.empty())
            return usageError("timeline takes no file (\"" + o.positional[0] + "\")");
        if (o.command == "render" && o.positional.size() != 1)
            return usageError(o.positional.empty() ? "render needs the output PNG file"
                                                   : "render takes one output file");
        return execute(o);
    }

private:
    int usageError(const std::string& what) {
        std::fprintf(err_, "quillet: %s\n(see quillet --help)\n", what.c_str());
        return kBadArguments;
    }

    int failure(const std::string& what, int status = kFailed) {
        std::fprintf(err_, "quillet: %s\n", what.c_str());
        return status;
    }

    int execute(const Options& o) {
        const auto calendar = wk::Calendar::current();
        // Declared at function scope so the override outlives the if block and stays in place
        // through the host's timeline and render calls below.
        std::optional<wk::SystemClock::Override> clock;
        if (o.at) {
            // Forms such as HH:MM are resolved against the clock as read here, before any override
            // exists.
            auto at = calendar.parse(*o.at, wk::SystemClock::now());
            if (!at)
                return usageError("--at \"" + *o.at +
                                  "\" is not a time (YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM] or HH:MM, "
                                  "a time the local clock shows)");
            clock.emplace(*at);
        }
        // Without --emoji the dictionary stays empty and no favoriteEmoji value is passed to the
        // host.
        Dict values;
        if (o.emoji) {
            if (!validUtf8(*o.emoji)) return usageError("--emoji is not valid UTF-8 text");
            values.set("favoriteEmoji", *o.emoji);
        }
        std::optional<platform::device::DeviceProfile> device;
        if (o.device) {
            auto p = platform::device::findProfile(*o.device);
            if (!p) return usageError("--device: " + p.error().description);
            device = *p;
        }
        // An empty device optional means no profile was named. Refusal to load is the one failure
        // reported with status 3.
        auto host = wk::WidgetHost::load(Lock_Screen_WidgetBundle{}.body(), device);
        if (!host) return failure("Lock_Screen_Widget is not available: " + host.error().description, kUnavailable);

        const std::string kind = Lock_Screen_Widget{}.kind;
        auto widget = host->widget(kind);
        if (!widget) return failure(widget.error().description);
        // Without --family the widget's first supported family is used; Lock_Screen_Widget
        // declares only accessoryCircular.
        wk::WidgetFamily family = (*widget)->supportedFamilies().front();
        if (o.family) {
            auto f = wk::familyNamed(*o.family);
            if (!f) return usageError("unknown widget family \"" + *o.family + "\"");
            // A family the host does not know and one this widget does not support both count as
            // bad arguments, not failures.
            if (!(*widget)->supports(*f))
                return usageError(kind + " is not offered as " + *o.family + " (only accessoryCircular)");
            family = *f;
        }
        auto timeline = host->timeline(kind, family, values);
        if (!timeline) return failure(timeline.error().description);
        if (o.command == "timeline") return printTimeline(kind, family, *timeline, calendar);
        return render(*host, family, *timeline, o.positional[0]);
    }

    int printTimeline(const std::string& kind, wk::WidgetFamily family, const wk::HostedTimeline& t,
                      const wk::Calendar& calendar) {
        Array entries;
        for (const auto& e : t.entries)
            entries.append(Dict{{"date", calendar.iso8601(e.date)}, {"configuration", e.configuration}});
        // An empty renewal prints as JSON null under renewsAt.
        auto renewal = t.renewal();
        Dict json{{"kind", kind},
                  {"family", std::string(wk::familyName(family))},
                  {"entries", entries},
                  {"policy", std::string(t.policy.name())},
                  {"renewsAt", renewal ? Value(calendar.iso8601(*renewal)) : Value()}};
        std::fprintf(out_, "%s\n", Value(json).toJson(2).c_str());
        return kDone;
    }

    int render(const wk::WidgetHost& host, wk::WidgetFamily family, const wk::HostedTimeline& t,
               const std::string& path) {
        // The choice below starts from front(), so at least one entry is required.
        if (t.entries.empty()) return failure("the widget answered an empty timeline");
        // The entry on screen now: the last one whose date has come, else the first.
        const auto now = wk::SystemClock::now();
        const wk::HostedEntry* shown = &t.entries.front();
        // With entries at 10:00, 11:00 and 12:00 and now 11:30, shown moves to 11:00 and skips
        // 12:00; at 09:00 none qualifies and the first stays. The >= keeps the later of equal
        // dates.
        for (const auto& e : t.entries)
            if (e.date <= now && e.date >= shown->date) shown = &e;
        auto picture = host.render(*shown, family);
        if (!picture) return failure(picture.error().description);
        namespace io = platform::imageio;
        auto dest = io::ImageDestination::toFile(path, io::types::png);
        if (!dest) return failure("cannot write " + path + ": " + dest.error().description);
        auto added = dest->addImage(*picture);
        // finalize runs only when the image was added; otherwise addImage's error is passed on, so
        // either error reaches the same message.
        auto written = added ? dest->finalize() : added;
        if (!written) return failure("cannot write " + path + ": " + written.error().description);
        std::fprintf(out_, "%s: %s %dx%d\n", path.c_str(), std::string(wk::familyName(family)).c_str(),
                     picture->width(), picture->height());
        return kDone;
    }

    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace

// Each call builds a fresh Front, so nothing carries over between runs.
int runQuillet(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    return Front(out, err).run(args);
}

}  // namespace orvo::widget
