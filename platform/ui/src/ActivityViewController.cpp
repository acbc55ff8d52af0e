/*
 * Builds a share sheet for a list of items and runs the activity that a tap or an auto-responder
 * picks. activities() gathers the app's own activities, a save-to-folder activity and, when a
 * system clipboard exists, a copy-to-clipboard activity. It keeps only those that can handle the
 * items and whose type is not excluded. loadView turns that list into tappable rows under a
 * preview of the first picture. choose or cancel records an Outcome and dismisses the sheet, and
 * viewDidDisappear then passes that outcome to the completion. The save folder and the
 * auto-responder sit in one process-wide Settings guarded by a mutex, so they apply to every
 * controller.
 */
#include "platform/ui/ActivityViewController.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageSource.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/ImageView.h"

namespace platform::ui {

namespace fs = std::filesystem;
using foundation::Bytes;
using foundation::dlog;
using foundation::Error;
using foundation::Status;
using foundation::Value;

namespace {

// Errors in the "Activity" domain; each code from 1 to 6 below marks one place where saving or
// copying stops.
Error activityError(int code, std::string text) { return {"Activity", code, std::move(text)}; }

// The picture type the bytes announce, or empty when they are no picture.
std::string_view pictureType(const Value& item) {
    // Missing or empty bytes give an empty type without sniffing; anything else is left to
    // imageio's sniffer to recognise.
    const Bytes* b = item.bytes();
    return b && !b->empty() ? imageio::sniffType(b->data(), b->size()) : std::string_view();
}

// Becomes true at the first item that sniffs as a picture; an empty list gives false, so neither
// built-in activity is offered for it.
bool anyPicture(const std::vector<Value>& items) {
    for (const auto& item : items)
        if (!pictureType(item).empty()) return true;
    return false;
}

// Both HEIC and HEIF are saved with ".heic"; a sniffed type with no entry here falls back to
// ".img".
const char* extensionFor(std::string_view type) {
    if (type == imageio::types::jpeg) return ".jpg";
    if (type == imageio::types::png) return ".png";
    if (type == imageio::types::heic || type == imageio::types::heif) return ".heic";
    if (type == imageio::types::tiff) return ".tif";
    if (type == imageio::types::dng) return ".dng";
    return ".img";
}

// "Photo 2026-12-15 at 08.15.23" in local time.
std::string baseNameForNow() {
    // The name has seconds resolution, so two saves in the same second share a base and
    // writeNewFile's numbering keeps them apart.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // localtime_r fills the caller's struct instead of the shared static buffer that
    // std::localtime returns.
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "Photo %Y-%m-%d at %H.%M.%S", &local);
    return text;
}

// Creates a new file with the data; the name gets " 2", " 3"… when taken. O_EXCL makes the
// check and the creation one step, so a file appearing meanwhile is not replaced either.
foundation::Result<fs::path> writeNewFile(const fs::path& folder, const std::string& base, const char* ext,
                                          const Bytes& data) {
    // Tries "base.ext", then "base 2.ext" and so on up to "base 9999.ext". For example, when
    // "….jpg" and "… 2.jpg" exist, the third try creates "… 3.jpg". When all 9999 names are taken
    // it fails with code 4.
    for (int n = 1; n < 10000; ++n) {
        std::string name = base;
        if (n > 1) name.append(" ").append(std::to_string(n));
        const fs::path path = folder / name.append(ext);
        // O_NOFOLLOW makes open fail instead of following a symbolic link at the final name; the
        // 0644 mode is still reduced by the process umask.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only EEXIST moves on to the next number; any other open failure ends the save at
            // once with code 2.
            if (errno == EEXIST) continue;
            return activityError(2, "cannot create " + path.string() + ": " + std::strerror(errno));
        }
        std::size_t done = 0;
        int err = 0;
        // write may store fewer bytes than asked, so the loop advances by w until everything is
        // written. EINTR retries, and a zero return is taken as EIO so the loop cannot spin.
        while (done < data.size()) {
            ssize_t w = ::write(fd, data.data() + done, data.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                err = w < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        // fsync runs before the path is reported, so a returned path means the data was flushed. A
        // close error is kept only when nothing failed earlier.
        if (!err && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && !err) err = errno;
        if (err) {
            ::unlink(path.c_str());  // no half picture left behind
            return activityError(3, "cannot write " + path.string() + ": " + std::strerror(err));
        }
        return path;
    }
    return activityError(4, "no free file name in " + folder.string());
}

// Shared by every controller: saveFolder overrides the default folder, and responder answers each
// sheet automatically once it appears.
struct Settings {
    std::mutex mutex;
    std::optional<fs::path> saveFolder;
    ActivityViewController::AutoResponder responder;
};
Settings& settings() {
    static Settings s;
    return s;
}

// ---- the sheet's views

constexpr double kMargin = 8, kRowHeight = 56, kPreviewHeight = 160, kGap = 8;

Color colorFor(const std::string& type) {
    if (type == kActivityTypeSaveToFolder) return {0.16, 0.47, 0.96, 1};
    if (type == kActivityTypeCopyToClipboard) return {0.45, 0.45, 0.50, 1};
    return {0.20, 0.70, 0.35, 1};
}

// One row: a pictogram of the activity on white.
class ActivityRow : public View {
public:
    // The activity type doubles as the accessibility identifier, so a row can be found by its
    // type; a tap runs onTap.
    ActivityRow(std::string type, std::function<void()> onTap) : type_(std::move(type)) {
        accessibilityIdentifier = type_;
        setBackgroundColor(Color::white());
        addGestureRecognizer(std::make_shared<TapGestureRecognizer>([onTap](GestureRecognizer&) { onTap(); }));
    }
    void drawContent(Canvas& canvas, const Rect& r) const override {
        View::drawContent(canvas, r);
        // Offsets below are in points of a 56-point row, scaled by s. For example, a row drawn 112
        // pixels tall gives s = 2, and the 32-point icon then covers 64 pixels.
        const double s = r.height / kRowHeight;  // pixels per point
        const Rect icon{r.x + 16 * s, r.y + 12 * s, 32 * s, 32 * s};
        const Color c = colorFor(type_);
        if (type_ == kActivityTypeSaveToFolder) {  // a folder: tab and body
            canvas.fill({icon.x, icon.y + 4 * s, 14 * s, 6 * s}, c);
            canvas.fill({icon.x, icon.y + 8 * s, icon.width, 22 * s}, c);
        } else if (type_ == kActivityTypeCopyToClipboard) {  // two sheets, one over the other
            canvas.fill({icon.x, icon.y, 22 * s, 24 * s}, {0.75, 0.75, 0.78, 1});
            canvas.fill({icon.x + 10 * s, icon.y + 8 * s, 22 * s, 24 * s}, c);
        } else if (type_ == "cancel") {  // a dash in the middle of the row
            canvas.fill({r.x + r.width / 2 - 24 * s, r.y + r.height / 2 - 2 * s, 48 * s, 4 * s}, {0.85, 0.2, 0.2, 1});
        } else {
            canvas.fill({icon.x + 6 * s, icon.y + 6 * s, 20 * s, 20 * s}, c);
        }
        // A bar standing for the label, as long as the type's name.
        if (type_ != "cancel")
            canvas.fill({r.x + 64 * s, r.y + 25 * s, std::min(r.width - 80 * s, (4.0 * type_.size()) * s), 6 * s},
                        {0.2, 0.2, 0.2, 1});
    }

private:
    std::string type_;
};

// The dimmed window with the sheet at its bottom: preview, activity rows, then cancel.
class SheetView : public View {
public:
    // dim covers the whole sheet; panel holds the preview and the activity rows; cancelRow sits
    // apart, below the panel.
    std::shared_ptr<View> dim = std::make_shared<View>();
    std::shared_ptr<View> panel = std::make_shared<View>();
    std::shared_ptr<ImageView> preview = std::make_shared<ImageView>();
    std::vector<std::shared_ptr<View>> rows;
    std::shared_ptr<View> cancelRow;

    // Stacks the panel at the bottom with cancel kGap below it. Example with two rows in an
    // 800-high view: panelHeight = 160 + 2·56 = 272, total = 272 + 8 + 56 = 336, top = 800 − 8 −
    // 336 = 456, and cancel sits at 456 + 272 + 8 = 736. top is clamped at 0, so in a view shorter
    // than the sheet the sheet starts at the top and runs past the bottom.
    void layoutSubviews() override {
        const Rect b = bounds();
        dim->setFrame(b);
        const double width = std::max(0.0, b.width - 2 * kMargin);
        const double panelHeight = kPreviewHeight + rows.size() * kRowHeight;
        const double total = panelHeight + kGap + kRowHeight;
        const double top = std::max(0.0, b.height - kMargin - total);
        panel->setFrame({kMargin, top, width, panelHeight});
        preview->setFrame({0, 0, width, kPreviewHeight});
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i]->setFrame({0, kPreviewHeight + i * kRowHeight, width, kRowHeight - 1});
        // cancelRow is a direct subview of the sheet, so it takes sheet coordinates and its own
        // kMargin inset.
        if (cancelRow) cancelRow->setFrame({kMargin, top + panelHeight + kGap, width, kRowHeight});
    }
};

}  // namespace

