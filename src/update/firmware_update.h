#pragma once
// "Open Update File": chooses an update file, checks that it suits the connected controller and
// that every record in it is sound, then has the controller's firmware program it page by page.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/dialogs.h"
#include "session/session.h"

namespace korvald {

inline FirmwareUpdateState& firmwareUpdateState() {
    return session().update;
}

// Shown when the chosen name does not end at its first ".upd": the cut would name another file.
inline constexpr const char* kNotAnUpdateFileText =
    "Not an update file:\nthe name must end in \".upd\", with no other \".upd\" in the path!";

// The copy of the controller's settings a front end takes before an update writes: the line
// the question before the start shows (the backup's path, or why there is none), and the line
// a failure after the start ends with (how to restore the copy). Refused: nothing is written,
// and `note` says why and what to do.
struct UpdateBackup {
    bool refused = false;
    std::string note;
    std::string restore;
    // The copy's file; when it is gone before the first write the update refuses to start.
    std::string path;
};

// What "Start update?" says below its text: the versions, the pages, how long, and not to unplug.
struct UpdateFacts {
    std::uint16_t controllerVersion = 0; // the held version word
    std::string fileName;                // the short name
    std::size_t pages = 0;               // page programs
    std::optional<double> seconds;       // none where the port's class has no estimate
    std::string portClass;
};
std::string updateQuestionDetail(const UpdateFacts& facts, const std::string& backupNote);

// What the update shows and asks on its way. The main window gives its status field, message
// boxes and open-file dialog; a front end without windows gives its own.
class UpdateView {
  public:
    virtual ~UpdateView() = default;
    // The update has started on a serial port.
    virtual void begin() {}
    // The update file; false (or an empty path) when none was chosen.
    virtual bool chooseFile(std::string& path) = 0;
    // The update path accepted (cut after its ".upd"), for the next choice.
    virtual void recordPath(const std::string& /*path*/) {}
    // The status field: "connecting....", "updating..." blinking, "OK", " ".
    virtual void status(const std::string& text) = 0;
    virtual std::string statusText() = 0;
    virtual void enableStatus(bool on) = 0;
    virtual void repaint() {}
    // A failure or refusal, with the window's text and title.
    virtual void box(const std::string& text, const std::string& title) = 0;
    // A question ("Start update?"); true to go on.
    virtual bool ask(const std::string& text) = 0;
    // The same with a line below the question's text.
    virtual bool askWithDetail(const std::string& text, const std::string& detail) {
        return ask(detail.empty() ? text : text + "\n\n" + detail);
    }
    // A failure box with a line below its text.
    virtual void boxWithDetail(const std::string& text, const std::string& detail,
                               const std::string& title) {
        box(detail.empty() ? text : text + "\n\n" + detail, title);
    }
    // Once the file is checked, before the question: the settings kept.
    virtual UpdateBackup backupSettings() = 0;
    // checkSetupMode with its failure shown; the main window's failure exit (ErrorText); whether
    // the link held, its failure shown where it did not.
    virtual bool setupModeReady() = 0;
    virtual void reportFailure() = 0;
    virtual bool linkHeldOrShown() = 0;
    virtual void beep() {}
    // A page programmed: `done` of the `all` page programs the checked file needs.
    virtual void progress(std::size_t /*done*/, std::size_t /*all*/) {}
};

// A view for a front end without windows: the file is given beforehand, and the status text is
// kept, not shown.
class FileUpdateView : public UpdateView {
  public:
    explicit FileUpdateView(std::string path) : path_(std::move(path)) {}
    bool chooseFile(std::string& path) override {
        path = path_;
        return true;
    }
    void status(const std::string& text) override { status_ = text; }
    std::string statusText() override { return status_; }
    void enableStatus(bool) override {}
    // A run without a person (an estimate, a test) keeps no copy.
    UpdateBackup backupSettings() override { return {}; }

  private:
    std::string path_;
    std::string status_;
};

// The whole procedure; true only when it ended in "OK" with every page taken by a controller
// that still answers.
bool runFirmwareUpdate(UpdateView& view);

// The whole update, run from the main window's menu; its outcome shows in the main window's
// status field and in message boxes. `backup` takes the copy of the settings (the program's
// route gives the settings feature's); without one, none is taken.
using UpdateBackupMaker = std::function<UpdateBackup()>;
void FirmwareUpdate(Win main, const UpdateBackupMaker& backup);
void FirmwareUpdate(Win main);

} // namespace korvald
