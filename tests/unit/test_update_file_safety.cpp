// Update files that would lose records or block the program, and the temporary file of the
// encoded form: the reader refuses them, and the update shows why with nothing programmed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "real_disk.h"
#include "sim_fixture.h"
#include "test_files.h"
#include "ui/config_file.h"
#include "ui/window_templates.h"
#include "update/firmware_update.h"
#include "update/update_file.h"
#include "update_by_file.h"

namespace korvald {
namespace {

// A name the user may have given a file of their own; the update once took it for its own.
constexpr char kUsersTempFile[] = "temp.tmp";

namespace fs = std::filesystem;
using namespace std::string_literals;

// The test data root is pasted in as an adjacent string literal, so it has to be a literal macro.
// The trailing slash lets a bare file name be appended, as FixturesShowTheRefusals does.
const std::string kData = KORVALD_TEST_DATA "/upd/";

using testutil::readFile;
using testutil::writeFile;

// One record gives one line ended by CR LF, with nothing before or between. The record at index i
// is therefore on line i + 1, which is what the expected failedLine values below count on.
std::string plainText(const std::vector<UpdateRecord>& records) {
    std::string text;
    for (const UpdateRecord& r : records) {
        text += plainRecordLine(r) + "\r\n";
    }
    return text;
}

// mkdtemp replaces the six X's in place, so the string it was given becomes the name of the
// created folder. A failure gives an empty path, which both SetUp methods assert against before
// they use it.
fs::path freshDirectory(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

// Runs `open` on another thread; a FIFO that made it wait is given a writer so that the test
// ends, and the wait counts as a failure.
template <class Open> bool returnsAtOnce(const fs::path& fifo, Open open) {
    // The async policy forces a real thread. A deferred task would never report ready in wait_for,
    // and the first get() would then run it on this thread, where a blocked open would hang the
    // test.
    auto done = std::async(std::launch::async, open);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        // get() also rethrows anything the callable threw, so an exception is not taken for a
        // quick return.
        done.get();
        return true;
    }
    // Opening a FIFO for reading waits until it has a writer, and this open supplies one.
    // O_NONBLOCK keeps this side from waiting in turn: if nobody has the FIFO open for reading,
    // the call fails at once with -1.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The task has to be finished before the function is left, because the callable writes to
    // variables of the caller by reference.
    done.get();
    if (writer >= 0) {
        ::close(writer);
    }
    return false;
}

// Works on the reader alone, without window or controller. Every test gets a fresh folder, and the
// reader puts its temporary file there too, so a test can list the folder to see what was left
// behind.
class UpdateFileSafetyTest : public ::testing::Test {
  protected:
    // First, so that it is there until every other member is gone.
    testutil::RealDisk disk_;

    void SetUp() override {
        dir_ = freshDirectory("korvald-upd-safety");
        ASSERT_FALSE(dir_.empty());
        // Not reached when the folder could not be made: the assertion above leaves SetUp, and
        // googletest then skips the test body but still runs TearDown.
        reader_.tempFolder = dir_.string();
    }
    void TearDown() override {
        // The files are closed before their folder is removed. Tests that stop at a failed ASSERT
        // leave the reader open, so this call covers them as well.
        closeUpdateFiles(reader_);
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, so cleaning up
        // cannot hide the result of the test.
        fs::remove_all(dir_, ec);
    }

    // Writes the content byte for byte, so it may hold end marks and NULs, then opens it as a
    // plain file and runs the whole check. The records pointer may be null when the caller needs
    // just the verdict. EXPECT is used because ASSERT cannot be used in a function that returns a
    // value.
    RecordCheck checkPlain(const std::string& content, std::vector<UpdateRecord>* records) {
        std::string path = (dir_ / "f.upd").string();
        writeFile(path, content);
        EXPECT_EQ(openForProgramming(reader_, path, UpdateFileKind::Plain),
                  UpdateOpenResult::Opened);
        RecordCheck check = checkAllRecords(reader_, records);
        closeUpdateFiles(reader_);
        return check;
    }

    // The encoded counterpart of checkPlain. The file first goes through checkEncodedFile, where 0
    // means accepted, and is then opened for programming; the other tests that read records from
    // encoded files keep the same order.
    RecordCheck checkEncoded(const std::vector<UpdateRecord>& records) {
        std::string path = (dir_ / "e.upd").string();
        writeFile(path, encodeUpdateFile(records));
        UpdateMessage failure;
        EXPECT_EQ(checkEncodedFile(reader_, path, failure), 0) << failure.text;
        EXPECT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        RecordCheck check = checkAllRecords(reader_);
        closeUpdateFiles(reader_);
        return check;
    }

