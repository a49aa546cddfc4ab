#pragma once
// The main window: start-up from "blsetup.cfg", the menu and port choice, help, about, the common
// failure exit, and the routes to the actions of the settings, update, governor and log windows.
#include "controller/cell_map.h"
#include "platform/dialogs.h"

namespace korvald {

// The actions behind the main window's commands, given by the program entry; an action that
// is not given leaves its command without a handler (ignored, as the window ignores any
// identifier it has no handler for).
struct MainWindowRoutes {
    void (*readBlock)(Win main, SettingsBlock source) = nullptr;  // "Read", memories 1 and 2
    void (*writeBlock)(Win main, SettingsBlock target) = nullptr; // "Write", memories 1 and 2
    void (*settingsControl)(Win main, int id) = nullptr;          // clicks and text changes
    void (*firmwareUpdate)(Win main) = nullptr;                   // "Open Update File"
    void (*saveSettings)(Win main) = nullptr;                     // "Save Settings..."
    void (*loadSettings)(Win main) = nullptr;                     // "Load Settings..."
    void (*lockFunctions)(Win main) = nullptr;                    // runs the window modally
    void (*signalTolerance)(Win main) = nullptr;
    void (*logFile)(Win main) = nullptr;
    void (*rpmControl)(Win main) = nullptr;
};

// Runs the main window modally until it ends.
int runMainWindow(const MainWindowRoutes& routes);

// The about box's text.
std::string aboutText();

} // namespace korvald
