/*
 * Checks the window templates as plain data, without opening a window: identifiers, names,
 * geometry, titles, control kinds and the main menu. The helpers give controls and menu items one
 * naming rule, and the tests look things up through it. Uniqueness and layout are checked over the
 * whole list of windows, while the other tests compare chosen windows with fixed tables. The
 * lookup by name returns the first match, so it relies on the uniqueness test to make that match
 * the only one.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/window_templates.h"

namespace korvald {
namespace {

struct Named {
    const char* window;
    const WindowTemplate& (*get)();
};

// A window missing from this list escapes the uniqueness and layout tests, so a new template needs
// a row here. The first text serves only the failure messages.
const Named kWindows[] = {
    {"main", mainWindowTemplate},
    {"lock", lockWindowTemplate},
    {"tolerance", toleranceWindowTemplate},
    {"rpm", rpmControlTemplate},
    {"log", logFileTemplate},
};

// An explicit name wins over the label, which lets a control without a label, or with one used
// twice, still be addressed.
std::string scriptName(const ControlSpec& c) {
    return c.name.empty() ? c.label : c.name;
}

// Every addressable thing of a window: controls with an identifier, then menu items.
std::vector<std::pair<int, std::string>> addressable(const WindowTemplate& t) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& c : t.controls) {
        // Controls without an identifier are left out, so they may share a label or have none
        // without failing the uniqueness test.
        if (c.id != kNoId) {
            out.emplace_back(c.id, scriptName(c));
        }
    }
    for (const auto& popup : t.menu) {
        for (const auto& item : popup.items) {
            out.emplace_back(item.id, item.text);
        }
    }
    return out;
}

// Searches the controls only, not the menu items. The pointer leads into the template's own list
// and is null when no control with an identifier has that name.
const ControlSpec* byName(const WindowTemplate& t, const std::string& name) {
    for (const auto& c : t.controls) {
        if (c.id != kNoId && scriptName(c) == name) {
            return &c;
        }
    }
    return nullptr;
}

bool intersects(const ControlSpec& a, const ControlSpec& b) {
    // The comparisons are strict, so controls that merely share an edge do not overlap: one at x 0
    // with width 10 and one at x 10 pass.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(const ControlSpec& outer, const ControlSpec& inner) {
    // Equal edges count as inside here, so a control may reach right up to its frame's border.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

TEST(WindowTemplates, IdentifiersAndNamesAreUniquePerWindow) {
    for (const auto& w : kWindows) {
        std::set<int> ids;
        std::set<std::string> names;
        // Controls and menu items go into the same two sets, so a button may not share its name or
        // identifier with a menu item of that window. The sets start afresh for each window, which
        // is why "Read" may occur in several.
        for (const auto& [id, name] : addressable(w.get())) {
            EXPECT_TRUE(ids.insert(id).second) << w.window << ": identifier " << id << " twice";
            EXPECT_FALSE(name.empty()) << w.window << ": identifier " << id << " has no name";
            EXPECT_TRUE(names.insert(name).second) << w.window << ": name \"" << name << "\" twice";
        }
    }
}

TEST(WindowTemplates, ControlsLieInsideTheWindowAndDoNotOverlap) {
    for (const auto& w : kWindows) {
        const WindowTemplate& t = w.get();
        // Frames are kept apart because they are meant to surround other controls; one common
        // overlap test would reject each control placed in a frame.
        std::vector<const ControlSpec*> frames;
        std::vector<const ControlSpec*> others;
        for (const auto& c : t.controls) {
            EXPECT_TRUE(c.w > 0 && c.h > 0 && c.x >= 0 && c.y >= 0 && c.x + c.w <= t.width &&
                        c.y + c.h <= t.height)
                << w.window << ": \"" << scriptName(c) << "\" outside " << t.width << "x"
                << t.height;
            (c.kind == ControlKind::GroupFrame ? frames : others).push_back(&c);
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            // Starting at i + 1 compares each pair once and never a control with itself.
            for (std::size_t j = i + 1; j < others.size(); ++j) {
                EXPECT_FALSE(intersects(*others[i], *others[j]))
                    << w.window << ": \"" << scriptName(*others[i]) << "\" overlaps \""
                    << scriptName(*others[j]) << "\"";
            }
            // A control touching a frame lies wholly inside it.
            for (const ControlSpec* f : frames) {
                // Either the two are fully apart or the control is wholly within the frame; a
                // partial crossing fails both halves.
                EXPECT_TRUE(!intersects(*f, *others[i]) || contains(*f, *others[i]))
                    << w.window << ": \"" << scriptName(*others[i]) << "\" crosses the frame \""
                    << f->label << "\"";
            }
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
            for (std::size_t j = i + 1; j < frames.size(); ++j) {
                EXPECT_FALSE(intersects(*frames[i], *frames[j]))
                    << w.window << ": frames \"" << frames[i]->label << "\" and \""
                    << frames[j]->label << "\" overlap";
            }
        }
    }
}

TEST(WindowTemplates, TitlesAndSizes) {
    // The two spaces in this title matter: the X11 check finds the main window by exactly the same
    // text.
    EXPECT_EQ(mainWindowTemplate().title, "KORVALD-30  PC-Setup");
    // Sizes are in dialog units, not pixels. The X11 check divides the real window width by this
    // one to work out where a control is on the screen.
    EXPECT_EQ(mainWindowTemplate().width, 454);
    EXPECT_EQ(mainWindowTemplate().height, 223);
    EXPECT_EQ(rpmControlTemplate().title, "RPM-Control");
    EXPECT_EQ(rpmControlTemplate().width, 313);
    EXPECT_EQ(rpmControlTemplate().height, 201);
    EXPECT_EQ(logFileTemplate().title, "Log File");
    EXPECT_EQ(logFileTemplate().width, 466);
    EXPECT_EQ(logFileTemplate().height, 234);
    EXPECT_EQ(lockWindowTemplate().title, "Lock Functions");
    EXPECT_EQ(toleranceWindowTemplate().title, "Dialog");
}

struct FixedId {
    const WindowTemplate& (*get)();
    int id;
    const char* name;
    ControlKind kind;
};

// Looks up by name and then compares the identifier, so a control that was renamed fails as
// missing and one that was renumbered fails on its number. Identifiers are unique only within a
// window: 1044 and 2 belong to different controls in different windows.
TEST(WindowTemplates, FixedIdentifiersCarryTheirControls) {
    const FixedId cases[] = {
        {mainWindowTemplate, 1044, "status", ControlKind::Edit},
        {mainWindowTemplate, 1149, "Read", ControlKind::Button},
        {mainWindowTemplate, 1150, "Write", ControlKind::Button},
        {mainWindowTemplate, 1210, "Set Up", ControlKind::Button},
        {mainWindowTemplate, 2, "End", ControlKind::DefaultButton},
        {toleranceWindowTemplate, 1044, "status", ControlKind::ReadOnlyEdit},
        {toleranceWindowTemplate, 1, "OK", ControlKind::DefaultButton},
        {toleranceWindowTemplate, 2, "Abbrechen", ControlKind::Button},
        {lockWindowTemplate, 2, "End", ControlKind::Button},
        {rpmControlTemplate, 1, "Done", ControlKind::Button},
        {rpmControlTemplate, rpmids::kRead, "Read", ControlKind::DefaultButton},
        {logFileTemplate, 1, "Done", ControlKind::Button},
    };
    for (const auto& c : cases) {
        const ControlSpec* found = byName(c.get(), c.name);
        // Stops the test here, since the next lines read through the pointer.
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->id, c.id) << c.name;
        EXPECT_EQ(found->kind, c.kind) << c.name;
    }
}

TEST(WindowTemplates, MainMenuAsTheBarShowsIt) {
    const auto& menu = mainWindowTemplate().menu;
    // The size must hold before the test goes on, because it indexes the menu up to entry 5.
    ASSERT_EQ(menu.size(), 6u);
    const std::vector<std::string> titles = {"File", "Port", "Options", "", "Help", ""};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(menu[i].title, titles[i]) << i;
    }
    // Two entries have no title, and this flag tells them apart: entry 3 puts its single item,
    // "Log File", on the bar itself, while entry 5 does not.
    EXPECT_TRUE(menu[3].itemOnBar);
    ASSERT_EQ(menu[3].items.size(), 1u);
    EXPECT_EQ(menu[3].items[0].text, "Log File");
    EXPECT_FALSE(menu[5].itemOnBar);
    // The settings-file items follow the update in the "File" popup.
    std::vector<std::string> fileItems;
    for (const auto& item : menu[0].items) {
        fileItems.push_back(item.text);
    }
    // Compares whole vectors, so the order of the items counts as well as their texts.
    EXPECT_EQ(fileItems, (std::vector<std::string>{"Open Update File", "Save Settings...",
                                                   "Load Settings..."}));

    // Keyed by identifier, so a repeated one would overwrite the earlier item unnoticed; the
    // uniqueness test catches that case.
    std::map<int, std::pair<std::string, bool>> items;
    for (const auto& popup : menu) {
        for (const auto& item : popup.items) {
            items[item.id] = {item.text, item.enabled};
        }
    }
    // Texts must match to the character, including the space at the end of both "schreiben" items.
    const std::map<int, std::string> expected = {
        {1147, "Open Update File"},
        {1301, "Save Settings..."},
        {1302, "Load Settings..."},
        {1155, "COM1"},
        {1156, "COM2"},
        {1157, "COM3"},
        {1158, "COM4"},
        {1159, "COM5"},
        {1160, "COM6"},
        {1161, "COM7"},
        {1162, "COM8"},
        {1202, "Lock Functions"},
        {1253, "Signal Tolerancy"},
        {1227, "Log File"},
        {1104, "Help File"},
        {1197, "Internet Servicepage"},
        {1151, "About..."},
        {1198, "Modellspeicher 1 lesen"},
        {1199, "Modellspeicher 2 lesen"},
        {1200, "Modellspeicher 1 schreiben "},
        {1201, "Modellspeicher 2 schreiben "},
    };
    // The equal count rejects an extra item, and the loop below finds a missing or changed one.
    EXPECT_EQ(items.size(), expected.size());
    for (const auto& [id, text] : expected) {
        // Checked first because indexing the map with an absent identifier would insert an empty
        // item instead of failing.
        ASSERT_TRUE(items.count(id)) << id;
        EXPECT_EQ(items[id].first, text) << id;
        EXPECT_EQ(items[id].second, id != 1197) << text; // only the service page is greyed
    }
}

// The names end-to-end scripts address; each must resolve to exactly one control.
TEST(WindowTemplates, EveryNamedControlIsThere) {
    // Each window has its own name list, as "Read" or "number of poles" means a different control
    // in each. Names with a slash, such as "Flight B/at", keep apart fields that would otherwise
    // repeat.
    const std::pair<const WindowTemplate& (*)(), std::vector<std::string>> cases[] = {
        {mainWindowTemplate,
         {"full speed",
          "neutral",
          "stop/ret.",
          "control speed (1 - 50)",
          "startup-power (1 - 50)",
          "EMF brake",
          "timing",
          "7,8 kHz",
          "15,6 kHz",
          "active free wheeling",
          "forward / reverse",
          "RPM limit (at 2 pole mot.)",
          "0.000 rpm",
          "blocked motor protect.",
          "active RPM control",
          "max. frequency",
          "ignore",
          "reduce power",
          "switch off",
          "0,8V/cell",
          "LiPo's",
          "fixed voltage",
          "6-16 NiCd/NiMh",
          "6-10 NiCd/NiMh",
          "2-3 LiPo's",
          "numb.of LiPo's",
          "overtemp. protect.",
          "Cut off at",
          "Version/Typ"}},
        {lockWindowTemplate, {"Read", "Write", "lock RC-setup", "lock testprogram", "End"}},
        {toleranceWindowTemplate,
         {"small (high security)", "medium", "high (for helicopters)", "Read", "Write"}},
        {rpmControlTemplate,
         {"number of poles", "gearbox ratio 1:", "Save Input", "elec. freq. motorphase, Hz",
          "elec. freq. motorphase, RPM", "motor-RPM ", "desired rotorspeed, RPM", "Calculate",
          "Write"}},
        {logFileTemplate,
         {"transmitter failure",
          "overtemperature",
          "undervoltage",
          "blocked motor",
          "number of poles",
          "gearbox ratio 1:",
          "Save",
          "Motor Speed",
          "Prop. Speed",
          "Max Values since Reset/Temperature",
          "Max Values since Reset/Current",
          "All Flights/Temperature",
          "All Flights/Current",
          "Flight A/Prop-Speed",
          "Flight B/at",
          "Flight C/A",
          "Flight A/Max. Temp.",
          "Flight C/Max. Current",
          "Read",
          "Reset",
          "Write"}},
    };
    for (const auto& [get, names] : cases) {
        for (const auto& name : names) {
            // Expects rather than asserts, so one run reports all the missing names and not just
            // the first.
            EXPECT_NE(byName(get(), name), nullptr) << get().title << ": " << name;
        }
    }
}

} // namespace
} // namespace korvald
