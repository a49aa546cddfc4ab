#include "ui/control_mirror.h"

#include <algorithm>

namespace korvald {

bool isTextField(ControlKind kind) {
    return kind == ControlKind::Edit || kind == ControlKind::DigitsEdit ||
           kind == ControlKind::ReadOnlyEdit;
}

std::vector<MirroredControl> mirrorControls(const WindowTemplate& t) {
    std::vector<MirroredControl> controls;
    for (const auto& def : t.controls) {
        MirroredControl c;
        c.def = def;
        c.enabled = def.enabled;
        c.visible = def.visible;
        if (!isTextField(def.kind) && def.kind != ControlKind::DropList) {
            c.text = def.label;
        }
        controls.push_back(c);
    }
    for (const auto& popup : t.menu) {
        for (const auto& item : popup.items) {
            MirroredControl c;
            c.def.id = item.id;
            c.def.label = item.text;
            c.def.kind = ControlKind::Button;
            c.isMenuItem = true;
            c.enabled = item.enabled;
            c.text = item.text;
            controls.push_back(c);
        }
    }
    return controls;
}

MirroredControl* findControl(std::vector<MirroredControl>& controls, int id) {
    if (id == kNoId) {
        return nullptr;
    }
    for (auto& c : controls) {
        if (c.def.id == id) {
            return &c;
        }
    }
    return nullptr;
}

std::string shownText(const MirroredControl& c) {
    if (c.def.kind == ControlKind::DropList) {
        return c.selection >= 0 ? c.entries[static_cast<std::size_t>(c.selection)] : "";
    }
    return c.text;
}

void addSortedEntry(MirroredControl& c, const std::string& entry) {
    auto pos = std::upper_bound(c.entries.begin(), c.entries.end(), entry);
    auto index = static_cast<int>(pos - c.entries.begin());
    c.entries.insert(pos, entry);
    if (c.selection >= index) {
        ++c.selection;
    }
}

void selectEntry(MirroredControl& c, int index) {
    c.selection = (index >= 0 && index < static_cast<int>(c.entries.size())) ? index : -1;
}

} // namespace korvald
