#include "update/firmware_update.h"

#include <memory>

#include "common/format.h"
#include "controller/cell_map.h"
#include "link/line_driver.h"
#include "link/link.h"
#include "platform/platform.h"
#include "platform/sleep_inhibitor.h"
#include "protocol/setup_protocol.h"
#include "ui/backup_check.h"
#include "ui/config_file.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "update/update_estimate.h"
#include "update/update_file.h"

namespace korvald {

namespace {

constexpr uint32_t kBlinkMs = 1000;
// Lies outside the real page numbers, which start at 0, so the first record always counts as a
// page change and a file without records can be recognised afterwards.
constexpr int kNoPage = -1;

constexpr const char* kSetupNotMadeQuestion =
    "Compatibility cannot be checked, as setup was not made.\n We advise to run setup first. "
    "\nStart update without setup?";
constexpr const char* kNotSuitableText =
    "PC program not suitable,\nPlease download the compatible software !";
constexpr const char* kUpdating = "updating...";
constexpr const char* kUpdatingBlank = "               "; // fifteen spaces

constexpr const char* kNotUnplugLine =
    "Do not unplug the adapter or close the program until it says OK";

// High byte, then low byte, each as two hex digits: 0x1A05 gives "V 1A.05".
std::string versionText(std::uint16_t word) {
    return formatText("V %02X.%02X", word >> 8, word & 0xFF);
}

// The blank line goes in only between two non-empty parts, so a lone part gets no stray line
// breaks.
std::string joinedLines(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return first + second;
    }
    return first + "\n\n" + second;
}

// Why the chosen name cannot be read as an update file, and what to choose instead.
std::string openErrorDetail(const std::string& path, const std::string& why) {
    return path + ": " + why +
           ".\nChoose the update file itself: a regular file you may read, its name ending in "
           "\".upd\".";
}

std::string tempFileDetail(const std::string& failure) {
    return "The update's temporary file cannot be made in " + failure +
           ".\nNothing was written to the controller. Make that folder writable, or start the "
           "program from a folder you may write to.";
}

// One run of the procedure: what it shows, and every file it has open.
class Update {
  public:
    explicit Update(UpdateView& view) : view_(view) {}
    // A copy would hold the same FILE pointer and close it a second time.
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;
    // Covers the exits that close nothing themselves, such as a failed connect() or an unsuitable
    // type digit.
    ~Update() { closeAllFiles(); }

    bool run();

  private:
    // ---- the status field ----
    void status(const std::string& text) { view_.status(text); }
    void enableStatus() { view_.enableStatus(true); }
    void repaint() { view_.repaint(); }
    void blankAndDisable() {
        status(" ");
        view_.enableStatus(false);
    }
    // Once anything was sent, every failure also says how to restore the settings; a reason goes
    // first.
    void box(const std::string& text, const std::string& title = "",
             const std::string& reason = "") {
        // restore_ is empty until run() sets it just before program(), so earlier boxes show the
        // reason alone.
        view_.boxWithDetail(text, joinedLines(reason, restore_), title);
    }
    bool ask(const std::string& text) { return view_.ask(text); }

    void closeAllFiles() {
        chosen_.reset();
        closeUpdateFiles(reader_);
    }
    void stopClosed() {
        closeAllFiles();
        blankAndDisable();
    }

    bool chooseFile();
    bool connect();
    bool compatible();
    bool checkFile();
    bool open();
    bool program();
    bool finish();
    // Called only after writePage() succeeded, so the count never runs ahead of the controller.
    void pageProgrammed() {
        ++pagesDone_;
        setProgress(pagesDone_, pagesAll_);
        view_.progress(pagesDone_, pagesAll_);
    }

    bool refused(UpdateFileError error);
    void noRecords();
    void transferFailed() {
        box("Read/write error!");
        blankAndDisable();
        closeAllFiles();
    }
    void blink();

