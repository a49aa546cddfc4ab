#include "settings/settings_file_window.h"

#include <ctime>
#include <string>

#include "controller/cell_map.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "settings/main_read.h"
#include "settings/settings_backup.h"
#include "settings/settings_file.h"
#include "ui/controls.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace controls;

constexpr const char* kFilter = "*.ksettings";

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void startReading(Win w) {
    enable(w, kStatusFieldId, true);
    setText(w, kStatusFieldId, "einlesen......");
    repaint(w);
}

void endStatus(Win w) {
    blank(w, kStatusFieldId);
    enable(w, kStatusFieldId, false);
    repaint(w);
}

void showOk(Win w) {
    setText(w, kStatusFieldId, "OK");
    repaint(w);
    dialogs().beep();
    enable(w, kStatusFieldId, false);
}

// A failed read for a settings file in the boxes the window's Read shows for it.
void showReadFailure(Win w, const LinkResult& r) {
    if (r.portOrAdapter()) {
        showPortFailure();
    } else if (r.failure == LinkFailure::NoConnection || r.failure == LinkFailure::NotSupported) {
        dialogs().messageBox(kNoWindow, r.text, "ERROR!", MessageButtons::Ok);
        endStatus(w);
    } else {
        showFailure(w, r.text, "");
    }
}

void showFileFailure(Win w, const std::string& path, const std::string& what) {
    showFailure(w, fileNameOf(path) + "\n" + what, "");
}

// What the load could not finish leaves the controller partly written: the fields no longer
// show it, so nothing may be written from them until the next Read.
void forgetHeldValues(Win w) {
    controllerIdentity().versionWord = kVersionRejected;
    enable(w, mainids::kWrite, false);
    endStatus(w);
}

} // namespace

std::string loadQuestion(const std::string& fileName, const std::vector<std::string>& warnings,
                         const std::vector<std::string>& differences) {
    std::string text = fileName + "\n";
    for (const std::string& warning : warnings) {
        text += "\n" + warning;
    }
    if (!warnings.empty()) {
        text += "\n";
    }
    for (std::size_t i = 0; i < differences.size() && i < kShownDifferences; ++i) {
        text += "\n" + differences[i];
    }
    if (differences.size() > kShownDifferences) {
        text += "\n... and " + std::to_string(differences.size() - kShownDifferences) + " more";
    }
    return text + "\n\nWrite these differences?";
}

void saveSettingsFile(Win w) {
    if (!serialPortChosen()) {
        return;
    }
    std::string path;
    if (!dialogs().chooseSaveFile(w, "Save Settings", kFilter, kSettingsFileEnding, path)) {
        return;
    }
    startReading(w);
    SavedSettings saved = readUserSettings();
    // A controller that stopped answering on the way fails the read: nothing made up is saved.
    if (!saved.result.ok()) {
        showReadFailure(w, saved.result);
        return;
    }
    std::string reason;
    if (!replaceFileWith(path, settingsFileText(saved.file), reason)) {
        showFileFailure(w, path, "cannot be written: " + reason);
        return;
    }
    showOk(w);
}

void loadSettingsFile(Win w) {
    if (!serialPortChosen()) {
        return;
    }
    std::string path;
    if (!dialogs().chooseOpenFile(w, "Load Settings", kFilter, path)) {
        return;
    }
    std::string text, reason;
    if (!readSettingsFileText(path, text, reason)) {
        showFileFailure(w, path, "cannot be read: " + reason);
        return;
    }
    ParsedSettingsFile parsed = parseSettingsFile(text);
    if (!parsed.error.empty()) {
        showFileFailure(w, path, parsed.error);
        return;
    }
    // A value the window's Write would refuse is the file's fault: said before the controller
    // is even asked.
    std::string refusal = settingsCheckFailure(parsed.file);
    if (!refusal.empty()) {
        showFileFailure(w, path, refusal);
        return;
    }
    startReading(w);
    LoadPlan plan = planSettingsLoad(parsed.file);
    if (!plan.result.ok()) {
        showReadFailure(w, plan.result);
        return;
    }
    endStatus(w);
    if (plan.writes.empty()) {
        dialogs().messageBox(kNoWindow, fileNameOf(path) + "\nno differences: nothing written",
                             "Load Settings", MessageButtons::Ok);
        return;
    }
    // The controller's settings as they are, kept before anything is written; without that
    // copy nothing is.
    SettingsBackup backup = writeSettingsBackup(plan.current, std::time(nullptr));
    if (backup.outcome != SettingsBackup::Outcome::Made) {
        showFailure(w, backup.message, "");
        return;
    }
    if (dialogs().messageBoxWithDetail(
            kNoWindow, loadQuestion(fileNameOf(path), plan.warnings, plan.differences),
            backupLine(backup.path), "Warning!", MessageButtons::OkCancel) != kAnswerOk) {
        // Nothing was changed: the copy of it is not needed.
        fileStore().remove(backup.path);
        return;
    }
    // The question may have stood for a while: the way back must still be there.
    if (!backupStillThere(backup.path)) {
        showFailure(w, backupGoneText(backup.path), "");
        return;
    }
    enable(w, kStatusFieldId, true);
    setText(w, kStatusFieldId, "writing.....");
    repaint(w);
    LoadProgress progress;
    LinkResult written = applySettingsLoad(plan, &progress);
    if (!written.ok()) {
        // The Write's own box for a wrong echo, word for word; the port's box also says how far
        // the load came.
        if (written.portOrAdapter()) {
            dialogs().messageBoxWithDetail(kNoWindow, errorText() + "\n\n" + progress.summary,
                                           restoreLine(backup.path), "Error", MessageButtons::Ok);
        } else {
            dialogs().messageBoxWithDetail(kNoWindow,
                                           written.text.substr(0, written.text.find('\n')),
                                           restoreLine(backup.path), "Error!", MessageButtons::Ok);
        }
        forgetHeldValues(w);
        return;
    }
    // The window shows what the controller now holds, and holds its identity, as after a Read.
    readSettingsBlock(w, SettingsBlock::Active);
}

} // namespace korvald