    fs::path dir_;
    // Shared by the helpers and the test bodies, and it holds one opened update at a time here.
    // That is why closeUpdateFiles stands between one opening and the next.
    UpdateFileReader reader_;
};

// The space before the exclamation mark belongs to these two texts; error 6, expected further
// down, is shown without one. The window tests compare the whole text, so a change here shows
// there too.
TEST(UpdateFileErrorText, NewErrorsHaveTheirTexts) {
    EXPECT_STREQ(updateFileErrorText(UpdateFileError::PageReturns), "file error 8 !");
    EXPECT_STREQ(updateFileErrorText(UpdateFileError::RecordsAfterEnd), "file error 9 !");
}

// A page is 0x40 addresses long, so the page is the address divided by 0x40: 0x7F is on page 1 and
// 0x3FFF on page 255. A page may be visited in one unbroken run of records; coming back to it
// after another page is the error.
TEST_F(UpdateFileSafetyTest, PageWhoseRecordsComeBackIsRefused) {
    using E = UpdateFileError;
    struct Case {
        std::vector<UpdateRecord> records;
        E error;
        // Counted from 1, and 0 when nothing fails. In 0x00, 0x01, 0x40, 0x02 the fourth record
        // returns to page 0, so the expected line is 4.
        std::size_t failedLine;
        // The page that came back. It is 0 as well when there is no error or when the error is of
        // another kind, as with the address 0x4000, so it means something just together with
        // PageReturns.
        uint32_t failedPage;
    };
    const Case cases[] = {
        {{{0x00, 1}, {0x01, 2}, {0x40, 3}, {0x02, 4}}, E::PageReturns, 4, 0}, // pages 0, 1, 0
        {{{0x40, 1}, {0x00, 2}, {0x80, 3}, {0x7F, 4}}, E::PageReturns, 4, 1}, // 1, 0, 2, 1
        {{{0x3FC0, 1}, {0x00, 2}, {0x3FFF, 3}}, E::PageReturns, 3, 255},
        // A page revisited only after a bad line: the bad line is the first failure.
        {{{0x00, 1}, {0x40, 2}, {0x4000, 3}, {0x01, 4}}, E::AddressTooHigh, 3, 0},
        // Pages in any order, each in one run, and the same address twice in a run, pass.
        {{{0x80, 1}, {0x00, 2}, {0x40, 3}}, E::None, 0, 0},
        {{{0x00, 1}, {0x00, 2}, {0x3F, 3}, {0x01, 4}}, E::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plainText(c.records));
        // Both forms must give the same verdict and the same line number. An encoded file has no
        // text lines of its own, so its failedLine counts records.
        for (bool encoded : {false, true}) {
            RecordCheck check =
                encoded ? checkEncoded(c.records) : checkPlain(plainText(c.records), nullptr);
            EXPECT_EQ(check.error, c.error) << encoded;
            EXPECT_EQ(check.failedLine, c.failedLine) << encoded;
            EXPECT_EQ(check.failedPage, c.failedPage) << encoded;
            if (c.error == E::None) {
                // With each page in a single run, the number of page programmings equals the
                // number of different pages. Addresses 0x00, 0x00, 0x3F, 0x01 stay on one page, so
                // the repeated address must not add a programming.
                EXPECT_EQ(check.pagePrograms, check.pages.count()) << encoded;
            }
        }
    }
}

// The bytes 0x1A, 0xFF and NUL each end the records, wherever in a line they stand. Afterwards
// just more marks, blanks, tabs and line ends may follow; the first other byte is an error,
// whether or not it begins a valid record.
TEST_F(UpdateFileSafetyTest, RecordsAfterAnEndMarkAreRefused) {
    using E = UpdateFileError;
    struct Case {
        std::string content;
        E error;
        std::size_t failedLine;
        std::size_t records; // read before the end, when none is refused
    };
    // The literals are split after a mark because a hex or octal escape would swallow the digits
    // that follow it. The s suffix keeps embedded NULs, at which a string built from a plain
    // literal would end.
    const Case cases[] = {
        {"0000:0011\n0001:0022\n\x1A"s + "0002:0033\n", E::RecordsAfterEnd, 3, 0},
        {"0000:0011\n0001:0022\x1A"s + "0002:0033\n", E::RecordsAfterEnd, 2, 0}, // in the line
        {"0000:0011\n0001:0022\xFF\r\n0040:0033\r\n"s, E::RecordsAfterEnd, 3, 0},
        {"0000:0011\n\xFF\n\n\r\n\r  0040:0033\n"s, E::RecordsAfterEnd, 6, 0},
        {"0000:0011\n\0"s + "0001:0022\n", E::RecordsAfterEnd, 2, 0}, // NUL at a line's start
        {"0000:0011\n\x1A" + "garbage"s, E::RecordsAfterEnd, 2, 0},
        // Before anything else: no record before the mark, but some after it.
        {"\x1A" + "0000:0011\n"s, E::RecordsAfterEnd, 1, 0},
        // Only filler after the mark.
        {"0000:0011\n0001:0022\n\x1A"s, E::None, 0, 2},
        {"0000:0011\r\n0001:0022\x1A\x1A\xFF\xFF\0\0\r\n \t\r\n"s, E::None, 0, 2},
        {"0000:0011\n\xFF"s, E::None, 0, 1},
        {"0000:0011\n0001:0022"s, E::None, 0, 2}, // no mark at all
        {"\x1A\x1A"s, E::NoRecords, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<UpdateRecord> records;
        RecordCheck check = checkPlain(c.content, &records);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(check.failedLine, c.failedLine);
        // The record count is compared just for accepted files, so the 0 in the refused rows is a
        // filler and not an expectation.
        if (c.error == E::None) {
            EXPECT_EQ(check.records, c.records);
        }
    }
}

// The same rules on files kept on disk, with the kind found by probeKind instead of being given by
// the test. This shows that the bytes as stored lead to the same refusals as the contents built in
// memory.
TEST_F(UpdateFileSafetyTest, FixturesShowTheRefusals) {
    struct Case {
        const char* file;
        UpdateFileError error;
        std::size_t failedLine;
    };
    const Case cases[] = {
        {"pages_0_1_0.upd", UpdateFileError::PageReturns, 4},
        {"pages_0_1_0_encoded.upd", UpdateFileError::PageReturns, 4},
        {"records_after_1a.upd", UpdateFileError::RecordsAfterEnd, 3},
        {"records_after_ff.upd", UpdateFileError::RecordsAfterEnd, 3},
        {"end_mark_padding.upd", UpdateFileError::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kData + c.file;
        UpdateFileKind kind;
        ASSERT_EQ(probeKind(path, kind), 0);
        // Just the encoded form has this extra check before opening; a plain file is opened
        // directly.
        if (kind == UpdateFileKind::Encoded) {
            UpdateMessage failure;
            ASSERT_EQ(checkEncodedFile(reader_, path, failure), 0);
        }
        ASSERT_EQ(openForProgramming(reader_, path, kind), UpdateOpenResult::Opened);
        RecordCheck check = checkAllRecords(reader_);
        closeUpdateFiles(reader_);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(check.failedLine, c.failedLine);
    }
}

// An encoded file's end pair ends its records; what follows must be erased bytes, as a plain
// file's end mark may be followed by nothing but padding.
TEST_F(UpdateFileSafetyTest, EncodedRecordsAfterTheEndPairAreRefused) {
    // Two records on two different pages, so the page rule has nothing to object to and any error
    // comes from the bytes added after them.
    const std::vector<UpdateRecord> records = {{0x00, 0x11}, {0x40, 0x22}};
    // Four zero bytes and then four 0xFF bytes. The rows below repeat this pair and add either
    // erased bytes, which pass, or other bytes, which do not.
    const std::vector<uint8_t> endPair = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        std::vector<uint8_t> after;
        UpdateFileError error;
    } cases[] = {
        {{}, UpdateFileError::None},
        {endPair, UpdateFileError::None},
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, UpdateFileError::None},
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'j', 'u', 'n', 'k'},
         UpdateFileError::RecordsAfterEnd},
    };
    const std::string path = (dir_ / "V4012-4013.upd").string();
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = encodeUpdateFile(records);
        // The extra bytes go behind the complete output of encodeUpdateFile, so the first row,
        // with nothing added, shows that the encoder's own ending is accepted.
        bytes.insert(bytes.end(), c.after.begin(), c.after.end());
        testutil::writeFile(path, bytes);
        UpdateMessage failure;
        // The encoded check accepts even the row with trailing junk. The refusal comes from
        // checkAllRecords, so a caller that skipped that step would not notice it.
        ASSERT_EQ(checkEncodedFile(reader_, path, failure), 0) << c.after.size();
        ASSERT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        RecordCheck check = checkAllRecords(reader_);
        closeUpdateFiles(reader_);
        EXPECT_EQ(check.error, c.error) << c.after.size();
        // Also holds for the refused row: both records were counted before the bytes after the end
        // were found, and the end pair itself is not counted as a record.
        EXPECT_EQ(check.records, 2u);
    }
}