    UpdateView& view_;
    std::unique_ptr<OpenFile> chosen_; // open from the choice until files are next closed
    std::string path_;
    // Found by probeKind() in checkFile() and used again when program() reopens the file, so the
    // check must come first.
    UpdateFileKind kind_ = UpdateFileKind::Plain;
    UpdateFileReader reader_;
    int page_ = kNoPage;
    // Set by the first byte loaded in a run. The page change in program() tests it, because the
    // first record leaves no page behind that could be written.
    bool byteLoaded_ = false;
    uint32_t lastStatusChange_ = 0;
    std::size_t pagesAll_ = 0; // page programs the checked file needs
    std::size_t pagesDone_ = 0;
    std::string restore_; // set when the programming starts
};

bool Update::chooseFile() {
    std::string chosen;
    if (!view_.chooseFile(chosen) || chosen.empty()) {
        return false;
    }
    // The raw choice is stored at once and stays there if the name or the opening is refused; the
    // cut path replaces it further down.
    firmwareUpdateState().updatePath = chosen;
    // Refused before the controller is touched: the file's name carries the versions it suits.
    const UpdateFileName name = checkUpdateFileName(chosen);
    if (!name.accepted) {
        box(kNotAnUpdateFileText, "ERROR!", chosen + ": " + name.reason + ".");
        return false;
    }
    std::string why;
    // Opening the file now shows that it can be read before the controller is restarted. The
    // records are not read through this handle; the reader opens path_ itself later.
    chosen_ = openUpdateFileForReading(chosen, &why);
    if (chosen_ == nullptr) {
        closeAllFiles();
        box("open error!", "", openErrorDetail(chosen, why));
        return false;
    }
    path_ = cutUpdatePath(chosen);
    firmwareUpdateState().updatePath = path_;
    view_.recordPath(path_);
    enableStatus();
    status(shortName(path_));
    repaint();
    return true;
}

bool Update::connect() {
    if (!view_.setupModeReady()) {
        return false;
    }
    enableStatus();
    status("connecting....");
    repaint();
    restartController(100, 1000, false);
    // Asked again because the restart came in between; the version cells are read only from a
    // controller that is ready after it.
    if (!view_.setupModeReady()) {
        return false;
    }
    status("connected");
    repaint();
    uint8_t high = readSetupCell(cells::kVersionHigh);
    uint8_t low = readSetupCell(cells::kVersionLow);
    // Replaces whatever word was held before, so compatible() judges the controller that is
    // connected now.
    controllerIdentity().versionWord = versionWord(high, low);
    return true;
}

bool Update::compatible() {
    // A reference, so the assignment below changes the session's word and not a local copy.
    uint16_t& held = controllerIdentity().versionWord;
    if (held == kVersionNotSetUp) {
        if (!ask(kSetupNotMadeQuestion)) {
            stopClosed();
            return false;
        }
        return true;
    }
    if (typeDigit(held) != kTypeDigitThis) {
        box(kNotSuitableText);
        held = kVersionRejected;
        return false;
    }
    CompatibleVersions versions = compatibleVersionsFromName(shortName(path_));
    // A version missing from the name is an empty optional and equals no word. A name with one
    // version therefore needs that one to match, and a name with none is refused.
    if (versions.first != held && versions.second != held) {
        box("File not compatible!");
        stopClosed();
        return false;
    }
    return true;
}

// The form, the encoded form's check, and every record, all before anything is sent.
bool Update::checkFile() {
    // Releases the handle from the choice; from here on the file is opened by path_.
    closeAllFiles();
    if (probeKind(path_, kind_) != 0) {
        box("file error 1 !");
        stopClosed();
        return false;
    }
    if (kind_ == UpdateFileKind::Encoded) {
        UpdateMessage failure;
        if (checkEncodedFile(reader_, path_, failure) != 0) {
            box(failure.text, failure.title);
            stopClosed();
            return false;
        }
    }
    if (!open()) {
        return false;
    }
    RecordCheck check = checkAllRecords(reader_);
    // The check has read to the end of the file. program() needs the first record again, so it
    // reopens instead of going on with this reader.
    closeAllFiles();
    if (check.error != UpdateFileError::None) {
        refused(check.error);
        return false;
    }
    pagesAll_ = check.pagePrograms;
    return true;
}

bool Update::open() {
    switch (openForProgramming(reader_, path_, kind_)) {
    case UpdateOpenResult::Opened:
        return true;
    case UpdateOpenResult::UpdateFileFailed:
        // The number tells the form that failed to open: 2 for plain, 3 for encoded.
        box(kind_ == UpdateFileKind::Plain ? "file error 2 !" : "file error 3 !");
        stopClosed();
        return false;
    case UpdateOpenResult::TempFileFailed:
        box("Cannot open temp-file", "ERROR!", tempFileDetail(reader_.tempFailure));
        closeAllFiles();
        return false;
    }
    return false;
}

// Stops the update for a record the controller must not get. 5 and 7 name the line's fault, 6
// goes through the main window's failure exit, as a bad character always has.
bool Update::refused(UpdateFileError error) {
    const char* text = updateFileErrorText(error);
    switch (error) {
    case UpdateFileError::None:
        // Returns before anything is closed, since program() passes every record's result through
        // here while the file is still being read.
        return false;
    case UpdateFileError::NoRecords:
        closeAllFiles();
        noRecords();
        break;
    case UpdateFileError::NoSeparator:
    case UpdateFileError::AddressTooHigh:
    case UpdateFileError::PageReturns:
    case UpdateFileError::RecordsAfterEnd:
        closeAllFiles();
        box(text);
        blankAndDisable();
        break;
    case UpdateFileError::BadCharacter:
        closeAllFiles();
        // Must be set before reportFailure(), which is given no text of its own.
        errorText() = text;
        blankAndDisable();
        repaint();
        view_.reportFailure();
        break;
    }
    return true;
}

// Expects the files to be closed already; both callers do that first.
void Update::noRecords() {
    status(" ");
    box("file error 4 !");
    blankAndDisable();
}

void Update::blink() {
    uint32_t now = platform().ticks->now();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000400
    // gives 0x500, or 1280 ms, which is over the limit.
    if (static_cast<uint32_t>(now - lastStatusChange_) <= kBlinkMs) {
        return;
    }
    // The shown text itself is the blink state, so statusText() of a view must give back what
    // status() last received.
    status(view_.statusText() == kUpdating ? kUpdatingBlank : kUpdating);
    repaint();
    lastStatusChange_ = now;
}

// Sends the records page by page; a page is programmed when the next record leaves it.
bool Update::program() {
    closeAllFiles();
    enableStatus();
    repaint();
    lastStatusChange_ = platform().ticks->now();
    if (!open()) {
        return false;
    }
    page_ = kNoPage;
    byteLoaded_ = false;
    pagesDone_ = 0;
    setProgress(0, pagesAll_);
    view_.progress(0, pagesAll_);
    enableStatus();
    status(kUpdating);
    repaint();
    while (nextLine(reader_)) {
        UpdateRecord record;
        UpdateFileError error = parseRecord(currentLine(reader_), record);
        // The file was checked, but it may have changed since.
        if (error == UpdateFileError::None && record.address >= kProgramMemoryEnd) {
            error = UpdateFileError::AddressTooHigh;
        }
        if (refused(error)) {
            return false;
        }
        // With a page size of 64, for example, address 130 would be page 2, offset 2. The
        // narrowing of the offset holds while kPageSize is at most 256.
        auto page = static_cast<int>(record.address / kPageSize);
        auto offset = static_cast<uint8_t>(record.address % kPageSize);
        // The finished page is written before the next one is selected. For records in pages 3, 3,
        // 4 the third record writes page 3 and selects 4; page 4 waits for the write after the
        // loop.
        if (page != page_) {
            if (byteLoaded_) {
                if (!writePage(page_).ok()) {
                    transferFailed();
                    return false;
                }
                pageProgrammed();
            }
            page_ = page;
            selectPage(page_);
        }
        if (!loadPageByte(offset, record.data).ok()) {
            transferFailed();
            return false;
        }
        byteLoaded_ = true;
        // Runs once per record, so the field changes only while bytes are getting through.
        blink();
    }
    closeAllFiles(); // our temporary file goes with them
    // No record came, so there is no page to write and page_ must not reach writePage().
    if (page_ == kNoPage) {
        noRecords();
        return false;
    }
    // No later record leaves the last page, so the loop cannot have written it.
    if (!writePage(page_).ok()) {
        transferFailed();
        return false;
    }
    pageProgrammed();
    return true;
}

// Done: the new firmware starts without the RC setup lock, and its settings must be read anew.
bool Update::finish() {
    if (!view_.linkHeldOrShown()) {
        return false;
    }
    // A lost link reads as 0, the correct reply for page 0 (and the echo of a zero byte at
    // offset 0): only a controller that still answers has surely taken every page.
    if (!confirmAnswering().ok()) {
        transferFailed();
        return false;
    }
    view_.beep();
    status("OK");
    repaint();
    // Keeps "OK" in an enabled field for a second before the field is disabled; the text itself
    // stays.
    pauseMs(1000);
    view_.enableStatus(false);
    repaint();
    closeAllFiles();
    uint8_t lock = readSetupCell(cells::kLockBits);
    // Or-ing keeps the other lock bits of the cell as they were read.
    storeSetupCell(cells::kLockBits, lock | kLockRcSetupFree);
    // The held word still names the firmware that was just replaced, so it is dropped.
    controllerIdentity().versionWord = kVersionRejected;
    return true;
}

bool Update::run() {
    // Tested before begin(), so without a serial port the status field is left untouched.
    if (!adapterPort().isSerial) {
        box("  PORT ?", "ERROR!");
        return false;
    }
    view_.begin();
    status(" ");
    repaint();
    // The order matters: the controller is restarted only for an accepted file, compatible() needs
    // both the path and the version word, and checkFile() needs the path.
    if (!chooseFile() || !connect() || !compatible() || !checkFile()) {
        return false;
    }
    // Taken after the checks, so a bad file costs no backup, and before the question, which shows
    // the backup's note.
    const UpdateBackup backup = view_.backupSettings();
    if (backup.refused) {
        box(backup.note, "ERROR!");
        blankAndDisable();
        return false;
    }
    UpdateFacts facts;
    facts.controllerVersion = controllerIdentity().versionWord;
    facts.fileName = shortName(path_);
    facts.pages = pagesAll_;
    facts.seconds = updateSecondsOn(theLink().timing, pagesAll_);
    facts.portClass = portClassName(theLink().timing);
    if (!view_.askWithDetail("Start update?", updateQuestionDetail(facts, backup.note))) {
        closeAllFiles();
        blankAndDisable();
        return false;
    }
    // The copy the question named is what the user has to go back to: without it, nothing starts.
    if (!backup.path.empty() && !backupStillThere(backup.path)) {
        box(backupGoneText(backup.path), "ERROR!");
        blankAndDisable();
        return false;
    }
    // Lives until run() returns, so it covers both the programming and the final confirmation, but
    // not the wait for the user's answer.
    const StayAwake awake("firmware update");
    restore_ = backup.restore;
    return program() && finish();
}

// The main window's side: its status field, message boxes, the open-file dialog.
class WindowView : public UpdateView {
  public:
    // The maker is kept by reference and must outlive the view.
    WindowView(Win main, const UpdateBackupMaker& backup) : main_(main), backup_(backup) {}
    void begin() override { statusLine().currentWindow = main_; }
    bool chooseFile(std::string& path) override {
        return dialogs().chooseOpenFile(kNoWindow, "Open a File", "*.upd", path);
    }
    // It also returns to the start directory, which the dialog may have left.
    void recordPath(const std::string& path) override { recordUpdatePath(path); }
    void status(const std::string& text) override {
        dialogs().setText(main_, kStatusFieldId, text);
    }
    std::string statusText() override { return dialogs().text(main_, kStatusFieldId); }
    void enableStatus(bool on) override { dialogs().setEnabled(main_, kStatusFieldId, on); }
    void repaint() override { dialogs().repaint(main_); }
    void box(const std::string& text, const std::string& title) override {
        dialogs().messageBox(kNoWindow, text, title, MessageButtons::Ok);
    }
    bool ask(const std::string& text) override { return askWithDetail(text, ""); }
    bool askWithDetail(const std::string& text, const std::string& detail) override {
        return dialogs().messageBoxWithDetail(kNoWindow, text, detail, "Warning!",
                                              MessageButtons::OkCancel) == kAnswerOk;
    }
    void boxWithDetail(const std::string& text, const std::string& detail,
                       const std::string& title) override {
        dialogs().messageBoxWithDetail(kNoWindow, text, detail, title, MessageButtons::Ok);
    }
    UpdateBackup backupSettings() override {
        // Calling an empty std::function throws, so without a maker a default UpdateBackup is
        // used: not refused, with no note and no path.
        UpdateBackup made = backup_ ? backup_() : UpdateBackup{};
        // Kept here too, because reportFailure() and linkHeldOrShown() show their failures without
        // passing through Update::box().
        restore_ = made.restore;
        return made;
    }
    // The namespace qualifier is needed: the bare name would find this member and call itself
    // without end.
    bool setupModeReady() override { return korvald::setupModeReady(); }
    // Past the backup, every failure says how to put the settings back.
    void reportFailure() override { korvald::reportFailure(main_, restore_); }
    bool linkHeldOrShown() override {
        if (linkHeld().ok()) {
            return true;
        }
        showPortFailure(restore_);
        return false;
    }
    void beep() override { dialogs().beep(); }

