/*
 * Runs small scripts through the script runner and compares the exit status, the transcript and
 * the messages with what each script should give. The scripts drive a tiny program defined here, a
 * main window and a modal child, through headless dialogs and mostly against a simulated
 * controller. A run first splits the whole text, then starts the program at the line `start`; the
 * lines after it act on whichever window is topmost, from inside that window's modal loop. The
 * fixture shares one runner and two output streams within a test, so text piles up over several
 * runs unless a test clears it. A failed expectation and a faulty script end with different
 * statuses, and most messages name the script line.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless/headless_dialogs.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "script/script_runner.h"
#include "sim/sim_world.h"
#include "ui/link_report.h"
#include "ui/status_line.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// ---- splitting lines ----

struct SplitCase {
    // texts and quoted run in parallel, one entry for each token that the line should give.
    const char* line;
    std::vector<std::string> texts;
    std::vector<bool> quoted;
};

TEST(ScriptLine, SplitsArgumentsQuotesAndComments) {
    // A # opens a comment just where a token could begin: "a#b" stays one word, and a # inside
    // quotes is text. Quotes may hold blanks, nothing at all, and the escapes for a quote, a
    // backslash and a line break. The last case shows why the quoted flag exists, as both tokens
    // have the same text.
    const SplitCase cases[] = {
        {"", {}, {}},
        {"   # only a comment", {}, {}},
        {"click Read", {"click", "Read"}, {false, false}},
        {"\tclick  \"full speed\"  ", {"click", "full speed"}, {false, true}},
        {"type status \"  PORT ?\"", {"type", "status", "  PORT ?"}, {false, false, true}},
        {R"(x "a \"b\" \\ c\nd")", {"x", "a \"b\" \\ c\nd"}, {false, true}},
        {"x \"\"", {"x", ""}, {false, true}},
        {"x \"#no comment\" # comment", {"x", "#no comment"}, {false, true}},
        {"file a#b \"t\"", {"file", "a#b", "t"}, {false, false, true}},
        {"select timing \"15,0°\"", {"select", "timing", "15,0°"}, {false, false, true}},
        {"x \"cancel\" cancel", {"x", "cancel", "cancel"}, {false, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<ScriptToken> tokens;
        std::string error;
        ASSERT_TRUE(splitScriptLine(c.line, tokens, error)) << c.line << ": " << error;
        // Stops here when the count is wrong, since the loop below indexes the expected lists by
        // token.
        ASSERT_EQ(tokens.size(), c.texts.size()) << c.line;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].text, c.texts[i]) << c.line;
            EXPECT_EQ(tokens[i].quoted, c.quoted[i]) << c.line;
        }
    }
}

TEST(ScriptLine, RejectsMalformedQuoting) {
    // The second text is looked for anywhere in the error, so the wording around it may change. A
    // backslash as the last character leaves the quote open, as there is nothing behind it to
    // close the text.
    const std::pair<const char*, const char*> cases[] = {
        {"x \"open", "missing closing quote"},
        {"x \"ends in backslash\\", "missing closing quote"},
        {"x \"tab\\t\"", "unknown escape \\t"},
        {"x \"a\"b", "a blank must follow the closing quote"},
        {"x a\"b\"", "a quote inside a word"},
    };
    for (const auto& [line, message] : cases) {
        std::vector<ScriptToken> tokens;
        std::string error;
        EXPECT_FALSE(splitScriptLine(line, tokens, error)) << line;
        EXPECT_NE(error.find(message), std::string::npos) << line << ": " << error;
    }
}

// ---- a tiny program to drive ----

constexpr int kOpen = 10, kLoud = 11, kLeft = 12, kRight = 13, kName = 14, kCount = 15,
              kColour = 16, kStore = 17, kAsk = 18, kOff = 19, kSave = 30, kGone = 31, kPut = 32;
// Ids of the child window's controls, apart from the main window's so that a command can't be
// taken for one of the other window.
constexpr int kAnswerField = 40, kChildOk = 41;

// Leaves the control's name unset, so scripts address it by its label.
ControlSpec def(int id, ControlKind kind, const std::string& label, bool enabled = true) {
    ControlSpec s;
    s.id = id;
    s.kind = kind;
    s.label = label;
    s.enabled = enabled;
    return s;
}

WindowTemplate childTemplate() {
    WindowTemplate t;
    t.title = "Child";
    t.controls = {def(kAnswerField, ControlKind::Edit, "answer"),
                  def(kChildOk, ControlKind::DefaultButton, "OK")};
    return t;
}

// Ends with 7 for OK and 2 for command 2, so the number in the status text tells which way the
// child was left.
struct ChildLogic : WindowLogic {
    void onCommand(Win w, int id) override {
        if (id == kChildOk) {
            // The text is taken while the window is still open; after endWindow the field may no
            // longer be there to ask.
            answer = dialogs().text(w, kAnswerField);
            dialogs().endWindow(w, 7);
        } else if (id == 2) {
            dialogs().endWindow(w, 2);
        }
    }
    // Outlives the child window, because the logic object belongs to TinyLogic; the main window
    // reads it after runModal has returned.
    std::string answer;
};

// Holds a control for each thing a script can stumble over: a frame without an id, a disabled
// button, two buttons with the same label, a digits field and a greyed menu item.
WindowTemplate tinyTemplate() {
    WindowTemplate t;
    t.title = "Tiny";
    // This field has no label, so it gets a name by which scripts can address it, as in `expect
    // text status`.
    ControlSpec status = def(kStatusFieldId, ControlKind::Edit, "");
    status.name = "status";
    t.controls = {
        def(kNoId, ControlKind::GroupFrame, "Group"),
        def(kOpen, ControlKind::Button, "Open"),
        def(kLoud, ControlKind::TickBox, "loud"),
        def(kLeft, ControlKind::OptionButton, "left"),
        def(kRight, ControlKind::OptionButton, "right"),
        def(kName, ControlKind::Edit, "name"),
        def(kCount, ControlKind::DigitsEdit, "count"),
        def(kColour, ControlKind::DropList, "colour"),
        def(kStore, ControlKind::Button, "Store"),
        def(kAsk, ControlKind::Button, "Ask"),
        def(kPut, ControlKind::Button, "Put"),
        def(kOff, ControlKind::Button, "Off", false),
        def(20, ControlKind::Button, "twin"),
        def(21, ControlKind::Button, "twin"),
        status,
    };
    MenuSpec file;
    file.title = "File";
    // The last value tells whether the item is enabled; Gone is greyed and a script that picks it
    // must fail.
    file.items = {{kSave, "Save", true}, {kGone, "Gone", false}};
    t.menu = {file};
    return t;
}

struct TinyLogic : WindowLogic {
    void onInit(Win w) override {
        // Added as red, green, blue, but the list holds them sorted, so the scripts expect blue,
        // green, red and index 2 is red.
        for (const char* c : {"red", "green", "blue"}) {
            dialogs().addListEntry(w, kColour, c);
        }
    }
    void onCommand(Win w, int id) override {
        switch (id) {
        case kOpen: {
            // Blocks until the child ends. Meanwhile the script goes on inside this call, and its
            // next lines act on the child. The status text can therefore appear no earlier than
            // the child's closing.
            int result = dialogs().runModal(childTemplate(), w, child);
            dialogs().setText(w, kStatusFieldId,
                              "child " + std::to_string(result) + ": " + child.answer);
            break;
        }
        case kLeft:
        case kRight:
            // The program itself keeps the pair exclusive: both buttons are set on each click, and
            // the comparison is true for the clicked one alone.
            dialogs().setChecked(w, kLeft, id == kLeft);
            dialogs().setChecked(w, kRight, id == kRight);
            break;
        case kName:
            // Counts change notices, so a test can tell whether typing the same text again sends
            // another.
            ++nameChanges;
            break;
        case kStore:
            // Fills in the port directly, as this window has no control for choosing one.
            adapterPort().name = adapterPort().deviceName = "COM2";
            adapterPort().isSerial = true;
            // The chain stops at the first failure: cell 10 is not written if cell 9 fails, and
            // the beep needs all three steps to succeed. That makes the beep a sign of a complete
            // store.
            if (setupModeReady() && writeSetupCell(9, 0x0E) == 0 && writeSetupCell(10, 0x20) == 0) {
                dialogs().beep();
            }
            break;
        // Shows a message box and then a file dialog, whatever the box answered, and puts both
        // results in the status field, for example "2 x.upd" for Cancel and a chosen file.
        case kAsk: {
            int answer = dialogs().messageBox(w, "Sure?", "Question", MessageButtons::OkCancel);
            std::string path;
            bool chosen = dialogs().chooseOpenFile(kNoWindow, "Open a File", "*.upd", path);
            chosenPath = chosen ? path : "cancel";
            // Recorded inside the command, while the run is still on, because the open dialog may
            // have changed the working folder and the run puts the old one back at its end.
            cwdAfterChoice = fs::current_path();
            dialogs().setText(w, kStatusFieldId,
                              std::to_string(answer) + " " +
                                  (chosen ? fs::path(path).filename().string() : "cancel"));
            break;
        }
        // The counterpart of Ask for the save dialog. It shows the file name with any ending the
        // dialog added, and notes the working folder to show that saving doesn't move it.
        case kPut: {
            std::string path;
            bool chosen =
                dialogs().chooseSaveFile(w, "Save Settings", "*.ksettings", ".ksettings", path);
            cwdAfterSave = fs::current_path();
            dialogs().setText(w, kStatusFieldId,
                              "put " + (chosen ? fs::path(path).filename().string() : "cancel"));
            break;
        }
        case kSave:
            // The trailing blanks are deliberate: `expect status` passes over them, while `expect
            // text` compares exactly and fails.
            dialogs().setText(w, kStatusFieldId, "saved   ");
            break;
        // Both `close` and `command 2` lead here, which is why the transcript gives result=1 for
        // this window.
        case 2:
            dialogs().endWindow(w, 1);
            break;
        default:
            break;
        }
    }
    // The logic object is not rebuilt between runs in a test, so these fields keep the values of
    // the last command that set them.
    ChildLogic child;
    int nameChanges = 0;
    std::string chosenPath;
    fs::path cwdAfterChoice;
    fs::path cwdAfterSave;
};

class ScriptRun : public ::testing::Test {
  protected:
    void SetUp() override {
        runner.program = [this] {
            // Noted as soon as the program starts, so that a test can still name the start
            // directory after the run has left and perhaps deleted it.
            startedIn = fs::current_path();
            return dialogs().runModal(tinyTemplate(), kNoWindow, logic);
        };
        // The program keeps state outside its window, such as the port that Store fills in; this
        // hook lets the runner reset the session.
        runner.resetProgram = [] { resetSession(); };
    }

    // "t.script" is the name that messages put before the line number. The empty last argument is
    // the script's own folder, which matters for lines that copy or compare a file beside it.
    int run(const std::string& text) { return runner.run(text, "t.script", ""); }

    // The transcript lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(transcript.str());
        for (std::string l; std::getline(in, l);) {
            out.push_back(l);
        }
        return out;
    }
    // Compares whole lines, so a line that merely contains the text does not count.
    bool printed(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // The runner is built from the world, the dialogs and the two streams, so these have to be
    // declared before it; members are made in the order of declaration and destroyed in reverse.
    sim::SimWorld world;
    HeadlessDialogs dlg;
    std::ostringstream transcript;
    std::ostringstream messages;
    ScriptRunner runner{world, dlg, transcript, messages};
    TinyLogic logic;
    fs::path startedIn;
};

struct StatusCase {
    const char* script;
    int status;
    const char* message; // what the message must hold, with its script line
};

TEST_F(ScriptRun, ExitStatusAndMessageNameTheLine) {
    const StatusCase cases[] = {
        {"start\nexpect text name \"\"\nclose\n", kScriptOk, ""},
        {"start\nclose\nexpect window none\nexpect no-box\n", kScriptOk, ""},
        {"start\n\n# note\nexpect text name \"x\"\n", kScriptExpectFailed,
         "t.script:4: \"name\": expected text \"x\", found \"\""},
        {"start\nexpect checked loud yes\n", kScriptExpectFailed,
         "t.script:2: \"loud\": expected checked yes, found no"},
        {"start\nmenu Save\nexpect status \"saved\"\nexpect text status \"saved\"\n",
         kScriptExpectFailed,
         "t.script:4: \"status\": expected text \"saved\", found \"saved   \""},
        {"start\nexpect box \"Error\" \"x\"\n", kScriptExpectFailed,
         "t.script:2: expected box title=\"Error\" text=\"x\", found no box"},
        {"expect shell-open \"x\"\n", kScriptExpectFailed,
         "t.script:1: expected shell open \"x\", found none"},
        {"start\nbogus\n", kScriptError, "t.script:2: script error: unknown command \"bogus\""},
        {"start\nclick Off\n", kScriptError, "t.script:2: script error: \"Off\" is disabled"},
        {"start\nclick nope\n", kScriptError, "t.script:2: script error: no control \"nope\""},
        {"start\nclick LOUD\n", kScriptError, "did you mean \"loud\"?"},
        {"start\nclick twin\n", kScriptError, "\"twin\" stands for 2 controls"},
        {"start\nclick Group\n", kScriptError, "no control \"Group\""},
        {"start\nclick Save\n", kScriptError, "\"Save\" is a menu item"},
        {"start\nmenu Gone\n", kScriptError,
         "t.script:2: script error: menu item \"Gone\" is greyed"},
        {"start\nmenu loud\n", kScriptError, "no menu item \"loud\""},
        {"start\nclick Open\nmenu Save\n", kScriptError, "window \"Child\" has no menu"},
        {"start\ntype count \"12a\"\n", kScriptError, "takes digits only"},
        {"start\ntype loud \"x\"\n", kScriptError, "\"loud\" is a tick box, not a text field"},
        {"start\nselect colour pink\n", kScriptError,
         "list \"colour\" has no entry \"pink\"; it holds \"blue\",\"green\",\"red\""},
        {"start\nexpect checked name yes\n", kScriptError, "cannot be checked"},
        {"start\nclose\nclick Open\n", kScriptError,
         "t.script:3: script error: 'click' needs a window, but none is open (the program has "
         "ended)"},
        {"click Open\n", kScriptError, "(no 'start' yet)"},
        {"start\nfile x \"y\"\n", kScriptError, "'file' sets up the world before 'start'"},
        {"start\nclick full speed\n", kScriptError, "unexpected argument \"speed\""},
        {"expect cell 256 1\n", kScriptError, "t.script:1: script error: cell 256 is out of range"},
        {"sim cell 0x1G 1\n", kScriptError, "must be a number"},
        {"sim preset odd\n", kScriptError, "preset must be default or blank or type2"},
        {"sim on COM9\n", kScriptError, "port must be COM1"},
        {"file /etc/x \"y\"\n", kScriptError, "must be relative to the start directory"},
        {"file ../x \"y\"\n", kScriptError,
         "t.script:1: script error: the file name \"../x\" leaves the start directory"},
        {"file a/../../x \"y\"\n", kScriptError, "\"a/../../x\" leaves the start directory"},
        {"file .. \"y\"\n", kScriptError, "\"..\" leaves the start directory"},
        {"file a/.. \"y\"\n", kScriptError, "\"a/..\" names a folder, not a file"},
        {"file a/ \"y\"\n", kScriptError, "\"a/\" names a folder, not a file"},
        {"file ./a/../b \"y\"\nexpect file b \"y\"\n", kScriptOk, ""},
        {"expect file ../x \"y\"\n", kScriptError, "\"../x\" leaves the start directory"},
        {"expect no-file ../../etc/passwd\n", kScriptError, "leaves the start directory"},
        // A script without a command runs nothing and says so.
        {"", kScriptError, "t.script: script error: the script holds no command"},
        {"# only a note\n\n   \n", kScriptError, "the script holds no command"},
        {"file x hex \"3\"\n", kScriptError, "hex byte pairs"},
        {"start\nclose\nstart\nclose\n\"click\" x\n", kScriptError,
         "t.script:5: script error: a line starts with a command"},
        {"key enter\n", kScriptError, "key must be escape"},
        // Keyword choices name every keyword, in order; a quoted argument is never a keyword.
        {"sim \"on\" COM2\n", kScriptError,
         "sim setting must be on or preset or cell or cells or adapter or controller or fault or "
         "drop-after, not \"on\""},
        {"expect bogus\n", kScriptError,
         "expectation must be box or no-box or text or enabled or checked or visible or selected "
         "or entries or status or window or cell or writes or beeps or file or no-file or flash "
         "or shell-open, not \"bogus\""},
        {"sim adapter gone\n", kScriptError,
         "adapter state must be present or absent or dsr-stuck"},
        {"sim controller odd\n", kScriptError, "controller must be present or absent or echo"},
        {"sim fault all\n", kScriptError, "fault must be cell or page-byte or page-write or none"},
        {"answer yes\n", kScriptError, "answer must be ok or cancel"},
        {"parallel \"driver\"\n", kScriptError, "parallel access must be driver or none"},
        {"expect box \"T\" \"X\" buttons yes\n", kScriptError, "buttons must be ok or ok-cancel"},
        {"sim cells 255 1 2\n", kScriptError, "the values run past cell 255"},
    };
    // Every case gets its own world, dialogs and runner, so windows, queued answers or cell values
    // of one script can't reach the next.
    for (const auto& c : cases) {
        sim::SimWorld w;
        HeadlessDialogs d;
        std::ostringstream out, err;
        ScriptRunner r(w, d, out, err);
        TinyLogic tiny;
        r.program = [&tiny] { return dialogs().runModal(tinyTemplate(), kNoWindow, tiny); };
        EXPECT_EQ(r.run(c.script, "t.script", ""), c.status) << c.script << err.str();
        // A case without a message expects silence, not just a good status.
        if (*c.message == '\0') {
            EXPECT_EQ(err.str(), "") << c.script;
        } else {
            // Searches for a part of the message, so a case may give the whole line with its
            // number or just the words that matter.
            EXPECT_NE(err.str().find(c.message), std::string::npos)
                << c.script << "\ngave: " << err.str();
        }
    }
}

TEST_F(ScriptRun, MalformedLineStopsBeforeAnythingRuns) {
    // The fault is on the last line, but the text is split as a whole before anything is carried
    // out. Not even `start` takes effect, so no window shows up in the transcript.
    EXPECT_EQ(run("start\nclick Open\nclick \"Open\n"), kScriptError);
    EXPECT_EQ(transcript.str(), "");
    EXPECT_EQ(messages.str(), "t.script:3: script error: missing closing quote\n");
}

TEST_F(ScriptRun, ModalWindowTakesTheNextLinesUntilItEnds) {
    // The lines from `expect window "Child"` to `click OK` are carried out while the main window
    // is still inside its Open command. OK ends the child with 7, runModal returns, and the status
    // text is then built from 7 and the typed answer.
    ASSERT_EQ(run("start\n"
                  "click Open\n"
                  "expect window \"Child\"\n"
                  "type answer \"forty two\"\n"
                  "click OK\n"
                  "expect window \"Tiny\"\n"
                  "expect status \"child 7: forty two\"\n"
                  "close\n"
                  "expect window none\n"),
              kScriptOk)
        << messages.str();
    // The status line comes after the child's closing line, because the main window sets its text
    // once runModal has returned.
    EXPECT_EQ(transcript.str(), "window open \"Tiny\"\n"
                                "window open \"Child\"\n"
                                "window close \"Child\" result=7\n"
                                "status window=\"Tiny\" text=\"child 7: forty two\"\n"
                                "window close \"Tiny\" result=1\n");
}

// The failure occurs two windows deep. Both modal loops must return, or the run would never end,
// and the transcript shows no closing line for either window because the program didn't close
// them.
TEST_F(ScriptRun, FailureInsideAModalWindowUnwindsEveryWindow) {
    EXPECT_EQ(run("start\nclick Open\nexpect text answer \"x\"\n"), kScriptExpectFailed);
    EXPECT_EQ(dlg.topmost(), kNoWindow);
    EXPECT_EQ(transcript.str(), "window open \"Tiny\"\nwindow open \"Child\"\n");
    EXPECT_EQ(messages.str(), "t.script:3: \"answer\": expected text \"x\", found \"\"\n");
}

// Calls the headless host directly, without a script, to check that it refuses by itself what a
// person could not do at the window.
TEST(HeadlessHost, RefusesWhatAPersonCouldNotDo) {
    HeadlessDialogs host;
    // platform() is shared by the whole test program, so the old state is copied first and put
    // back at the end.
    Platform saved = platform();
    platform().dialogs = &host;
    TinyLogic logic;
    // Takes the place of the user: runModal hands it the open window, and it must end that window
    // itself for the call to return.
    host.modalLoop = [&](Win w) {
        EXPECT_FALSE(host.type(w, kCount, "12a"));
        EXPECT_TRUE(host.type(w, kCount, "12"));
        // The list has three entries, so 0 to 2 are valid; 3 and -1 are the nearest values
        // outside.
        EXPECT_FALSE(host.select(w, kColour, 3));
        EXPECT_FALSE(host.select(w, kColour, -1));
        EXPECT_TRUE(host.select(w, kColour, 2));
        EXPECT_EQ(host.text(w, kColour), "red");
        EXPECT_FALSE(host.click(w, kOff));
        host.endWindow(w, 5);
    };
    EXPECT_EQ(host.runModal(tinyTemplate(), kNoWindow, logic), 5);
    // Must run before the host goes out of scope, or the shared platform would keep a pointer to a
    // destroyed object.
    platform() = saved;
}

// Running out of lines with windows still open is a normal end with a good status; the child is
// taken down without a result, so its closing line is absent.
TEST_F(ScriptRun, ScriptMayEndWithWindowsOpen) {
    EXPECT_EQ(run("start\nclick Open\ntype answer \"x\"\n"), kScriptOk) << messages.str();
    EXPECT_FALSE(printed("window close \"Child\" result=7"));
    EXPECT_EQ(messages.str(), "");
}

TEST_F(ScriptRun, ActsOnControlsAsAPersonWould) {
    // `expect checked` accepts a menu item such as Save, though `click` refuses one. The list
    // starts with nothing selected, and its selection is also its text. `command 2` sends the id
    // directly and ends the window as `close` does.
    ASSERT_EQ(run("start\n"
                  "click loud\n"
                  "expect checked loud yes\n"
                  "click right\n"
                  "expect checked right yes\n"
                  "expect checked left no\n"
                  "expect selected colour none\n"
                  "expect entries colour \"blue\" \"green\" \"red\"\n"
                  "select colour \"green\"\n"
                  "expect selected colour \"green\"\n"
                  "expect text colour \"green\"\n"
                  "type name \"a b\"\n"
                  "type name \"a b\"\n"
                  "type count \"12\"\n"
                  "expect text count \"12\"\n"
                  "expect enabled Off no\n"
                  "expect checked Save no\n"
                  "show loud\n"
                  "show colour\n"
                  "command 2\n"),
              kScriptOk)
        << messages.str();
    EXPECT_EQ(logic.nameChanges, 1); // the same text again is no change
    EXPECT_TRUE(printed("show \"loud\" text=\"loud\" enabled=yes checked=yes"));
    EXPECT_TRUE(printed("show \"colour\" text=\"green\" enabled=yes "
                        "entries=\"blue\",\"green\",\"red\""));
    EXPECT_TRUE(printed("window close \"Tiny\" result=1"));
}

TEST_F(ScriptRun, SimulatedControllerEventsAndWrites) {
    // The first Store succeeds, and `mark` then sets the record of writes and beeps back, so the
    // bare `expect writes` means none. Cell 10 is cleared again before the fault is set, otherwise
    // it would still hold 32 and the failed write would not show. The second Store tries both
    // cells, but cell 10 stays 0, and an error box replaces the beep.
    ASSERT_EQ(run("sim cell 10 0\n"
                  "start\n"
                  "click Store\n"
                  "expect writes 9 10\n"
                  "expect cell 9 0x0E\n"
                  "expect cell 10 32\n"
                  "expect beeps 1\n"
                  "mark\n"
                  "expect writes\n"
                  "expect beeps 0\n"
                  "sim cell 10 0\n"
                  "sim fault cell 10\n"
                  "click Store\n"
                  "expect writes 9 10\n"
                  "expect cell 10 0\n"
                  "expect box \"Error!\" \"writing error!\" owner none buttons ok\n"
                  "expect no-box\n"
                  "expect beeps 0\n"),
              kScriptOk)
        << messages.str() << transcript.str();
    EXPECT_TRUE(printed("sim restart"));
    EXPECT_TRUE(printed("sim write cell=9 value=0x0E echo=ok"));
    // The write is logged although it failed; the wrong echo is what sets it apart from a good
    // one.
    EXPECT_TRUE(printed("sim write cell=10 value=0x20 echo=wrong"));
}

// Driving a real port, the lines that set up or look into the simulated controller are refused
// before anything runs; the rest runs on the ports the runner was given.
TEST(ScriptRunWithoutSimulation, SimulatedControllerLinesAreScriptErrors) {
    // Each pair is a script line and the words that the refusal must quote.
    const char* refused[][2] = {
        {"sim cell 10 0", "\"sim cell\""},
        {"sim cells 1 2 3", "\"sim cells\""},
        {"sim on COM1", "\"sim on\""},
        {"sim adapter absent", "\"sim adapter\""},
        {"sim fault none", "\"sim fault\""},
        {"sim preset blank", "\"sim preset\""},
        {"parallel driver", "\"parallel\""},
        {"expect cell 9 1", "\"expect cell\""},
        {"expect writes 9", "\"expect writes\""},
        {"expect flash 0 hex FF", "\"expect flash\""},
    };
    for (const auto& c : refused) {
        HeadlessDialogs dlg;
        std::ostringstream transcript, messages;
        // Built without a world, which is how the runner knows that it has no simulated
        // controller.
        ScriptRunner runner(dlg, transcript, messages);
        int starts = 0;
        runner.program = [&starts] { return ++starts; };
        EXPECT_EQ(runner.run(std::string("start\n") + c[0] + "\n", "t.script", ""), kScriptError)
            << c[0];
        EXPECT_EQ(starts, 0) << c[0];
        EXPECT_NE(messages.str().find(std::string("t.script:2: script error: ") + c[1] +
                                      " needs the simulated controller"),
                  std::string::npos)
            << messages.str();
    }
    HeadlessDialogs dlg;
    std::ostringstream transcript, messages;
    ScriptRunner runner(dlg, transcript, messages);
    sim::SimWorld ports; // stands in for the real ports the runner is handed
    SerialLines* installed = nullptr;
    runner.installPorts = [&ports] { platform().serial = &ports.serial(); };
    // Notes which serial lines are in place while the program runs and returns at once without
    // opening a window.
    runner.program = [&installed] {
        installed = platform().serial;
        return 0;
    };
    EXPECT_EQ(runner.run("start\nexpect window none\n", "t.script", ""), kScriptOk)
        << messages.str();
    EXPECT_EQ(installed, &ports.serial());
    // The installed port is taken out again after the run; the platform must not keep pointing at
    // an object of a finished run.
    EXPECT_EQ(platform().serial, nullptr);
}

TEST_F(ScriptRun, FailedWritesExpectationShowsWhatWasWritten) {
    // The list must match all the writes: naming cell 9 is not enough when cell 10 was written
    // too. The message gives each cell with its value in the order written.
    EXPECT_EQ(run("start\nclick Store\nexpect writes 9\n"), kScriptExpectFailed);
    EXPECT_NE(messages.str().find("t.script:3: expected writes to 9, found 9=0x0E 10=0x20"),
              std::string::npos)
        << messages.str();
}

TEST_F(ScriptRun, QueuedAnswersAndFileChoices) {
    // Queued answers are used up once. The first Ask takes both, giving 2 for Cancel and the
    // chosen file. The second finds nothing queued, so the box answers OK, which is 1, and the
    // file dialog is cancelled. The two box expectations then match one box each, and owner and
    // buttons may be left out.
    ASSERT_EQ(run("file sub/x.upd \"u\"\n"
                  "start\n"
                  "answer cancel\n"
                  "choose-file sub/x.upd\n"
                  "click Ask\n"
                  "expect status \"2 x.upd\"\n"
                  "click Ask\n"
                  "expect status \"1 cancel\"\n"
                  "expect box \"Question\" \"Sure?\" owner \"Tiny\" buttons ok-cancel\n"
                  "expect box \"Question\" \"Sure?\"\n"),
              kScriptOk)
        << messages.str();
    EXPECT_TRUE(printed("box title=\"Question\" text=\"Sure?\" owner=\"Tiny\" "
                        "buttons=ok-cancel answer=cancel"));
    EXPECT_TRUE(printed("file-dialog title=\"Open a File\" filter=\"*.upd\" -> cancel"));
    // The dialog hands back a full path and, like the system's, enters the file's folder.
    fs::path chosen = startedIn / "sub" / "x.upd";
    EXPECT_TRUE(printed("file-dialog title=\"Open a File\" filter=\"*.upd\" -> " +
                        quoteText(chosen.string())));
    // The field was last set by the second Ask. Its dialog was cancelled, so the folder is still
    // the one that the first choice entered.
    EXPECT_EQ(logic.cwdAfterChoice, startedIn / "sub");
}

// `choose-file` answers the next open or save dialog, whichever comes first. The save dialog adds
// its ending to a name without one and, unlike the open dialog, stays out of the folder.
TEST_F(ScriptRun, SaveDialogTakesTheQueuedChoiceWithItsEnding) {
    // The first three clicks on Put use the queued choices in order, and the fourth finds none and
    // counts as cancelled. The ending is added to "out" and "c", while "b.txt" keeps its own.
    // Later one choice goes to the open dialog and the next to the save dialog, out of the same
    // queue.
    ASSERT_EQ(run("start\n"
                  "choose-file out\n"
                  "choose-file sub/b.txt\n"
                  "choose-file cancel\n"
                  "click Put\n"
                  "expect status \"put out.ksettings\"\n"
                  "click Put\n"
                  "expect status \"put b.txt\"\n"
                  "click Put\n"
                  "expect status \"put cancel\"\n"
                  "click Put\n"
                  "expect status \"put cancel\"\n"
                  "choose-file a.upd\n"
                  "choose-file c\n"
                  "click Ask\n"
                  "expect status \"1 a.upd\"\n"
                  "click Put\n"
                  "expect status \"put c.ksettings\"\n"),
              kScriptOk)
        << messages.str();
    const std::string dialog = "save-dialog title=\"Save Settings\" filter=\"*.ksettings\" -> ";
    EXPECT_TRUE(printed(dialog + quoteText((startedIn / "out.ksettings").string())));
    EXPECT_TRUE(printed(dialog + quoteText((startedIn / "sub" / "b.txt").string())));
    EXPECT_TRUE(printed(dialog + "cancel"));
    EXPECT_TRUE(printed("file-dialog title=\"Open a File\" filter=\"*.upd\" -> " +
                        quoteText((startedIn / "a.upd").string())));
    // Put overwrites this on each click, so it is the folder after the last save.
    EXPECT_EQ(logic.cwdAfterSave, startedIn);
}

struct EndingCase {
    const char* typed;
    const char* returned;
};

TEST(SaveDialog, AddsTheEndingOnlyToANameWithoutADot) {
    // Just the last part of the path is searched for a dot, so "/a.d/b" still gets the ending. A
    // dot at the start or end of the name counts as well, which leaves ".b" and "b." alone. With
    // no file name, as in "/a/" or an empty text, nothing is added.
    const EndingCase cases[] = {
        {"/a/b", "/a/b.ksettings"},
        {"b", "b.ksettings"},
        {"/a.d/b", "/a.d/b.ksettings"},
        {"/a/b.ksettings", "/a/b.ksettings"},
        {"/a/b.txt", "/a/b.txt"},
        {"/a/.b", "/a/.b"},
        {"/a/b.", "/a/b."},
        {"/a/", "/a/"},
        {"", ""},
    };
    for (const EndingCase& c : cases) {
        EXPECT_EQ(withDefaultEnding(c.typed, ".ksettings"), c.returned) << c.typed;
        // Without a default ending every name comes back unchanged, whatever dots it has.
        EXPECT_EQ(withDefaultEnding(c.typed, ""), c.typed) << c.typed;
    }
}

TEST_F(ScriptRun, TemporaryStartDirectoryIsTheWorkingDirectoryAndGoesAway) {
    fs::path before = fs::current_path();
    // A `file` line also makes the folder in its path. Hex pairs may be in either case. In the
    // text form the escape becomes the single byte 0A, and the degree sign is stored as its two
    // UTF-8 bytes, C2 B0.
    ASSERT_EQ(run("file cfg/a.bin hex \"00 ff 41\"\n"
                  "file note.txt \"two\\nlines °\"\n"
                  "start\n"
                  "expect file cfg/a.bin hex \"00 FF 41\"\n"
                  "expect file note.txt hex \"74 77 6F 0A 6C 69 6E 65 73 20 C2 B0\"\n"
                  "expect no-file blsetup.cfg\n"),
              kScriptOk)
        << messages.str();
    EXPECT_NE(startedIn, before);
    // The program ran in this directory, so it did exist; the run has deleted it together with the
    // files that the script made.
    EXPECT_FALSE(fs::exists(startedIn));
    EXPECT_EQ(fs::current_path(), before);
}

// For files that must be there before a run or still be there after it, which the runner's own
// temporary directory can't offer. Whatever a test puts inside goes with the object.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "korvald-runner-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Only a regular file is read as a script: a FIFO would wait for a writer for good, a folder or
// a device holds no script. A link to a regular file is that file.
TEST_F(ScriptRun, ScriptThatIsNotARegularFileIsRefused) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp.path / "fifo.script").c_str(), 0600), 0);
    fs::create_directory(tmp.path / "folder.script");
    // The unnamed stream is closed at the end of the statement, so its text has reached the file
    // before the runner reads it.
    std::ofstream(tmp.path / "real.script") << "start\n";
    fs::create_symlink(tmp.path / "real.script", tmp.path / "link.script");
    fs::create_symlink(tmp.path / "fifo.script", tmp.path / "fifo-link.script");
    // Links are judged by what they lead to: the one to a script runs, the one to the FIFO is
    // refused just like the FIFO.
    const std::pair<fs::path, int> cases[] = {
        {tmp.path / "fifo.script", kScriptError},   {tmp.path / "fifo-link.script", kScriptError},
        {tmp.path / "folder.script", kScriptError}, {"/dev/null", kScriptError},
        {tmp.path / "link.script", kScriptOk},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path.string());
        // The stream keeps what earlier cases wrote, and the comparison below is with its whole
        // content.
        messages.str("");
        EXPECT_EQ(runner.runFile(path.string()), status) << messages.str();
        if (status == kScriptError) {
            // The message has the path but no line number, since the file is refused before any
            // line is read.
            EXPECT_EQ(messages.str(), path.string() + ": the script is not a regular file\n");
        }
    }
}

// A link already in a given start directory does not carry a file out of it.
TEST_F(ScriptRun, FileThroughALinkOutOfTheStartDirectoryIsRefused) {
    TempDir tmp;
    fs::create_directories(tmp.path / "made");
    fs::create_directories(tmp.path / "outside");
    std::ofstream(tmp.path / "target") << "kept";
    // One link leads out through a folder on the way, the other stands at the file's own name.
    // Neither name contains "..", so the text of the path alone doesn't give them away; the links
    // have to be resolved.
    fs::create_directory_symlink(tmp.path / "outside", tmp.path / "made" / "folder");
    fs::create_symlink(tmp.path / "target", tmp.path / "made" / "file");
    runner.startDirectory = (tmp.path / "made").string();
    const std::pair<const char*, const char*> cases[] = {
        {"file folder/x \"y\"\n", "\"folder/x\" leads out of the start directory"},
        {"file file \"y\"\n", "\"file\" leads out of the start directory"},
    };
    for (const auto& [script, message] : cases) {
        messages.str("");
        EXPECT_EQ(run(script), kScriptError) << script;
        EXPECT_NE(messages.str().find(message), std::string::npos) << messages.str();
    }
    // The refusal must come before the write: no new file on the other side, and below, the linked
    // file still has its old text.
    EXPECT_FALSE(fs::exists(tmp.path / "outside" / "x"));
    std::ifstream target(tmp.path / "target");
    std::string text;
    std::getline(target, text);
    EXPECT_EQ(text, "kept");
}

TEST_F(ScriptRun, GivenStartDirectoryKeepsItsFiles) {
    TempDir tmp;
    // The folder does not exist yet; the run has to make it.
    runner.startDirectory = (tmp.path / "made").string();
    ASSERT_EQ(run("file keep.txt \"k\"\nstart\n"), kScriptOk) << messages.str();
    // The working folder is reported with links resolved, so the expected path has to be resolved
    // in the same way.
    EXPECT_EQ(startedIn, fs::canonical(tmp.path / "made"));
    // A directory given by the caller stays after the run with its files, unlike the temporary
    // one.
    EXPECT_TRUE(fs::exists(tmp.path / "made" / "keep.txt"));
}

TEST_F(ScriptRun, FileMismatchNamesTheFirstDifference) {
    // `file` and `expect file` work without a `start`. The offset counts from 0: the first three
    // bytes agree and the fourth differs, 33 against 32, so the message says 3.
    EXPECT_EQ(run("file a \"COM2\"\nexpect file a \"COM3\"\n"), kScriptExpectFailed);
    EXPECT_EQ(messages.str(),
              "t.script:2: file \"a\": expected 4 bytes \"43 4F 4D 33\", found 4 bytes "
              "\"43 4F 4D 32\" (first difference at offset 3)\n");
}

// `expect file NAME copy PATH` compares with a file beside the script, read when the line runs.
TEST_F(ScriptRun, FileExpectationComparesWithAFileBesideTheScript) {
    TempDir tmp;
    std::ofstream(tmp.path / "want.txt", std::ios::binary) << "AB";
    const std::string files = "file same \"AB\"\nfile other \"AC\"\n";
    // The last argument is the folder in which want.txt is looked up, while the file "same" is in
    // the start directory.
    EXPECT_EQ(runner.run(files + "expect file same copy want.txt\n", "t.script", tmp.path.string()),
              kScriptOk)
        << messages.str();
    messages.str("");
    EXPECT_EQ(
        runner.run(files + "expect file other copy want.txt\n", "t.script", tmp.path.string()),
        kScriptExpectFailed);
    EXPECT_EQ(messages.str(),
              "t.script:3: file \"other\": expected 2 bytes \"41 42\", found 2 bytes \"41 43\" "
              "(first difference at offset 1)\n");
    messages.str("");
    // A missing file to compare with is a fault of the script and not a failed expectation, so the
    // status is kScriptError.
    EXPECT_EQ(runner.run(files + "expect file same copy gone.txt\n", "t.script", tmp.path.string()),
              kScriptError);
    EXPECT_NE(messages.str().find("t.script:3: "), std::string::npos) << messages.str();
    EXPECT_NE(messages.str().find("cannot read"), std::string::npos) << messages.str();
}

TEST_F(ScriptRun, CommandLineListsNamesAndCopiesFilesBesideTheScript) {
    TempDir tmp;
    {
        std::ofstream(tmp.path / "data.bin", std::ios::binary) << "AB";
        std::ofstream(tmp.path / "s.script") << "file here.bin copy data.bin\n"
                                                "expect file here.bin \"AB\"\n"
                                                "start\n";
    }
    // The script's folder is taken from its path here, so data.bin is found although the call
    // doesn't name that folder.
    EXPECT_EQ(runner.runCommandLine({"--list", (tmp.path / "s.script").string()}), kScriptOk)
        << messages.str();
    auto all = lines();
    // Guards the two index accesses that follow.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "window open \"Tiny\"");
    // The listing comes right after the window's opening line. Group is first in the template but,
    // being a frame that no script can address, is left out, so Open leads the list.
    EXPECT_EQ(all[1], "  \"Open\" button");
    EXPECT_TRUE(printed("  \"status\" field"));
    // A greyed item is still listed, as its name is valid even though it can't be picked.
    EXPECT_TRUE(printed("  \"Gone\" menu item"));
    EXPECT_FALSE(printed("  \"Group\" frame"));

    EXPECT_EQ(runner.runCommandLine({"--bogus", "x"}), kScriptError);
    // Holds a note and nothing else; a script that would check nothing must not pass as a success.
    std::ofstream(tmp.path / "empty.script") << "# nothing to do\n";
    messages.str("");
    EXPECT_EQ(runner.runCommandLine({(tmp.path / "empty.script").string()}), kScriptError);
    EXPECT_NE(messages.str().find("the script holds no command"), std::string::npos)
        << messages.str();
    // No argument at all and a path that does not exist both end as script errors, like the
    // unknown option above.
    EXPECT_EQ(runner.runCommandLine({}), kScriptError);
    EXPECT_EQ(runner.runCommandLine({(tmp.path / "missing.script").string()}), kScriptError);
}

} // namespace
} // namespace korvald