// ---- activities

bool SaveToFolderActivity::canPerform(const std::vector<Value>& items) const { return anyPicture(items); }

// written_ is cleared so it lists only this run's files. The folder is created with its parents,
// all pictures share one timestamp base, and non-picture items are skipped. The first failure
// stops the run, and files written before it stay on disk and in written_.
Status SaveToFolderActivity::perform(const std::vector<Value>& items) {
    written_.clear();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return activityError(1, "cannot make " + folder_.string() + ": " + ec.message());
    const std::string base = baseNameForNow();
    for (const auto& item : items) {
        const auto type = pictureType(item);
        if (type.empty()) continue;
        auto path = writeNewFile(folder_, base, extensionFor(type), *item.bytes());
        if (!path) return path.error();
        written_.push_back(*path);
    }
    return {};
}

bool CopyToClipboardActivity::canPerform(const std::vector<Value>& items) const {
    return clipboard_ && anyPicture(items);
}

// Only the first picture item is copied; the status comes straight from setImageData.
Status CopyToClipboardActivity::perform(const std::vector<Value>& items) {
    if (!clipboard_) return activityError(5, "there is no clipboard");
    for (const auto& item : items)
        if (auto type = pictureType(item); !type.empty()) return clipboard_->setImageData(*item.bytes(), type);
    return activityError(6, "nothing to copy");
}

