#pragma once
// The windows of the core drawn by the page (web/ui/render.js) while the core runs synchronously
// in a worker. The worker keeps a mirror of every open window's controls, so the core's getters
// answer at once from what it has seen; what the core sets goes to the page in batches, and what
// the person does comes back through the event ring (web/page/ring.js), read only where the core
// waits for the person.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/platform.h"
#include "ui/control_mirror.h"

namespace korvald::web {

// What the person did, as the page stamps it.
struct PageEvent {
    Win win = kNoWindow;
    int id = kNoId;
    std::string kind; // click, text, select, command
    bool byKey = false;
    double atMs = 0; // the page's clock (web/page/ring.js now())
    std::uint32_t seq = 0;
    std::string value;
};

// "win\tid\tkind\tbyKey\tatMs\tseq\tvalue" as the ring carries an event; false for anything else.
bool parsePageEvent(const std::string& line, PageEvent& event);

class WebDialogs : public DialogServices, public BusyListener {
  public:
    // ---- DialogServices ----
    int runModal(const WindowTemplate& t, Win owner, WindowLogic& logic) override;
    void endWindow(Win w, int result) override;
    void setText(Win w, int id, const std::string& text) override;
    std::string text(Win w, int id) override;
    void setEnabled(Win w, int id, bool enabled) override;
    bool isEnabled(Win w, int id) override;
    void setChecked(Win w, int id, bool checked) override;
    bool isChecked(Win w, int id) override;
    void setVisible(Win w, int id, bool visible) override;
    void addListEntry(Win w, int id, const std::string& entry) override;
    void setListSelection(Win w, int id, int index) override;
    int listSelection(Win w, int id) override;
    void setStatusTip(Win w, int id, const std::string& tip) override;
    void setMenuItemNote(Win w, int id, const std::string& note) override;
    int messageBox(Win owner, const std::string& text, const std::string& title,
                   MessageButtons buttons) override;
    int messageBoxWithDetail(Win owner, const std::string& text, const std::string& detail,
                             const std::string& title, MessageButtons buttons) override;
    void beep() override;
    void repaint(Win w) override;
    bool chooseOpenFile(Win owner, const std::string& title, const std::string& filter,
                        std::string& path) override;
    bool chooseSaveFile(Win owner, const std::string& title, const std::string& filter,
                        const std::string& ending, std::string& path) override;
    void shellOpen(const std::string& file) override;
    void focusField(Win w, int id) override;
    bool commandFromKey(Win w) override;

    // ---- BusyListener ----
    void stillBusy() override;
    void progressEnded() override;

    // Applies one event of the person's to the mirror and runs the window's handler, as the
    // desktop's dialog manager would; events for a window that is not the topmost are dropped.
    void apply(const PageEvent& e);

    // What the page is told (a test may look instead of the page).
    static constexpr double kServeEveryMs = 20;
    static constexpr double kProgressAfterMs = 1000;
    static constexpr double kBusyLongerThanMs = 100;
    static constexpr int kMaxNestedCommands = 64;

  private:
    using Control = MirroredControl;
    struct Window {
        Win id = kNoWindow;
        Win owner = kNoWindow;
        WindowLogic* logic = nullptr;
        std::vector<Control> controls;
        bool ended = false;
        int result = 0;
        int depth = 0;
        bool fromKey = false;
    };
    class PersonsTurn;

    Window* window(Win w);
    Control* control(Win w, int id);
    Win topmost() const;
    void dispatch(Win w, int id, bool byKey);
    void op(Win w, int id, const char* name, const std::string& jsonValue);
    void flush();
    void showProgress();
    void hideProgress();
    void discardInputMadeDuringAction();
    // The next event of the person's, waiting for it; events read early wait in pending_.
    PageEvent nextEvent();
    void drainRing();
    void exportSaved();

    std::vector<Window> windows_; // open windows, owner first
    Win nextId_ = 1;
    std::string batch_;
    std::uint32_t seenSeq_ = 0; // the last event of the person's that the mirror holds
    bool inAction_ = false;
    double actionStart_ = 0;
    double lastServed_ = 0;
    std::uint32_t progressSerial_ = 0;
    double progressStart_ = 0;
    bool progressShown_ = false;
    std::deque<PageEvent> pending_;
    std::vector<std::string> exports_; // save targets to hand to the page once written
};

} // namespace korvald::web
