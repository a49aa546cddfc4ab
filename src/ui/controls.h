#pragma once
// Short forms of the dialog calls the main window's settings code makes over and over.
#include <string>

#include "platform/dialogs.h"
#include "platform/platform.h"

namespace korvald::controls {

inline void setText(Win w, int id, const std::string& text) {
    dialogs().setText(w, id, text);
}
inline void blank(Win w, int id) {
    dialogs().setText(w, id, " ");
}
inline std::string text(Win w, int id) {
    return dialogs().text(w, id);
}
inline void enable(Win w, int id, bool on) {
    dialogs().setEnabled(w, id, on);
}
inline void check(Win w, int id, bool on) {
    dialogs().setChecked(w, id, on);
}
inline bool checked(Win w, int id) {
    return dialogs().isChecked(w, id);
}
inline void repaint(Win w) {
    dialogs().repaint(w);
}

} // namespace korvald::controls