// Nothing but a regular file is read: not a FIFO (which would block), not a device, not a link
// to either. A link to a regular file is the file.
TEST_F(UpdateFileSafetyTest, OnlyRegularFilesAreOpened) {
    const fs::path fifo = dir_ / "fifo.upd";
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait for
    // good. That is the situation returnsAtOnce detects and then releases.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir_ / "fifo-link.upd");
    fs::create_symlink("/dev/zero", dir_ / "zero-link.upd");
    writeFile(dir_ / "real.upd", plainText({{0, 1}, {0x40, 2}}));
    fs::create_symlink(dir_ / "real.upd", dir_ / "real-link.upd");

    struct Case {
        fs::path path;
        bool opens;
    };
    const Case cases[] = {
        {fifo, false},
        {dir_ / "fifo-link.upd", false},
        {"/dev/zero", false},
        {"/dev/null", false},
        {dir_ / "zero-link.upd", false},
        {dir_, false},
        {dir_ / "missing.upd", false},
        {dir_ / "real.upd", true},
        {dir_ / "real-link.upd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::string path = c.path.string();
        bool opened = false;
        // The FIFO is passed in every row, not the path under test, because it is what both the
        // FIFO row and its link would wait on.
        ASSERT_TRUE(
            returnsAtOnce(fifo, [&] { opened = openUpdateFileForReading(path) != nullptr; }));
        EXPECT_EQ(opened, c.opens);
        UpdateFileKind kind;
        int probed = 1;
        ASSERT_TRUE(returnsAtOnce(fifo, [&] { probed = probeKind(path, kind); }));
        EXPECT_EQ(probed, c.opens ? 0 : 1);
        UpdateMessage failure;
        ASSERT_TRUE(returnsAtOnce(fifo, [&] { checkEncodedFile(reader_, path, failure); }));
        // The text is compared for refused paths alone. real.upd opens but holds plain lines, so
        // what the encoded check makes of its content is not the subject here.
        if (!c.opens) {
            EXPECT_EQ(failure.text, "Cannot open input file");
        }
        // Both kinds are tried on every path. The plain real.upd is expected to open as Encoded
        // too, so opening depends on what sort of file it is and not on its content.
        for (UpdateFileKind k : {UpdateFileKind::Plain, UpdateFileKind::Encoded}) {
            // Starts as Opened, so a refused path passes the comparison below just when the call
            // really reports UpdateFileFailed.
            UpdateOpenResult result = UpdateOpenResult::Opened;
            ASSERT_TRUE(
                returnsAtOnce(fifo, [&] { result = openForProgramming(reader_, path, k); }));
            EXPECT_EQ(result,
                      c.opens ? UpdateOpenResult::Opened : UpdateOpenResult::UpdateFileFailed);
            closeUpdateFiles(reader_);
        }
    }
}

// Whatever is named "temp.tmp" is the user's: a file, a link (dangling or not), a second name of
// another file or a FIFO stays exactly as it was through a check and a whole programming run,
// and the records go through our own file, which is gone once the files are closed.
TEST_F(UpdateFileSafetyTest, TheUsersTempFileIsNeverTouched) {
    const std::string update = (dir_ / "e.upd").string();
    writeFile(update, encodeUpdateFile({{0, 1}, {0x41, 2}}));
    const fs::path target = dir_ / "precious";
    const fs::path temp = dir_ / kUsersTempFile;
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything; the
        // paths they need come in as arguments.
        void (*plant)(const fs::path& target, const fs::path& temp);
    };
    const Case cases[] = {
        {"none", [](const fs::path&, const fs::path&) {}},
        {"a file", [](const fs::path&, const fs::path& p) { writeFile(p, "the user's own"s); }},
        {"link to a file", [](const fs::path& t, const fs::path& p) { fs::create_symlink(t, p); }},
        {"dangling link",
         [](const fs::path& t, const fs::path& p) { fs::create_symlink(t.string() + "-new", p); }},
        {"hard link", [](const fs::path& t, const fs::path& p) { fs::create_hard_link(t, p); }},
        {"FIFO",
         [](const fs::path&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for every row, because writing through a link or a second name planted in
        // the row before would have changed it.
        writeFile(target, "keep me"s);
        std::error_code ec;
        // Removing a symbolic link removes the link and not its target, so "precious" survives the
        // change of rows. The error code takes care of the first row, where there is nothing to
        // remove.
        fs::remove(temp, ec);
        c.plant(target, temp);
        // exists() follows links and says false for a dangling one, so is_symlink is asked as
        // well. Without it the dangling row would count as not planted and the entry count at the
        // end would be wrong.
        const bool planted = fs::is_symlink(temp) || fs::exists(temp);
        // Just a regular file is read, because reading the planted FIFO would block the test. For
        // a link to a file this reads the target's content.
        const std::string before = fs::is_regular_file(temp) ? readFile(temp) : "";

        UpdateMessage failure;
        ASSERT_EQ(checkEncodedFile(reader_, update, failure), 0);
        ASSERT_EQ(openForProgramming(reader_, update, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        EXPECT_EQ(checkAllRecords(reader_).error, UpdateFileError::None);
        closeUpdateFiles(reader_);
        // The second opening follows the order of a real update: all records are checked first,
        // then the file is opened again and walked line by line.
        ASSERT_EQ(openForProgramming(reader_, update, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        // A copy, so the file can still be looked for after the reader has been closed.
        const fs::path ours = reader_.tempPath;
        EXPECT_NE(ours, temp);
        ASSERT_TRUE(nextLine(reader_));
        // The file holds just the current line: after the second nextLine it contains "0041:0002"
        // alone, without the first record in front of it.
        EXPECT_EQ(readFile(ours), "0000:0001\n");
        ASSERT_TRUE(nextLine(reader_));
        EXPECT_EQ(readFile(ours), "0041:0002\n");
        EXPECT_FALSE(nextLine(reader_));
        closeUpdateFiles(reader_);

        EXPECT_EQ(readFile(target), "keep me");
        // Writing through the dangling link would have created its target, so the target's absence
        // shows that the link was not followed.
        EXPECT_FALSE(fs::exists(target.string() + "-new"));
        EXPECT_EQ(fs::is_symlink(temp) || fs::exists(temp), planted);
        if (fs::is_regular_file(temp)) {
            EXPECT_EQ(readFile(temp), before);
        }
        EXPECT_FALSE(fs::exists(ours));
        // Nothing else was left in the folder.
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            // rfind with position 0 can match just at the start of the name, so this tests for the
            // prefix and not for the text anywhere in the name.
            EXPECT_EQ(entry.path().filename().string().rfind(kTempFilePrefix, 0), std::string::npos)
                << entry.path();
            ++entries;
        }
        // The update file and "precious" make 2, and the planted entry makes 3. The dangling link
        // counts as one because the listing shows names without following them.
        EXPECT_EQ(entries, planted ? 3u : 2u);
    }
}

// Each opening makes a file of its own: two readers at once never share one.
TEST_F(UpdateFileSafetyTest, EachOpeningMakesItsOwnTempFile) {
    const std::string update = (dir_ / "e.upd").string();
    writeFile(update, encodeUpdateFile({{0, 1}}));
    UpdateFileReader other;
    other.tempFolder = dir_.string();
    UpdateMessage failure;
    ASSERT_EQ(checkEncodedFile(reader_, update, failure), 0);
    ASSERT_EQ(checkEncodedFile(other, update, failure), 0);
    ASSERT_EQ(openForProgramming(reader_, update, UpdateFileKind::Encoded),
              UpdateOpenResult::Opened);
    ASSERT_EQ(openForProgramming(other, update, UpdateFileKind::Encoded), UpdateOpenResult::Opened);
    EXPECT_NE(reader_.tempPath, other.tempPath);
    EXPECT_TRUE(fs::exists(reader_.tempPath));
    EXPECT_TRUE(fs::exists(other.tempPath));
    // Kept before closing, so the test does not depend on what closing does to tempPath.
    const std::string first = reader_.tempPath;
    closeUpdateFiles(reader_);
    EXPECT_FALSE(fs::exists(first));
    // Closing one reader removes its own file and leaves the other reader's in place, though both
    // use the same folder.
    EXPECT_TRUE(fs::exists(other.tempPath));
}

TEST_F(UpdateFileSafetyTest, EmptyTempPathDecodesWithoutAnyFile) {
    const std::string update = (dir_ / "e.upd").string();
    const std::vector<UpdateRecord> records = {{0, 1}, {0x41, 2}};
    writeFile(update, encodeUpdateFile(records));
    // An empty folder name selects decoding without a temporary file; the lines are then taken
    // from the reader through currentLine and give the same records.
    reader_.tempFolder.clear();
    UpdateMessage failure;
    ASSERT_EQ(checkEncodedFile(reader_, update, failure), 0);
    ASSERT_EQ(openForProgramming(reader_, update, UpdateFileKind::Encoded),
              UpdateOpenResult::Opened);
    std::vector<UpdateRecord> decoded;
    while (nextLine(reader_)) {
        UpdateRecord r;
        ASSERT_EQ(parseRecord(currentLine(reader_), r), UpdateFileError::None);
        decoded.push_back(r);
    }
    closeUpdateFiles(reader_);
    EXPECT_EQ(decoded, records);
    // The update file is the one entry in the folder, checked after the records have been read and
    // the reader closed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// ---- the update procedure ----

class UpdateProcedureSafetyTest : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        world.applyPreset("default");
        // Set to a known value so that a refused update can be shown to have left it alone.
        world.controller.eeprom[cells::kLockBits] = 0x06;
        // Counts page activity on the controller, which flashUntouched needs besides the content.
        // The count runs on for the whole test unless the test resets it.
        world.controller.onEvent = [this](const sim::SimEvent& e) {
            if (e.kind == sim::SimEvent::PageSelect || e.kind == sim::SimEvent::PageWrite) {
                ++pageEvents;
            }
        };
        home_ = fs::current_path();
        start_ = freshDirectory("korvald-update-safety");
        ASSERT_FALSE(start_.empty());
        // The change of folder comes before recordStartDirectory and before the configuration file
        // is written: both refer to the current directory, so the other order would involve the
        // folder the tests were started from.
        fs::current_path(start_);
        recordStartDirectory();
        writeFile("blsetup.cfg", "COM2"s);
    }
    void TearDown() override {
        // The process leaves the folder before it is deleted. Staying would make a later
        // fs::current_path() throw, and the next test calls it in SetUp.
        fs::current_path(home_);
        std::error_code ec;
        fs::remove_all(start_, ec);
        resetSession();
        SimFixture::TearDown();
    }

    // "Open Update File" from a stand-in main window, the dialog answering with `choice`.
    void update(const std::string& choice, const UpdateBackupMaker& backup = {}) {
        struct StandIn : WindowLogic {
            void onInit(Win) override {}
            void onCommand(Win, int) override {}
        } standIn;
        dialogs.fileChoices.push_back(choice);
        dialogs.modalLoop = [this, &backup](Win w) {
            statusLine().currentWindow = w;
            FirmwareUpdate(w, backup);
            // Read while the window is still open and after the update has returned, so these are
            // the final text and state that the user would see.
            statusText = dialogs.text(w, kStatusFieldId);
            statusEnabled = dialogs.isEnabled(w, kStatusFieldId);
            dialogs.endWindow(w, 1);
        };
        dialogs.runModal(mainWindowTemplate(), kNoWindow, standIn);
        // The loop holds the backup maker by reference, which may be a temporary of the caller, so
        // it must not outlive this call.
        dialogs.modalLoop = nullptr;
    }

    // Gives each box as title|text, with "|owned" added if it has an owner window. A box without a
    // title starts with the bar, as in "|open error!". Expected texts without the suffix therefore
    // also require that the box has no owner. The detail text is left out and compared separately.
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& b : dialogs.boxes) {
            texts.push_back(b.title + "|" + b.text + (b.owner == kNoWindow ? "" : "|owned"));
        }
        return texts;
    }

    // Both conditions are needed: writing 0xFF to an erased page would leave the bytes as they
    // were, and just the page events would show it.
    bool flashUntouched() const {
        for (uint8_t b : world.controller.flash) {
            if (b != 0xFF) {
                return false;
            }
        }
        return pageEvents == 0;
    }

    std::string path(const std::string& name) const { return (start_ / name).string(); }

    bool noTempFileOfOurs() const {
        for (const auto& entry : fs::directory_iterator(start_)) {
            if (entry.path().filename().string().rfind(kTempFilePrefix, 0) == 0) {
                return false;
            }
        }
        return true;
    }

    fs::path home_;
    fs::path start_;
    int pageEvents = 0;
    std::string statusText;
    // Starts enabled, so a test that expects false sees it just when an update has really left the
    // field disabled.
    bool statusEnabled = true;
};

// Once the question is answered the settings' backup is what the user has: every failure the
// window shows after it says how to put the settings back, however the update ends.
TEST_F(UpdateProcedureSafetyTest, EveryFailureAfterTheQuestionSaysHowToRestore) {
    const std::string restore = "restore with: korvald-cli load /backups/x.ksettings";
    const UpdateBackupMaker backup = [&] {
        UpdateBackup b;
        // The path member is not set, so the update has no backup file to look for and goes on
        // although this one does not exist. BackupGoneBeforeTheFirstWriteRefuses covers the case
        // with a path.
        b.note = "backup of the settings: /backups/x.ksettings";
        b.restore = restore;
        return b;
    };
    const std::vector<UpdateRecord> records = {{0, 1}, {1, 2}, {0x40, 3}, {0x41, 4}};
    // Longer than the reader's buffer, so that a change reaches it.
    std::vector<UpdateRecord> many;
    // 0x300 records fill twelve pages of 0x40, and with 11 bytes a line the text is 8448 bytes
    // long. The value is the low byte of the address, so the last line reads 02FF:00FF.
    for (uint16_t a = 0; a < 0x300; ++a) {
        many.push_back({a, static_cast<uint8_t>(a)});
    }
    // The boxes after the question, as "title|text", each checked for the restore line.
    auto failuresAfterQuestion = [&] {
        // Boxes before the question are passed over, since the restore line is promised just from
        // the question on. If the question is never shown, the list stays empty.
        std::vector<std::string> out;
        bool asked = false;
        for (const auto& box : dialogs.boxes) {
            if (box.text == "Start update?") {
                asked = true;
                continue;
            }
            if (asked) {
                out.push_back(box.title + "|" + box.text);
                EXPECT_NE(box.detail.find(restore), std::string::npos)
                    << box.text << " / " << box.detail;
            }
        }
        return out;
    };
    long callsLeft = -1;
    auto run = [&](const std::vector<UpdateRecord>& file) {
        dialogs.boxes.clear();
        // The flash is erased for every run, so what a run leaves there cannot come from an
        // earlier one.
        std::fill(world.controller.flash.begin(), world.controller.flash.end(), 0xFF);
        writeFile("V4012-4013.upd", plainText(file));
        update(path("V4012-4013.upd"), backup);
        // The remaining count is taken before the countdown is set back to -1, its value between
        // runs. Faults are cleared here as well, so each run needs its own fault or count set
        // beforehand.
        callsLeft = world.serialCallsBeforeLoss;
        world.serialCallsBeforeLoss = -1;
        world.controller.resetFaults();
        return failuresAfterQuestion();
    };

    world.controller.faults.pageByte = 3;
    EXPECT_EQ(run(records), std::vector<std::string>{"|Read/write error!"});

    // The file changed once the programming began.
    pageEvents = 0;
    // Replaces the counter from SetUp. The first page selection comes after the check of the file
    // and after the question, so the file was good when it was checked and changes just once.
    world.controller.onEvent = [&](const sim::SimEvent& e) {
        if (e.kind == sim::SimEvent::PageSelect && ++pageEvents == 1) {
            std::string text = plainText(many);
            // The third byte from the end is the last digit before CR LF, so 02FF:00FF becomes
            // 02FF:00FX. The length stays the same and just the final line is bad, which is met
            // while programming.
            text.replace(text.size() - 3, 1, "X");
            writeFile("V4012-4013.upd", text);
        }
    };
    std::vector<std::string> changed = run(many);
    world.controller.onEvent = nullptr;
    EXPECT_EQ(changed, std::vector<std::string>{"Error|file error 6!"});

    // The port lost anywhere in the second half of the update's line calls, the programming.
    constexpr long kMany = 1000000;
    // A run with far more calls than it can use measures how many it needs: if 999000 are left of
    // 1000000, the update took 1000.
    world.serialCallsBeforeLoss = kMany;
    ASSERT_TRUE(run(records).empty());
    ASSERT_EQ(world.controller.flash[0x41], 4);
    const long calls = kMany - callsLeft;
    std::set<std::string> seen;
    // Tries loss points from the middle to the last call. With 1000 calls the step is 2, giving
    // 250 runs; with fewer than 800 the step is 1 and no point in that half is skipped.
    for (long n = calls / 2; n < calls; n += std::max(1L, calls / 400)) {
        world.serialCallsBeforeLoss = n;
        for (const std::string& f : run(records)) {
            seen.insert(f);
        }
    }
    // An exact set: at least one loss must have shown an error, and no loss may show another text.
    EXPECT_EQ(seen, std::set<std::string>{"|Read/write error!"});
}

TEST_F(UpdateProcedureSafetyTest, FileErrorsEightAndNineStopBeforeTheQuestion) {
    const std::vector<UpdateRecord> returning = {{0, 1}, {0x40, 2}, {1, 3}};
    struct Case {
        const char* what;
        std::string bytes;
        const char* box;
    };
    // The same three records in both forms. The iterators copy every byte into the string, NULs
    // included.
    const std::vector<uint8_t> encoded = encodeUpdateFile(returning);
    const Case cases[] = {
        {"plain, pages 0 1 0", plainText(returning), "|file error 8 !"},
        {"encoded, pages 0 1 0", std::string(encoded.begin(), encoded.end()), "|file error 8 !"},
        {"records after 0x1A",
         "0000:0011\r\n\x1A"
         "0040:0022\r\n",
         "|file error 9 !"},
        {"records after 0xFF",
         "0000:0011\r\n0001:0022\xFF"
         "0040:0022\r\n",
         "|file error 9 !"},
    };
    const std::string older = "0040:0011\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        writeFile("V4012-4013.upd", c.bytes);
        writeFile(kUsersTempFile, older);
        update(path("V4012-4013.upd"));
        // A single box and no question: the records are checked before the user is asked, so
        // nothing needs to be undone.
        EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
        EXPECT_TRUE(flashUntouched());
        EXPECT_EQ(statusText, " ");
        EXPECT_FALSE(statusEnabled);
        EXPECT_EQ(world.controller.eeprom[cells::kLockBits], 0x06);
        EXPECT_EQ(readFile(kUsersTempFile), older);
    }
}

// "open error!" keeps its text; below it, what the name is and what to choose instead.
TEST_F(UpdateProcedureSafetyTest, UpdateFileThatIsNoRegularFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo("V4012-4013.upd", 0600), 0);
    // The relative target is looked up from the folder of the link, so this points at the FIFO
    // beside it.
    fs::create_symlink("V4012-4013.upd", "V4012-4014.upd");
    fs::create_symlink("/dev/zero", "V4012-4015.upd");
    fs::create_directory("V4012-4016.upd");
    const std::string notRegular =
        "not a regular file (a FIFO, a device or a socket is never read)";
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"V4012-4013.upd", notRegular},
        {"V4012-4014.upd", notRegular},
        {"V4012-4015.upd", notRegular},
        {"V4012-4016.upd", "a folder, not a file"},
        {"V4012-4017.upd", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        // The whole update runs on the other thread while this one waits, so the fixture is not
        // used from two threads at once. The FIFO is named in every row, as it is what could hold
        // the update up.
        ASSERT_TRUE(returnsAtOnce(start_ / "V4012-4013.upd", [&] { update(path(c.name)); }));
        EXPECT_EQ(boxes(), std::vector<std::string>{"|open error!"});
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].detail,
                  path(c.name) + ": " + c.reason +
                      ".\nChoose the update file itself: a regular file you may read, its name "
                      "ending in \".upd\".");
        // The refusal comes before any byte goes to the controller.
        EXPECT_EQ(world.controller.bytesExchanged(), 0);
        EXPECT_EQ(statusText, " ");
    }
}

