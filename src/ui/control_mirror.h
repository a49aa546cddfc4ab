#pragma once
// A window's controls as a dialog host that answers the core's getters itself holds them (the
// recording host, the page's worker): their state, set by the program and by the person's
// events, with the rules the windows rely on.
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace korvald {

struct MirroredControl {
    ControlSpec def;
    bool isMenuItem = false;
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool visible = true;
    std::vector<std::string> entries; // a drop list's, sorted
    int selection = -1;
    std::string tip;
};

// A field whose every change of text reaches the window's handler.
bool isTextField(ControlKind kind);

// The template's controls in their order, then its menu items as controls of their own.
std::vector<MirroredControl> mirrorControls(const WindowTemplate& t);

// The control with that identifier; none for kNoId or an identifier the window lacks.
MirroredControl* findControl(std::vector<MirroredControl>& controls, int id);

// The text a control shows: a drop list's chosen entry, else its own text.
std::string shownText(const MirroredControl& c);

// A sorted list: the entry goes to its place, and a selection follows its entry.
void addSortedEntry(MirroredControl& c, const std::string& entry);

// The entry chosen by index; one out of range chooses none.
void selectEntry(MirroredControl& c, int index);

} // namespace korvald
