#include "web/template_json.h"

#include <cstdio>

#include "ui/window_templates.h"

namespace korvald {

const char* controlKindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Button:
        return "button";
    case ControlKind::DefaultButton:
        return "defaultButton";
    case ControlKind::TickBox:
        return "tickBox";
    case ControlKind::OptionButton:
        return "optionButton";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::DigitsEdit:
        return "digitsEdit";
    case ControlKind::ReadOnlyEdit:
        return "readOnlyEdit";
    case ControlKind::DropList:
        return "dropList";
    case ControlKind::GroupFrame:
        return "groupFrame";
    case ControlKind::Label:
        return "label";
    case ControlKind::Bitmap:
        return "bitmap";
    }
    return "label";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch; // bytes of a UTF-8 sequence ("°") stay as they are
        }
    }
    out += '"';
    return out;
}

namespace {

const char* boolean(bool b) {
    return b ? "true" : "false";
}

std::string controlJson(const ControlSpec& c) {
    return "{\"id\":" + std::to_string(c.id) + ",\"kind\":\"" + controlKindName(c.kind) +
           "\",\"label\":" + jsonString(c.label) + ",\"name\":" + jsonString(c.name) +
           ",\"place\":[" + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
           std::to_string(c.w) + "," + std::to_string(c.h) + "],\"enabled\":" + boolean(c.enabled) +
           ",\"visible\":" + boolean(c.visible) + "}";
}

std::string menuJson(const MenuSpec& m) {
    std::string items;
    for (const MenuItemSpec& item : m.items) {
        items += items.empty() ? "" : ",";
        items += "{\"id\":" + std::to_string(item.id) + ",\"text\":" + jsonString(item.text) +
                 ",\"enabled\":" + boolean(item.enabled) + "}";
    }
    return "{\"title\":" + jsonString(m.title) + ",\"itemOnBar\":" + boolean(m.itemOnBar) +
           ",\"items\":[" + items + "]}";
}

} // namespace

std::string templateJson(const WindowTemplate& t) {
    std::string controls;
    for (const ControlSpec& c : t.controls) {
        controls += controls.empty() ? "" : ",";
        controls += controlJson(c);
    }
    std::string menus;
    for (const MenuSpec& m : t.menu) {
        menus += menus.empty() ? "" : ",";
        menus += menuJson(m);
    }
    return "{\"title\":" + jsonString(t.title) + ",\"width\":" + std::to_string(t.width) +
           ",\"height\":" + std::to_string(t.height) + ",\"controls\":[" + controls +
           "],\"menus\":[" + menus + "]}";
}

const std::vector<NamedTemplate>& allTemplates() {
    static const std::vector<NamedTemplate> all = {{"main", mainWindowTemplate},
                                                   {"lock", lockWindowTemplate},
                                                   {"tolerance", toleranceWindowTemplate},
                                                   {"rpm", rpmControlTemplate},
                                                   {"log", logFileTemplate}};
    return all;
}

std::string allTemplatesJson() {
    std::string out = "{";
    const auto& all = allTemplates();
    for (std::size_t i = 0; i < all.size(); ++i) {
        out += "\n" + jsonString(all[i].name) + ":" + templateJson(all[i].get());
        out += i + 1 < all.size() ? "," : "";
    }
    return out + "\n}\n";
}

} // namespace korvald
