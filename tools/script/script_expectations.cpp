#include "script/script_expectations.h"

#include "sim/sim_world.h"
#include "ui/status_line.h"

#include <algorithm>
#include <cstdio>

namespace korvald::script {

namespace fs = std::filesystem;

namespace {

// Removes spaces only; tabs and line ends stay.
std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// Up to 32 bytes from the given offset, as "30 33 ..." (with "..." when there are more).
std::string hexExcerpt(const std::vector<uint8_t>& bytes, std::size_t from) {
    std::string out;
    // For 100 bytes and offset 10 this gives 42, so bytes 10 to 41 are shown with dots on both
    // sides.
    std::size_t to = std::min(bytes.size(), from + 32);
    if (from > 0) {
        out += "... ";
    }
    for (std::size_t i = from; i < to; ++i) {
        // Two hex digits and the terminating zero need three characters.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
        if (i + 1 < to) {
            out += ' ';
        }
    }
    if (to < bytes.size()) {
        out += " ...";
    }
    return out;
}

// "" when equal, else what differs, showing both sides around the first difference.
std::string compareBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& found) {
    std::size_t at = 0;
    // Stops at the first difference or at the end of the shorter side. With 3 bytes expected and 5
    // found that agree so far, at is 3 and the length alone makes the difference.
    while (at < expected.size() && at < found.size() && expected[at] == found[at]) {
        ++at;
    }
    if (at == expected.size() && at == found.size()) {
        return "";
    }
    // Up to eight equal bytes are shown before the difference as context: a difference at offset
    // 20 starts both excerpts at 12, one at offset 5 starts them at 0.
    std::size_t from = at < 8 ? 0 : at - 8;
    return "expected " + std::to_string(expected.size()) + " bytes " +
           q(hexExcerpt(expected, from)) + ", found " + std::to_string(found.size()) + " bytes " +
           q(hexExcerpt(found, from)) + " (first difference at offset " + std::to_string(at) + ")";
}

// ---- the checks ----

void expectBox(Context& ctx, const std::string& title, const std::string& text,
               const std::optional<std::string>& owner,
               const std::optional<MessageButtons>& buttons) {
    // The wanted text grows below with the details that the script gave, so the message does not
    // claim an expectation that was never stated.
    std::string want = "box title=" + q(title) + " text=" + q(text);
    // boxesMatched is the index of the next unmatched box, so reaching the size of the list means
    // that nothing is left to match.
    if (ctx.boxesMatched >= ctx.dlg.boxes.size()) {
        expectFailed("expected " + want + ", found no box");
    }
    const HeadlessDialogs::Box& b = ctx.dlg.boxes[ctx.boxesMatched];
    bool same = b.title == title && b.text == text;
    // Without a value the owner is not compared at all; an empty string demands a box with no
    // owner window.
    if (owner) {
        std::string found = b.owner == kNoWindow ? "" : b.ownerTitle;
        same = same && found == *owner;
        want += " owner=" + (owner->empty() ? std::string("none") : q(*owner));
    }
    if (buttons) {
        same = same && b.buttons == *buttons;
        want += std::string(" buttons=") + buttonsName(*buttons);
    }
    if (!same) {
        expectFailed("expected " + want + ", found box title=" + q(b.title) + " text=" + q(b.text) +
                     " owner=" + (b.owner == kNoWindow ? std::string("none") : q(b.ownerTitle)) +
                     " buttons=" + buttonsName(b.buttons));
    }
    // Moves on only after a full match, so the next box line looks at the following box.
    ++ctx.boxesMatched;
}

// Consumes nothing. With three boxes recorded and one matched, it reports the second and "1 more".
void expectNoBox(Context& ctx) {
    const auto& boxes = ctx.dlg.boxes;
    if (ctx.boxesMatched < boxes.size()) {
        const HeadlessDialogs::Box& b = boxes[ctx.boxesMatched];
        std::size_t more = boxes.size() - ctx.boxesMatched - 1;
        expectFailed("expected no box, found box title=" + q(b.title) + " text=" + q(b.text) +
                     (more > 0 ? " and " + std::to_string(more) + " more" : std::string()));
    }
}

// Compares exactly, trailing spaces included, unlike expectStatus(). Hidden and disabled controls
// can be checked too.
void expectText(Context& ctx, const std::string& label, const std::string& text) {
    Win w = ctx.top();
    const Control& c = ctx.find(w, label);
    std::string found = ctx.dlg.text(w, c.def.id);
    if (found != text) {
        expectFailed(q(label) + ": expected text " + q(text) + ", found " + q(found));
    }
}

// One check serves enabled, checked and visible: flag is a pointer to the member to read, and what
// is its name for the message.
void expectFlag(Context& ctx, const std::string& what, bool Control::*flag,
                const std::string& label, bool want) {
    const Control& c = ctx.find(ctx.top(), label);
    // Asking for the checked state of, say, a label is a mistake in the script. Without this test
    // "checked no" would pass there and prove nothing.
    if (flag == &Control::checked && !canBeChecked(c)) {
        scriptError(q(label) + " is a " + kindName(c) + " and cannot be checked");
    }
    bool found = c.*flag;
    if (found != want) {
        expectFailed(q(label) + ": expected " + what + " " + yesNo(want) + ", found " +
                     yesNo(found));
    }
}

void expectSelected(Context& ctx, const std::string& label,
                    const std::optional<std::string>& entry) {
    const Control& c = ctx.list(ctx.top(), label);
    std::optional<std::string> found;
    // A negative selection means that no entry is selected; found then stays empty and equals only
    // an expected "none".
    if (c.selection >= 0) {
        found = c.entries[static_cast<std::size_t>(c.selection)];
    }
    if (found != entry) {
        expectFailed(q(label) + ": expected selected " + quotedOrNone(entry) + ", found " +
                     quotedOrNone(found));
    }
}

// Entries must agree in number, order and spelling. An empty expectation matches an empty list.
void expectEntries(Context& ctx, const std::string& label,
                   const std::vector<std::string>& entries) {
    const Control& c = ctx.list(ctx.top(), label);
    if (c.entries != entries) {
        expectFailed(q(label) + ": expected entries " + entriesText(entries) + ", found " +
                     entriesText(c.entries));
    }
}

void expectStatus(Context& ctx, const std::string& text) {
    Win w = ctx.top();
    // The status field is found by its fixed identifier and not by a name, so its absence has to
    // be tested here; find() would have reported it.
    if (ctx.dlg.control(w, kStatusFieldId) == nullptr) {
        scriptError("window " + q(ctx.windowTitle(w)) + " has no status field");
    }
    // Both sides lose trailing spaces before the comparison, so a field padded to "Ready   "
    // matches "Ready".
    std::string found = trimRight(ctx.dlg.text(w, kStatusFieldId));
    if (found != trimRight(text)) {
        expectFailed("status of " + q(ctx.windowTitle(w)) + ": expected " + q(text) + ", found " +
                     q(found));
    }
}

void expectWindow(Context& ctx, const std::optional<std::string>& title) {
    Win w = ctx.top();
    std::optional<std::string> found;
    // With no window open, found stays empty, which is what an expected "none" compares equal to.
    if (w != kNoWindow) {
        found = ctx.windowTitle(w);
    }
    if (found != title) {
        expectFailed("expected window " + quotedOrNone(title) + " on top, found " +
                     quotedOrNone(found));
    }
}

void expectCell(Context& ctx, int cell, int value) {
    int found = ctx.world("expect cell").controller.eeprom[static_cast<std::size_t>(cell)];
    if (found != value) {
        expectFailed("cell " + std::to_string(cell) + ": expected " + hex2(value) + ", found " +
                     hex2(found));
    }
}

void expectWrites(Context& ctx, const std::vector<int>& cells) {
    const auto& writes = ctx.writes;
    // The four-iterator form of equal also compares the lengths. Order and repeats count but
    // values do not: after writes to cells 5 and 6, "5 6" passes while "6 5" and "5" fail.
    if (std::equal(cells.begin(), cells.end(), writes.begin(), writes.end(),
                   [](int cell, const CellWrite& w) { return cell == w.cell; })) {
        return;
    }
    std::string want, found;
    for (int c : cells) {
        want += (want.empty() ? "" : " ") + std::to_string(c);
    }
    for (const CellWrite& w : writes) {
        // Values are added here although they were not compared, as a help in finding out what was
        // written.
        found += (found.empty() ? "" : " ") + std::to_string(w.cell) + "=" + hex2(w.value);
    }
    expectFailed("expected writes to " + (want.empty() ? std::string("no cell") : want) +
                 ", found " + (found.empty() ? std::string("none") : found));
}

void expectBeeps(Context& ctx, int count) {
    // dlg.beeps is a running total: with 7 now and 5 at the mark, 2 beeps are counted.
    int found = ctx.dlg.beeps - ctx.beepsAtMark;
    if (found != count) {
        expectFailed("expected " + std::to_string(count) + " beeps, found " +
                     std::to_string(found));
    }
}

// A missing file fails even when no bytes are expected, because readFile() tells it apart from an
// empty one.
void expectFile(Context& ctx, const std::string& file, const std::vector<uint8_t>& bytes) {
    auto found = readFile(ctx.start / file);
    if (!found) {
        expectFailed("file " + q(file) + ": expected " + std::to_string(bytes.size()) +
                     " bytes, found no file");
    }
    std::string diff = compareBytes(bytes, *found);
    if (!diff.empty()) {
        expectFailed("file " + q(file) + ": " + diff);
    }
}

// A directory of that name fails the check as well, since exists() does not ask for the type.
void expectNoFile(Context& ctx, const std::string& file) {
    std::error_code ec;
    if (fs::exists(ctx.start / file, ec)) {
        expectFailed("expected no file " + q(file) + ", found one");
    }
}

void expectFlash(Context& ctx, long address, const std::vector<uint8_t>& bytes) {
    const auto& flash = ctx.world("expect flash").controller.flash;
    if (address + static_cast<long>(bytes.size()) > static_cast<long>(flash.size())) {
        scriptError("flash bytes beyond " + std::to_string(flash.size()));
    }
    std::vector<uint8_t> found(flash.begin() + address,
                               flash.begin() + address + static_cast<long>(bytes.size()));
    std::string diff = compareBytes(bytes, found);
    if (!diff.empty()) {
        expectFailed("flash at " + std::to_string(address) + ": " + diff);
    }
}

// "none" demands that no unmatched shell call is left; a file name must equal the next one in
// order.
void expectShellOpen(Context& ctx, const std::optional<std::string>& file) {
    std::optional<std::string> found;
    if (ctx.shellMatched < ctx.dlg.shellOpened.size()) {
        found = ctx.dlg.shellOpened[ctx.shellMatched];
    }
    if (found != file) {
        expectFailed("expected shell open " + quotedOrNone(file) + ", found " +
                     quotedOrNone(found));
    }
    // When "none" was met there is no entry to consume, and stepping on would skip the next call
    // to come.
    if (found) {
        ++ctx.shellMatched;
    }
}

// ---- the expectation lines ----

void parseBox(Args& a, Step& s, Context& ctx) {
    std::string title = a.text("box title");
    std::string text = a.text("box text");
    std::optional<std::string> owner;
    std::optional<MessageButtons> buttons;
    // Details may come in either order or be left out; a repeated one replaces the earlier value.
    while (a.more()) {
        if (a.word("box detail", {"owner", "buttons"}) == "owner") {
            // "" stands for a box of its own.
            owner = a.textOr("owner window title or none", "none").value_or("");
        } else {
            buttons = a.pick<MessageButtons>("buttons", {{"ok", MessageButtons::Ok},
                                                         {"ok-cancel", MessageButtons::OkCancel},
                                                         {"yes-no", MessageButtons::YesNo}});
        }
    }
    s.run = [&ctx, title, text, owner, buttons] { expectBox(ctx, title, text, owner, buttons); };
}

// The lambda keeps the pointer what and not a copy of the text, so callers must pass something
// that outlives the step, such as the string literals in parseExpectation().
void parseFlag(Args& a, Step& s, Context& ctx, const char* what, bool Control::*flag) {
    s.need = Need::Window;
    std::string label = a.text("control name");
    bool want = a.yes(std::string(what) + " state");
    s.run = [&ctx, what, flag, label, want] { expectFlag(ctx, what, flag, label, want); };
}

void parseText(Args& a, Step& s, Context& ctx) {
    s.need = Need::Window;
    std::string label = a.text("control name");
    std::string text = a.text("expected text");
    s.run = [&ctx, label, text] { expectText(ctx, label, text); };
}

void parseSelected(Args& a, Step& s, Context& ctx) {
    s.need = Need::Window;
    std::string label = a.text("list name");
    std::optional<std::string> entry = a.textOr("entry or none", "none");
    s.run = [&ctx, label, entry] { expectSelected(ctx, label, entry); };
}

// A line with no entries after the list name expects the list to be empty.
void parseEntries(Args& a, Step& s, Context& ctx) {
    s.need = Need::Window;
    std::string label = a.text("list name");
    std::vector<std::string> entries;
    while (a.more()) {
        entries.push_back(a.text("entry"));
    }
    s.run = [&ctx, label, entries] { expectEntries(ctx, label, entries); };
}

void parseStatus(Args& a, Step& s, Context& ctx) {
    s.need = Need::Window;
    std::string text = a.text("status text");
    s.run = [&ctx, text] { expectStatus(ctx, text); };
}

// Leaves the step's need as it is, because "window none" must be able to run when no window is
// open.
void parseWindow(Args& a, Step& s, Context& ctx) {
    std::optional<std::string> title = a.textOr("window title or none", "none");
    s.run = [&ctx, title] { expectWindow(ctx, title); };
}

void parseCell(Args& a, Step& s, Context& ctx) {
    int cell = a.integer("cell", 0, sim::kCells - 1);
    int value = a.integer("cell value", 0, 255);
    ctx.world("expect cell");
    s.run = [&ctx, cell, value] { expectCell(ctx, cell, value); };
}

void parseWrites(Args& a, Step& s, Context& ctx) {
    std::vector<int> cells;
    while (a.more()) {
        cells.push_back(a.integer("cell", 0, sim::kCells - 1));
    }
    ctx.world("expect writes"); // the writes are the simulated controller's
    s.run = [&ctx, cells] { expectWrites(ctx, cells); };
}

void parseBeeps(Args& a, Step& s, Context& ctx) {
    int n = a.integer("beep count", 0, 0xFFFF);
    s.run = [&ctx, n] { expectBeeps(ctx, n); };
}

void parseFile(Args& a, Step& s, Context& ctx) {
    std::string file = a.relativeName();
    auto bytes = fileBytes(a, ctx, "path of the file to compare with");
    // Both files are read when the step runs, so a file to compare with may be produced by an
    // earlier step.
    s.run = [&ctx, file, bytes] { expectFile(ctx, file, bytes()); };
}

void parseNoFile(Args& a, Step& s, Context& ctx) {
    std::string file = a.relativeName();
    s.run = [&ctx, file] { expectNoFile(ctx, file); };
}

void parseFlash(Args& a, Step& s, Context& ctx) {
    long address = a.number("flash address", 0, sim::kFlashBytes - 1);
    a.word("hex", {"hex"});
    auto bytes = a.hex("flash bytes");
    if (address + static_cast<long>(bytes.size()) > sim::kFlashBytes) {
        scriptError("the bytes run past the end of the program memory (" +
                    std::to_string(sim::kFlashBytes) + " bytes)");
    }
    ctx.world("expect flash");
    s.run = [&ctx, address, bytes] { expectFlash(ctx, address, bytes); };
}

void parseShellOpen(Args& a, Step& s, Context& ctx) {
    std::optional<std::string> file = a.textOr("file handed to the shell, or none", "none");
    s.run = [&ctx, file] { expectShellOpen(ctx, file); };
}

} // namespace