// The question says what will happen: the backup (first, as before), both versions, the pages,
// the time on this port's class, and not to unplug.
TEST_F(UpdateProcedureSafetyTest, TheQuestionSaysWhatWillHappen) {
    writeFile("V4012-4013.upd", encodeUpdateFile({{0, 1}, {0x40, 2}, {0x41, 3}}));
    // Cancel ends the update right after the question, so its text can be compared with nothing
    // programmed.
    dialogs.answers.push_back(kAnswerCancel);
    update(path("V4012-4013.upd"), [] {
        UpdateBackup made;
        made.note = "backup of the settings: /b/settings.ks";
        return made;
    });
    ASSERT_EQ(boxes(), std::vector<std::string>{"Warning!|Start update?"});
    // Three records make 2 pages, because 0x40 and 0x41 share one. The two versions come from the
    // file name: V4012-4013 gives V 40.12 and V 40.13.
    EXPECT_EQ(dialogs.boxes[0].detail, "backup of the settings: /b/settings.ks\n"
                                       "Controller firmware: V 40.12\n"
                                       "Update file: V4012-4013.upd, for V 40.12 and V 40.13\n"
                                       "Pages: 2\n"
                                       "Estimated time: 2 s on this port (native)\n"
                                       "Do not unplug the adapter or close the program until it "
                                       "says OK");
    EXPECT_TRUE(flashUntouched());
}

