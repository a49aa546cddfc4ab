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

} // namespace korvald
