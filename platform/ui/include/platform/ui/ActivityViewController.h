#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// Activity types: the built-in ones a desktop offers for a picture, and system ones a caller
// may exclude (never offered here).
inline constexpr const char* kActivityTypeSaveToFolder = "ui.activity.saveToFolder";
inline constexpr const char* kActivityTypeCopyToClipboard = "ui.activity.copyToClipboard";
inline constexpr const char* kActivityTypePrint = "ui.activity.print";
inline constexpr const char* kActivityTypeAddToReadingList = "ui.activity.addToReadingList";

// Something the share sheet can do with its items.
class Activity {
public:
    virtual ~Activity() = default;
    virtual std::string type() const = 0;
    virtual bool canPerform(const std::vector<foundation::Value>& items) const = 0;
    virtual foundation::Status perform(const std::vector<foundation::Value>& items) = 0;
};

// Writes every picture among the items into a folder (made when missing) as a new file
// named from the current local time; an existing file is never replaced.
class SaveToFolderActivity : public Activity {
public:
    explicit SaveToFolderActivity(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::string type() const override { return kActivityTypeSaveToFolder; }
    bool canPerform(const std::vector<foundation::Value>& items) const override;
    foundation::Status perform(const std::vector<foundation::Value>& items) override;
    // The files the last perform wrote.
    const std::vector<std::filesystem::path>& written() const { return written_; }

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> written_;
};

// Puts the first picture among the items on a clipboard.
class CopyToClipboardActivity : public Activity {
public:
    explicit CopyToClipboardActivity(std::shared_ptr<Clipboard> clipboard) : clipboard_(std::move(clipboard)) {}
    std::string type() const override { return kActivityTypeCopyToClipboard; }
    bool canPerform(const std::vector<foundation::Value>& items) const override;
    foundation::Status perform(const std::vector<foundation::Value>& items) override;

private:
    std::shared_ptr<Clipboard> clipboard_;
};

// The share sheet: offers what can be done with its items (encoded pictures as bytes) and
// reports once it has been dismissed. Main thread only.
class ActivityViewController : public ViewController {
public:
    // The chosen activity's type (none when dismissed without one), whether it completed,
    // and its error when it failed.
    using CompletionHandler = std::function<void(std::optional<std::string> activityType, bool completed,
                                                 std::optional<foundation::Error> error)>;

    ActivityViewController(std::vector<foundation::Value> activityItems,
                           std::vector<std::shared_ptr<Activity>> applicationActivities);

    const std::vector<foundation::Value>& activityItems() const { return items_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    // Runs once, after the sheet has gone, whatever was chosen.
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // What the sheet offers, in order: the caller's activities, saving to the save folder,
    // copying where a clipboard exists; each only when it can handle the items and is not
    // excluded.
    std::vector<std::shared_ptr<Activity>> activities() const;
    std::vector<std::string> activityTypes() const;

    // What a tap does: performs the offered activity of that type and dismisses the sheet
    // (false when the sheet is not showing or does not offer it), or dismisses it without one.
    bool choose(const std::string& activityType);
    bool cancel();

    // The folder "save" writes to: ~/Pictures unless set (tests and simulations set their own).
    static void setSaveFolder(std::optional<std::filesystem::path> folder);
    static std::filesystem::path saveFolder();

    // For headless runs and tests: once a sheet has appeared, the responder names the activity
    // to choose, or none to dismiss it. Null (the default) leaves the sheet up.
    using AutoResponder = std::function<std::optional<std::string>(const ActivityViewController&)>;
    static void setAutoResponder(AutoResponder responder);

protected:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void finish(std::optional<std::string> type, bool completed, std::optional<foundation::Error> error);

    std::vector<foundation::Value> items_;
    std::vector<std::shared_ptr<Activity>> applicationActivities_;
    std::vector<std::string> excluded_;
    CompletionHandler completion_;
    bool appeared_ = false;
    bool finishing_ = false;
    struct Outcome {
        std::optional<std::string> type;
        bool completed = false;
        std::optional<foundation::Error> error;
    };
    std::optional<Outcome> outcome_;
};

}  // namespace platform::ui
