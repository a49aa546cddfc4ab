#pragma once
// The firmware update without a window: the file given, every question answered yes, the boxes
// kept as texts.
#include <string>
#include <vector>

#include "link/line_driver.h"
#include "protocol/setup_protocol.h"
#include "update/firmware_update.h"

namespace korvald {

class UpdateByFile : public FileUpdateView {
  public:
    using FileUpdateView::FileUpdateView;
    void box(const std::string& text, const std::string&) override { boxes.push_back(text); }
    bool ask(const std::string&) override { return true; }
    bool setupModeReady() override { return checkSetupMode().ok(); }
    void reportFailure() override { boxes.push_back(errorText()); }
    bool linkHeldOrShown() override { return linkHeld().ok(); }
    std::vector<std::string> boxes;
};

// Names of update files, below a test's folder, as every front end must judge them alike: the
// update, korvald-cli's update and korvald-upd all ask checkUpdateFileName.
struct UpdateFileNameCase {
    const char* path; // relative; its folders are made by the test
    bool accepted;
    int first, second; // the versions an accepted name gives; -1: none
};
inline const UpdateFileNameCase kUpdateFileNameCases[] = {
    {"V4012-4013.upd", true, 0x4012, 0x4013},
    {"V4012-4013.UPD", true, 0x4012, 0x4013},
    {"fw/V4012-4014 demo.upd", true, 0x4012, 0x4014},
    // The versions would come from the folder's name, and the file is not the one cut there.
    {"V4012-4013.upd-files/V9999-9999.upd", false, -1, -1},
    {"V4012-4013.upd.bak", false, -1, -1},
    {"V4012-4013.bin", false, -1, -1},
};

} // namespace korvald