// The backup the question named is gone before anything is written: nothing starts, and the box
// names it. A backup still there lets the update run.
TEST_F(UpdateProcedureSafetyTest, BackupGoneBeforeTheFirstWriteRefuses) {
    writeFile("V4012-4013.upd", encodeUpdateFile({{0, 1}, {0x40, 2}}));
    const std::string backup = path("settings-backup.ks");
    const UpdateBackupMaker maker = [&backup] {
        // Every call writes the file again, so the second round has a backup although the first
        // one deleted it.
        writeFile(backup, "[active set]\n"s);
        UpdateBackup made;
        made.note = "backup of the settings: " + backup;
        made.restore = "restore with: load " + backup;
        made.path = backup;
        return made;
    };
    // The refused round has to come first: flashUntouched requires that no page event has happened
    // in the whole test, and the accepted round causes some.
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed);
        dialogs.boxes.clear();
        // The transcript line for the question appears after the backup was made and before the
        // programming, so deleting the file here hits the gap between the two.
        dialogs.transcript = [&](const std::string& line) {
            if (removed && line.find("text=\"Start update?\"") != std::string::npos) {
                fs::remove(backup);
            }
        };
        update(path("V4012-4013.upd"), maker);
        dialogs.transcript = nullptr;
        if (removed) {
            EXPECT_EQ(boxes(), (std::vector<std::string>{
                                   "Warning!|Start update?",
                                   "ERROR!|The backup " + backup +
                                       " is gone; nothing was written to the controller. Start "
                                       "again to make a new one."}));
            ASSERT_EQ(dialogs.boxes.size(), 2u);
            EXPECT_EQ(dialogs.boxes[1].detail, ""); // no restore line naming what is gone
            EXPECT_TRUE(flashUntouched());
            EXPECT_EQ(statusText, " ");
            EXPECT_FALSE(statusEnabled);
        } else {
            EXPECT_EQ(boxes(), std::vector<std::string>{"Warning!|Start update?"});
            EXPECT_EQ(statusText, "OK");
            EXPECT_EQ(world.controller.flash[0x40], 2);
        }
    }
}