  private:
    Win main_;
    const UpdateBackupMaker& backup_;
    std::string restore_;
};

} // namespace

std::string updateQuestionDetail(const UpdateFacts& facts, const std::string& backupNote) {
    std::string controller = facts.controllerVersion == kVersionNotSetUp
                                 ? std::string("not known (setup not made)")
                                 : versionText(facts.controllerVersion);
    CompatibleVersions v = compatibleVersionsFromName(facts.fileName);
    std::string suits;
    // Joins the versions that are present: 0x1203 and 0x1204 give "V 12.03 and V 12.04", a single
    // one stands alone, and none leaves the text empty for "no version" below.
    for (const std::optional<uint16_t>& version : {v.first, v.second}) {
        if (version) {
            suits += (suits.empty() ? "" : " and ") + versionText(*version);
        }
    }
    // The backup's line stays first, where it stood alone before.
    std::string lines = backupNote.empty() ? std::string() : backupNote + "\n";
    lines += "Controller firmware: " + controller + "\n";
    lines +=
        "Update file: " + facts.fileName + ", for " + (suits.empty() ? "no version" : suits) + "\n";
    lines += "Pages: " + std::to_string(facts.pages) + "\n";
    lines += "Estimated time: " +
             (facts.seconds ? minutesAndSeconds(*facts.seconds) : std::string("not known")) +
             " on this port (" + facts.portClass + ")\n";
    return lines + kNotUnplugLine;
}

bool runFirmwareUpdate(UpdateView& view) {
    // Declared before the Update, so it exists for the whole run and is destroyed last. The total
    // starts at 0 because the page count is known only after the file check.
    const CountedProgress progress(0); // pages, set as they are programmed
    Update update(view);
    return update.run();
}

// The result is not passed on, since the view has already shown the outcome.
void FirmwareUpdate(Win main, const UpdateBackupMaker& backup) {
    WindowView view(main, backup);
    runFirmwareUpdate(view);
}

void FirmwareUpdate(Win main) {
    // The temporary maker lives until this call returns, which is long enough for the view's
    // reference to it.
    FirmwareUpdate(main, UpdateBackupMaker{});
}

} // namespace korvald