// ---- the controller

ActivityViewController::ActivityViewController(std::vector<Value> activityItems,
                                               std::vector<std::shared_ptr<Activity>> applicationActivities)
    : items_(std::move(activityItems)), applicationActivities_(std::move(applicationActivities)) {}

void ActivityViewController::setSaveFolder(std::optional<fs::path> folder) {
    std::lock_guard lock(settings().mutex);
    settings().saveFolder = std::move(folder);
}

// A folder set through setSaveFolder wins; otherwise the result is $HOME/Pictures, or ./Pictures
// when HOME is unset or empty. The lock is released before the environment is read.
fs::path ActivityViewController::saveFolder() {
    {
        std::lock_guard lock(settings().mutex);
        if (settings().saveFolder) return *settings().saveFolder;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / "Pictures";
}

void ActivityViewController::setAutoResponder(AutoResponder responder) {
    std::lock_guard lock(settings().mutex);
    settings().responder = std::move(responder);
}

// Builds fresh activity objects on every call, so the save folder and clipboard are read anew each
// time. Order: the app's activities, then save, then clipboard. Null entries, activities that
// cannot handle the items and excluded types are dropped.
std::vector<std::shared_ptr<Activity>> ActivityViewController::activities() const {
    std::vector<std::shared_ptr<Activity>> candidates = applicationActivities_;
    candidates.push_back(std::make_shared<SaveToFolderActivity>(saveFolder()));
    if (auto clipboard = systemClipboard()) candidates.push_back(std::make_shared<CopyToClipboardActivity>(clipboard));
    std::vector<std::shared_ptr<Activity>> out;
    for (auto& a : candidates) {
        if (!a || !a->canPerform(items_)) continue;
        if (std::find(excluded_.begin(), excluded_.end(), a->type()) != excluded_.end()) continue;
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<std::string> ActivityViewController::activityTypes() const {
    std::vector<std::string> out;
    for (const auto& a : activities()) out.push_back(a->type());
    return out;
}

// Does nothing once finishing has begun or while not presented. Runs the first offered activity of
// that type synchronously, logs a failure and finishes either way. An unoffered type returns false
// and leaves the sheet up.
bool ActivityViewController::choose(const std::string& activityType) {
    if (finishing_ || !presentingViewController()) return false;
    for (const auto& a : activities()) {
        if (a->type() != activityType) continue;
        Status s = a->perform(items_);
        if (!s) dlog("ActivityViewController: ", activityType, " failed: ", s.error().message());
        finish(activityType, s.ok(), s.ok() ? std::nullopt : std::optional<Error>(s.error()));
        return true;
    }
    return false;
}

bool ActivityViewController::cancel() {
    if (finishing_ || !presentingViewController()) return false;
    finish(std::nullopt, false, std::nullopt);
    return true;
}

void ActivityViewController::finish(std::optional<std::string> type, bool completed, std::optional<Error> error) {
    // Setting this first makes later choose/cancel calls, such as a second tap or the responder,
    // return false while the dismissal runs.
    finishing_ = true;
    outcome_ = Outcome{std::move(type), completed, std::move(error)};
    dismiss(true);  // the completion follows once the sheet is gone
}

void ActivityViewController::loadView() {
    auto sheet = std::make_shared<SheetView>();
    // The views are held through the controller's view, so handlers capture only a weak pointer to
    // the controller; a tap after the controller is gone does nothing.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto self = [weakSelf]() { return std::static_pointer_cast<ActivityViewController>(weakSelf.lock()); };

    sheet->dim->setBackgroundColor(Color{0, 0, 0, 0.4});
    sheet->dim->accessibilityIdentifier = "dim";
    sheet->dim->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([self](GestureRecognizer&) {
        if (auto c = self()) c->cancel();
    }));
    sheet->panel->setBackgroundColor(Color{0.93, 0.93, 0.95, 1});
    sheet->panel->setClipsToBounds(true);
    sheet->preview->setContentMode(ContentMode::ScaleAspectFit);
    // Only the first picture item is previewed, decoded with maxPixelSize 480 and orientation
    // applied. A failed decode leaves the preview empty, and the loop stops after that item either
    // way.
    for (const auto& item : items_) {
        if (pictureType(item).empty()) continue;
        imageio::DecodeOptions options;
        options.maxPixelSize = 480;
        options.applyOrientation = true;
        if (auto source = imageio::ImageSource::fromData(*item.bytes())) {
            if (auto bitmap = source->decode(0, options)) sheet->preview->setBitmap(*bitmap);
        }
        break;
    }
    sheet->panel->addSubview(sheet->preview);
    for (const auto& a : activities()) {
        // The type is captured by value, so each row chooses its own activity even after the list
        // is gone.
        auto row = std::make_shared<ActivityRow>(a->type(), [self, type = a->type()] {
            if (auto c = self()) c->choose(type);
        });
        sheet->rows.push_back(row);
        sheet->panel->addSubview(row);
    }
    sheet->cancelRow = std::make_shared<ActivityRow>("cancel", [self] {
        if (auto c = self()) c->cancel();
    });
    // dim is added first, so the panel and cancel row are placed above it.
    sheet->addSubview(sheet->dim);
    sheet->addSubview(sheet->panel);
    sheet->addSubview(sheet->cancelRow);
    setView(sheet);
}

// The responder is copied under the lock and called without it. It runs later on the main queue,
// and the weak pointer and finishing_ check skip it if the sheet closed meanwhile. No choice, or a
// choice that is not offered, cancels the sheet.
void ActivityViewController::viewDidAppear(bool) {
    AutoResponder responder;
    {
        std::lock_guard lock(settings().mutex);
        responder = settings().responder;
    }
    if (!responder || finishing_) return;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    foundation::DispatchQueue::main().async([weakSelf, responder] {
        auto self = std::static_pointer_cast<ActivityViewController>(weakSelf.lock());
        if (!self || self->finishing_) return;
        auto choice = responder(*self);
        if (choice && self->choose(*choice)) return;
        if (choice) dlog("ActivityViewController: ", *choice, " is not offered; dismissing");
        self->cancel();
    });
}

void ActivityViewController::viewDidDisappear(bool) {
    // outcome_ is empty when the sheet was dismissed without choose or cancel, giving the default
    // Outcome.
    Outcome outcome = outcome_.value_or(Outcome{});  // dismissed from outside: nothing chosen
    finishing_ = true;
    // The handler is moved out and cleared before the call, so it runs at most once even if it
    // causes another disappearance.
    if (auto handler = std::move(completion_)) {
        completion_ = nullptr;
        handler(outcome.type, outcome.completed, outcome.error);
    }
}

}  // namespace platform::ui
