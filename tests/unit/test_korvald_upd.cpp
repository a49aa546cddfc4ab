// korvald-upd as a user runs it: its exit status, its messages, and what it leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "update/update_file.h"
#include "update_by_file.h"

// POSIX leaves this declaration to the program. run() copies these entries to build the tool's own
// environment.
extern char** environ;

#ifdef KORVALD_UPD
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using korvald::testutil::readFile;

const std::string kData = KORVALD_TEST_DATA "/upd/";
// Serves as both the group and the user number when a run gives up root.
constexpr uid_t kNobody = 65534;

// What one run left behind. The out member stays empty when the run sent its standard output to a
// path of its own.
struct ToolRun {
    int status = -1; // exit status; -1 when it did not exit
    std::string out;
    std::string err;
};

// NeedsNoTemporaryFile fills the first four members by position, so reordering them would change
// its cases without a compile error in some orders. A new member belongs at the end with a
// default.
struct Options {
    // An empty path makes run() use the test's own folder.
    fs::path cwd;
    std::string tmpdir;          // TMPDIR, when not empty
    std::string stdoutPath;      // standard output goes there instead of being captured
    bool asUnprivileged = false; // when run by root, the tool runs as "nobody"
    rlim_t fileSizeLimit = 0;    // bytes any file it writes may hold; 0: no limit
};

// Gives each test a fresh folder with the sample files and a second one with a copy of the tool.
// Tests call run(), which starts that copy as a real process and collects its exit status and
// output, then they look at what remains in the first folder.
class KorvaldUpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvald-upd-tool-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // buffer, and the path is valid only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // mkdtemp makes a folder that its owner alone may use. A run as another user has to enter
        // this one and create its output here.
        fs::permissions(dir_, fs::perms::all, fs::perm_options::replace);
        // Seven files are copied. FailedWriteKeepsTheOlderFile counts the entries of this folder,
        // so a change to this list changes the number it expects.
        for (const char* name : {"two_pages.upd", "two_pages_encoded.upd", "pages_0_1_0.upd",
                                 "pages_0_1_0_encoded.upd", "records_after_1a.upd",
                                 "records_after_ff.upd", "end_mark_padding.upd"}) {
            fs::copy_file(kData + name, dir_ / name);
        }
        // The tool runs from a folder of its own that every user may enter: a run as "nobody"
        // must not depend on the checkout's folders being open to others.
        std::string binPattern = (fs::temp_directory_path() / "korvald-upd-bin-XXXXXX").string();
        ASSERT_NE(::mkdtemp(binPattern.data()), nullptr);
        bin_ = binPattern;
        fs::permissions(bin_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        tool_ = (bin_ / "korvald-upd").string();
        fs::copy_file(KORVALD_UPD, tool_);
        // The copy may take over the mode of the built tool, so its mode is set outright to let
        // other users read and execute it.
        fs::permissions(tool_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    }
    // Some tests take away write permission or all permissions, which would stop an ordinary user
    // from deleting the tree. Owner rights are put back first, and removal comes last.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        // A subfolder gets its rights back in the loop body, before the iterator enters it on the
        // next step.
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
        fs::remove_all(bin_, ec);
    }

    // Gives a full path, so an argument means the same file whichever working directory the run
    // uses.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // Starts the tool with fork and execve, waits for it and reads back its output. All strings
    // and pointer arrays are built before the fork, which leaves the child little to do but set up
    // its descriptors, folder, user and limits. If that setup or the execve fails, the child exits
    // with 127, which differs from the 0 and 1 the tests expect.
    ToolRun run(const std::vector<std::string>& args, Options options = {}) {
        if (options.cwd.empty()) {
            options.cwd = dir_;
        }
        // The captured output goes to the test's folder even when the tool works in another one,
        // so a sealed working directory stays untouched by the capture.
        const fs::path outPath = dir_ / "captured-out";
        const fs::path errPath = dir_ / "captured-err";
        std::vector<std::string> argStrings = {tool_};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        // These pointers lead into argStrings, which must not grow or change from here until
        // execve. That is why all arguments are added first.
        std::vector<char*> argv;
        for (std::string& a : argStrings) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) {
            // Comparing seven characters includes the equals sign, so a variable whose name merely
            // begins with TMPDIR is kept.
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) {
                envStrings.push_back(*e);
            }
        }
        // Without a value the tool gets no TMPDIR at all, rather than the one the tests were
        // started with.
        if (!options.tmpdir.empty()) {
            envStrings.push_back("TMPDIR=" + options.tmpdir);
        }
        // As with argv, the pointers are taken once envStrings is complete, and execve needs the
        // closing null.
        std::vector<char*> envp;
        for (std::string& e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const std::string out = options.stdoutPath.empty() ? outPath.string() : options.stdoutPath;
        // Only root can change to another user. For anyone else the request is ignored, as setgid
        // and setuid would fail and end the child with 127.
        const bool drop = options.asUnprivileged && ::geteuid() == 0;

        pid_t pid = ::fork();
        if (pid == 0) {
            // Opened while the child still has the rights of the test, so the capture does not
            // depend on what the unprivileged user may write.
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The order matters: the group is changed before the user, because a process that has
            // given up root may no longer change its group. The chain stops at the first failure.
            // _exit is used so that the copied test process does not flush buffers or run exit
            // handlers that belong to the parent.
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(options.cwd.c_str()) != 0 ||
                (drop && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))) {
                ::_exit(127);
            }
            // The limit and the ignored signal both carry over through execve. With its default
            // action the signal would kill the tool at the first write past the limit, and it
            // could not report the error.
            if (options.fileSizeLimit != 0) {
                // A write past the limit then fails with EFBIG, as on a full disk.
                std::signal(SIGXFSZ, SIG_IGN);
                // The limit holds for each file separately, including the captured output and
                // error text.
                const struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    ::_exit(127);
                }
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ToolRun result;
        int status = 0;
        // Reports a failed fork or wait as a test failure and returns the default result, whose
        // status of -1 matches no expected exit status.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
            ADD_FAILURE() << "the tool did not run";
            return result;
        }
        // A tool killed by a signal has no exit status, so it is given -1 and cannot be taken for
        // a normal refusal with 1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // When the output was sent elsewhere, no captured-out file was made and there is nothing
        // to read.
        if (options.stdoutPath.empty()) {
            result.out = readFile(outPath);
        }
        result.err = readFile(errPath);
        // Both captures are removed so that tests which list or count the folder see just what the
        // tool left. Removing a file that does not exist is no error here.
        fs::remove(outPath);
        fs::remove(errPath);
        return result;
    }

    // Holds the sample files, the captures and, by default, the tool's working directory.
    fs::path dir_;
    fs::path bin_;
    std::string tool_;
};