// Parsers that look at a control or the status field set Need::Window themselves; the rest keep
// the need already in the step. The lambdas in the table fit calls with extra arguments, such as
// the member pointer for parseFlag(), to the StepParser signature.
void parseExpectation(Args& a, Step& s, Context& ctx) {
    StepParser expectation = a.pick<StepParser>(
        "expectation",
        {{"box", parseBox},
         {"no-box", [](Args&, Step& step, Context& c) { step.run = [&c] { expectNoBox(c); }; }},
         {"text", parseText},
         {"enabled", [](Args& args, Step& step,
                        Context& c) { parseFlag(args, step, c, "enabled", &Control::enabled); }},
         {"checked", [](Args& args, Step& step,
                        Context& c) { parseFlag(args, step, c, "checked", &Control::checked); }},
         {"visible", [](Args& args, Step& step,
                        Context& c) { parseFlag(args, step, c, "visible", &Control::visible); }},
         {"selected", parseSelected},
         {"entries", parseEntries},
         {"status", parseStatus},
         {"window", parseWindow},
         {"cell", parseCell},
         {"writes", parseWrites},
         {"beeps", parseBeeps},
         {"file", parseFile},
         {"no-file", parseNoFile},
         {"flash", parseFlash},
         {"shell-open", parseShellOpen}});
    expectation(a, s, ctx);
}

} // namespace korvald::script
