/*
 * Puts a text into the current window's status field, or does nothing when no window is current.
 */
#include "ui/status_line.h"

#include "platform/dialogs.h"
#include "platform/platform.h"

namespace korvald {

void showStatus(const std::string& text) {
    Win w = statusLine().currentWindow;
    if (w == kNoWindow) {
        return;
    }
    std::string shown;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // A line break ends the text too: "a\nb" shows as "a".
        if (u < 0x20 || u > 0x7F) {
            break;
        }
        shown += c;
    }
    shown.append(80, ' ');
    dialogs().setText(w, kStatusFieldId, shown);
    dialogs().repaint(w);
}

} // namespace korvald