// Puts each sample through check, decode and encode, which must agree on whether the file is
// acceptable.
TEST_F(KorvaldUpdTest, CheckRefusesFileErrorsEightAndNine) {
    struct Case {
        const char* file;
        int status;
        const char* message; // on standard error
    };
    const Case cases[] = {
        {"pages_0_1_0.upd", 1, "line 4: file error 8 ! (the records of page 0 (0x0000-0x003F)"},
        {"pages_0_1_0_encoded.upd", 1, "record 4: file error 8 ! (the records of page 0 "},
        {"records_after_1a.upd", 1, "line 3: file error 9 ! (more data after the end mark"},
        {"records_after_ff.upd", 1, "line 3: file error 9 !"},
        {"end_mark_padding.upd", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* command : {"check", "decode"}) {
            ToolRun r = run({command, at(c.file)});
            EXPECT_EQ(r.status, c.status) << command << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << "\n" << r.err;
            // A refused file must not get the summary that a passed one prints.
            if (c.status != 0) {
                EXPECT_EQ(r.out.find("records:"), std::string::npos) << r.out;
            }
        }
        // Nor is such a file encoded.
        ToolRun r = run({"encode", at(c.file), at("out.upd")});
        EXPECT_EQ(r.status, c.status) << r.err;
        // The output has to exist exactly when the input was accepted, so a refusal may not leave
        // even a partial file.
        EXPECT_EQ(fs::exists(dir_ / "out.upd"), c.status == 0);
        std::error_code ec;
        // Clears the output so that the existence check for a following row starts fresh.
        fs::remove(dir_ / "out.upd", ec);
    }
    // Shows that the summary really contains "records:", without which the check for its absence
    // above would prove nothing.
    ToolRun passed = run({"check", at("end_mark_padding.upd")});
    EXPECT_NE(passed.out.find("records: 2\n"), std::string::npos) << passed.out;
}

