#pragma once
// Window templates as JSON, for a page that draws the windows itself: the page never learns a
// control from anywhere else, so what it shows cannot drift from what the core addresses.
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace korvald {

// The kind as the page names it: "button", "defaultButton", "tickBox", "optionButton", "edit",
// "digitsEdit", "readOnlyEdit", "dropList", "groupFrame", "label", "bitmap".
const char* controlKindName(ControlKind kind);

// A string as a JSON string literal, quotes included; UTF-8 passes through unchanged.
std::string jsonString(const std::string& text);

// One template: {"title", "width", "height" (dialog units), "controls": [{"id", "kind", "label",
// "name", "place": [x, y, w, h] (dialog units), "enabled", "visible"}], "menus": [{"title",
// "itemOnBar", "items": [{"id", "text", "enabled"}]}]}. Controls and menus in template order.
std::string templateJson(const WindowTemplate& t);

struct NamedTemplate {
    const char* name; // a short key: "main", "lock", ...
    const WindowTemplate& (*get)();
};

// Every window the program has, in a fixed order.
const std::vector<NamedTemplate>& allTemplates();

// {"main": {...}, "lock": {...}, ...} for every window, one window a line.
std::string allTemplatesJson();

} // namespace korvald