// korvald-cli's update goes through the same procedure and the same rule: a name the rule
// refuses touches nothing, an accepted one is updated.
TEST_F(UpdateProcedureSafetyTest, TheNameRuleOnTheUpdateWithoutWindows) {
    const std::vector<uint8_t> file = encodeUpdateFile({{0, 1}, {0x40, 2}});
    for (const UpdateFileNameCase& c : kUpdateFileNameCases) {
        SCOPED_TRACE(c.path);
        const fs::path name = start_ / c.path;
        // The case names may contain folders, which have to exist before the file can be written.
        fs::create_directories(name.parent_path());
        writeFile(name, file);
        // Taken anew for every name, because accepted names before it have already exchanged bytes
        // with the controller.
        const long before = world.controller.bytesExchanged();
        UpdateByFile view(name.string());
        const bool done = runFirmwareUpdate(view);
        EXPECT_EQ(done, c.accepted);
        if (c.accepted) {
            // front() is evaluated just when the expectation fails, and then the list is not
            // empty.
            EXPECT_TRUE(view.boxes.empty()) << view.boxes.front();
        } else {
            // The box's text, and below it the path and why the rule refuses it.
            EXPECT_EQ(view.boxes, std::vector<std::string>{std::string(kNotAnUpdateFileText) +
                                                           "\n\n" + name.string() + ": " +
                                                           checkUpdateFileName(name).reason + "."});
            EXPECT_EQ(world.controller.bytesExchanged(), before);
        }
    }
}