// The records are decoded in memory: the tool runs with its temporary directory missing, and
// where neither that directory nor the working directory can be written.
TEST_F(KorvaldUpdTest, NeedsNoTemporaryFile) {
    // The reference is the unencoded file with the same records, read from the test data rather
    // than from the copy.
    const std::string expected = readFile(kData + "two_pages.upd");
    fs::create_directory(dir_ / "sealed");
    fs::create_directory(dir_ / "sealed-tmp");
    // Read and enter, but not write, for all users. Root is not held back by these bits, so the
    // case that relies on them asks for an unprivileged run.
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_ / "sealed", readOnly, fs::perm_options::replace);
    fs::permissions(dir_ / "sealed-tmp", readOnly, fs::perm_options::replace);
    struct Case {
        const char* what;
        Options options;
    };
    // The options are given in member order: working directory, TMPDIR, standard output,
    // unprivileged. Only the last row drops root, as the first two fail by the path itself and not
    // by permissions.
    const Case cases[] = {
        {"no temporary directory", {dir_, (dir_ / "missing").string(), "", false}},
        {"TMPDIR names a file", {dir_, at("two_pages.upd"), "", false}},
        {"nothing writable", {dir_ / "sealed", (dir_ / "sealed-tmp").string(), "", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : {"check", "decode"}) {
            ToolRun r = run({command, at("two_pages_encoded.upd")}, c.options);
            EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
            EXPECT_EQ(r.err, "") << command;
        }
        ToolRun r = run({"decode", at("two_pages_encoded.upd")}, c.options);
        // The tool's decoded text is expected with bare line feeds, so carriage returns are taken
        // out of the reference before the two are compared.
        std::string plain;
        for (char ch : expected) {
            if (ch != '\r') {
                plain += ch;
            }
        }
        EXPECT_EQ(r.out, plain);
    }
    // A successful run is not enough: neither folder may hold anything the tool left.
    EXPECT_TRUE(fs::is_empty(dir_ / "sealed"));
    EXPECT_TRUE(fs::is_empty(dir_ / "sealed-tmp"));
}

TEST_F(KorvaldUpdTest, EveryOpenFailureSaysWhy) {
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here. A tool
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(at("fifo.upd").c_str(), 0644), 0);
    fs::create_directory(dir_ / "folder.upd");
    fs::copy_file(kData + "two_pages.upd", dir_ / "locked.upd");
    // The owner loses access too, so the file is unreadable even when the tests run as an ordinary
    // user.
    fs::permissions(dir_ / "locked.upd", fs::perms::none, fs::perm_options::replace);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The rows cover both ends: an input that is missing, of the wrong kind or locked, and an
    // output that cannot be created. /dev/zero never ends, so it has to be refused by its kind and
    // not by reading it. folder.upd serves as a bad input in one row and as a bad output in
    // another.
    const Case cases[] = {
        {{"check", at("missing.upd")}, "cannot open the file: No such file or directory"},
        {{"check", at("folder.upd")}, "cannot open the file: a folder, not a file"},
        {{"check", at("fifo.upd")}, "cannot open the file: not a regular file"},
        {{"check", "/dev/zero"}, "cannot open the file: not a regular file"},
        {{"check", at("locked.upd")}, "cannot open the file: Permission denied"},
        {{"decode", at("missing.upd")}, "cannot open the file: No such file or directory"},
        {{"decode", at("locked.upd")}, "cannot open the file: Permission denied"},
        {{"encode", at("folder.upd"), at("out.upd")}, "cannot open the file: a folder, not a file"},
        {{"encode", at("two_pages.upd"), at("no-folder/out.upd")},
         "cannot create the file: No such file or directory"},
        {{"encode", at("two_pages.upd"), at("folder.upd")},
         "cannot create the file: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Options options;
        options.asUnprivileged = true; // so that the locked file stays locked for root
        ToolRun r = run(c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(KorvaldUpdTest, OutputThatCannotBeWrittenFails) {
    // The test needs the device on which writes fail with "No space left on device", and it is not
    // present on all systems.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Rows that end in /dev/full fail while writing their result. The others fail on standard
    // output, where check and decode print their text and encode and image print their closing
    // message, so even a finished file does not make the run a success.
    const Case cases[] = {
        {{"check", at("two_pages_encoded.upd")},
         "standard output: write error: No space left on device"},
        {{"decode", at("two_pages_encoded.upd")},
         "standard output: write error: No space left on device"},
        {{"encode", at("two_pages.upd"), "/dev/full"}, "/dev/full: write error: No space left"},
        {{"encode", at("two_pages.upd"), at("out.upd")},
         "standard output: write error: No space left on device"},
        {{"image", at("image.bin"), "/dev/full"}, "/dev/full: write error: No space left"},
        {{"image", at("image.bin"), at("out.upd")},
         "standard output: write error: No space left on device"},
    };
    // The table holds only paths, so the image can be written after it, but it must exist before
    // the first run.
    korvald::testutil::writeFile(dir_ / "image.bin", "\x01\x02\x03"s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Options options;
        // Standard output is full in all runs, even those whose named output is /dev/full. Their
        // message must still name that file and not standard output.
        options.stdoutPath = "/dev/full";
        ToolRun r = run(c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The same runs with a writable output succeed.
    for (const Case& c : cases) {
        // Rows that name the full device as their result would fail again and are left out.
        if (c.args.back() != "/dev/full") {
            EXPECT_EQ(run(c.args).status, 0) << c.args[0];
        }
    }
}

// korvald-upd judges a name by the update's own rule: a path the update refuses names no versions,
// whatever a folder in it is called.
TEST_F(KorvaldUpdTest, CheckUsesTheUpdatesNameRule) {
    // The table gives each path with the verdict and the two versions that the tool must report
    // for it.
    for (const korvald::UpdateFileNameCase& c : korvald::kUpdateFileNameCases) {
        SCOPED_TRACE(c.path);
        const fs::path name = dir_ / c.path;
        // A case's path may contain folders, which must exist before the copy.
        fs::create_directories(name.parent_path());
        fs::copy_file(kData + "two_pages_encoded.upd", name, fs::copy_options::overwrite_existing);
        ToolRun r = run({"check", name.string()});
        // A name the update refuses is a warning and not an error, so the status is 0 for accepted
        // and refused names alike.
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.accepted) {
            // Two four-digit versions make a line of 32 characters, so the buffer has ample room.
            char line[64];
            std::snprintf(line, sizeof line, "compatible versions: %04X, %04X\n",
                          static_cast<unsigned>(c.first), static_cast<unsigned>(c.second));
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.out.find("compatible versions: none ("), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("the update refuses such a file"), std::string::npos) << r.err;
        }
    }
}

// A raw program-memory image becomes an encoded update file of every page that is not erased,
// whole; the records read back as the image's bytes.
TEST_F(KorvaldUpdTest, ImageBecomesAnUpdateFileOfItsUsedPages) {
    // With 64 bytes to a page, 200 bytes are three full pages and 8 bytes of page 3. The three
    // bytes set below fall in page 0, page 2 (0x85 is 133) and page 3 (0xC7 is 199, the last
    // byte), so page 1 stays erased. The records are 64 + 64 + 8 = 136, since the short page is
    // not padded.
    std::string image(200, '\xFF'); // pages 0 to 3, the last one short
    image[0x00] = 0x11;
    image[0x85] = 0x22;
    image[0xC7] = 0x33;
    korvald::testutil::writeFile(dir_ / "image.bin", image);
    // The two versions in the output's name are the ones check must report further down.
    ToolRun made = run({"image", at("image.bin"), at("V4012-4013.upd")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out, at("V4012-4013.upd") + ": 136 records encoded\n");

    ToolRun check = run({"check", at("V4012-4013.upd")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("form: encoded\ncompatible versions: 4012, 4013\ncheck: passed\n"),
              std::string::npos)
        << check.out;
    // Each used page is programmed once, and page 1 is missing from the list.
    EXPECT_NE(check.out.find("pages touched: 3 (0, 2-3), page programs: 3\n"), std::string::npos)
        << check.out;
    ToolRun decoded = run({"decode", at("V4012-4013.upd")});
    ASSERT_EQ(decoded.status, 0);
    std::istringstream lines(decoded.out);
    std::string line;
    std::size_t count = 0;
    // Each decoded line must parse as a record by the update's own parser, which ties the tool's
    // text to the format the update reads.
    while (std::getline(lines, line)) {
        korvald::UpdateRecord record;
        ASSERT_EQ(korvald::parseRecord(line, record), korvald::UpdateFileError::None) << line;
        // char may be signed, in which case 0xFF would be compared as -1. The cast gives the byte
        // its unsigned value.
        EXPECT_EQ(record.data, static_cast<uint8_t>(image[record.address])) << line;
        EXPECT_NE(record.address / 64, 1) << line; // the erased page is left out
        ++count;
    }
    // The loop checks only the records that are there, so the total is needed to catch missing
    // ones.
    EXPECT_EQ(count, 136u);

    // Refused: nothing to program, too large for the program memory, no image at all.
    korvald::testutil::writeFile(dir_ / "erased.bin", std::string(64, '\xFF'));
    // One byte more than the 16384 that fit, to test the limit exactly at its edge.
    korvald::testutil::writeFile(dir_ / "large.bin", std::string(16385, '\x01'));
    const struct {
        const char* image;
        const char* message;
    } refusals[] = {
        {"erased.bin", "the image holds no byte to program"},
        {"large.bin", "larger than the program memory (16384 bytes)"},
        {"missing.bin", "cannot open the file: No such file or directory"},
    };
    // All three are refused with status 1 and must leave no output. missing.bin is deliberately
    // never written.
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.image);
        ToolRun r = run({"image", at(c.image), at("out.upd")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.upd"));
    }
    // A name the update would refuse is made, with a warning.
    ToolRun badName = run({"image", at("image.bin"), at("firmware.bin")});
    EXPECT_EQ(badName.status, 0);
    EXPECT_NE(badName.err.find("warning: the name has no \".upd\"; the update refuses such a file"),
              std::string::npos)
        << badName.err;
}

// A write that fails part way leaves the file that was there as it was, and no half file beside
// it (the output was once emptied first and left half written).
TEST_F(KorvaldUpdTest, FailedWriteKeepsTheOlderFile) {
    // Builds 4096 records at rising addresses, one to a line. Address 37, for example, gives
    // "0025:0003", as 37 * 7 = 259 and its low byte is 3. A line takes 11 characters with its line
    // ending, so it fits the buffer of 16.
    std::string plain;
    for (unsigned a = 0; a < 4096; ++a) {
        char line[16];
        std::snprintf(line, sizeof line, "%04X:00%02X\r\n", a, (a * 7) & 0xFF);
        plain += line;
    }
    korvald::testutil::writeFile(dir_ / "big.upd", plain);
    const std::string older = "the update file made before\n";
    // The older file has the very name the encode run is to write, so any early truncation would
    // show in its content.
    korvald::testutil::writeFile(dir_ / "V4012-4013.upd", older);
    Options limited;
    limited.fileSizeLimit = 4096; // the encoded form needs 32928 bytes
    ToolRun r = run({"encode", at("big.upd"), at("V4012-4013.upd")}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("V4012-4013.upd: cannot create the file: File too large"),
              std::string::npos)
        << r.err;
    // The content is compared in full, so an emptied or partly replaced file fails.
    EXPECT_EQ(readFile(dir_ / "V4012-4013.upd"), older);
    // Counts what is in the folder to find a leftover temporary file under any name: seven
    // samples, big.upd and the older output make nine. run() has already removed its captures.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
        ++entries;
    }
    EXPECT_EQ(entries, 9u) << "a file was left beside the output"; // the fixtures, big, the output

    // The same command without the limit succeeds, which shows that the limit caused the failure
    // and that an existing output can be replaced.
    ToolRun done = run({"encode", at("big.upd"), at("V4012-4013.upd")});
    EXPECT_EQ(done.status, 0) << done.err;
    // 160 bytes and eight for each of the 4096 records make 32928, far above the 4096 allowed in
    // the failed run.
    EXPECT_EQ(fs::file_size(dir_ / "V4012-4013.upd"), 160u + 4096u * 8u);
}

} // namespace
#endif