TEST_F(UpdateProcedureSafetyTest, CancelLeavesAnOlderTempFileAsItWas) {
    const std::vector<UpdateRecord> records = {{0, 1}, {0x40, 2}};
    const std::string older = "an older one, not a line";
    for (bool olderThere : {false, true}) {
        SCOPED_TRACE(olderThere);
        dialogs.boxes.clear();
        std::error_code ec;
        // The first round must start without the file, so that its absence afterwards shows that a
        // cancelled update does not create one.
        fs::remove(kUsersTempFile, ec);
        if (olderThere) {
            writeFile(kUsersTempFile, older);
        }
        writeFile("V4012-4013.upd", encodeUpdateFile(records));
        dialogs.answers.push_back(kAnswerCancel);
        update(path("V4012-4013.upd"));
        EXPECT_EQ(boxes(), std::vector<std::string>{"Warning!|Start update?"});
        EXPECT_TRUE(flashUntouched());
        EXPECT_EQ(fs::exists(kUsersTempFile), olderThere);
        if (olderThere) {
            EXPECT_EQ(readFile(kUsersTempFile), older);
        }
        EXPECT_EQ(statusText, " ");
        EXPECT_FALSE(statusEnabled);
    }

    // Going on leaves it as it was too (it once was emptied and deleted: it is the user's), and
    // no file of ours stays behind.
    dialogs.boxes.clear();
    // Uses the files the last round left, with the older temp.tmp in place. No answer is queued
    // this time, and the update runs through to OK.
    update(path("V4012-4013.upd"));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Warning!|Start update?"});
    EXPECT_EQ(statusText, "OK");
    EXPECT_EQ(world.controller.flash[0x40], 2);
    EXPECT_EQ(readFile(kUsersTempFile), older);
    EXPECT_TRUE(noTempFileOfOurs());
}

// A link named "temp.tmp" is the user's too: never followed, never removed, and the update runs
// through a file of its own.
TEST_F(UpdateProcedureSafetyTest, LinkNamedLikeTheOldTempFileIsLeftAlone) {
    writeFile("precious", "keep me"s);
    // An absolute target, so the link leads to "precious" from any folder.
    fs::create_symlink(start_ / "precious", kUsersTempFile);
    writeFile("V4012-4013.upd", encodeUpdateFile({{0, 1}, {0x40, 2}}));
    update(path("V4012-4013.upd"));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Warning!|Start update?"});
    EXPECT_EQ(statusText, "OK");
    EXPECT_EQ(world.controller.flash[0x40], 2);
    EXPECT_EQ(readFile("precious"), "keep me");
    // is_symlink looks at the name itself. A check with exists() would also pass if the link had
    // been replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(kUsersTempFile));
    EXPECT_TRUE(noTempFileOfOurs());
}

} // namespace
} // namespace korvald
