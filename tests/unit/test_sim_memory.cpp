// The simulated controller's memory file: kept whole across a failed save, and a file that holds
// no memory image is left alone with what to do about it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "sim/sim_world.h"
#include "test_files.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using State = sim::SimWorld::MemoryFile::State;

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "korvald-mem-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

constexpr std::size_t kImageBytes = std::size_t{sim::kCells} + sim::kFlashBytes;

// A controller unlike the demo's, so that a load that took nothing shows.
void makeChanged(sim::SimWorld& w) {
    w.applyPreset("type2");
    for (std::size_t i = 0; i < w.controller.flash.size(); ++i) {
        w.controller.flash[i] = static_cast<uint8_t>(i * 7);
    }
}

// The demo's controller: set up as it leaves the bench, its program memory blank.
struct Demo {
    Demo() {
        world.applyPreset("default");
        std::fill(world.controller.flash.begin(), world.controller.flash.end(), 0xFF);
    }
    sim::SimWorld world;
};

TEST(SimMemory, AnImageIsKeptAndANewFileIsTheDemosController) {
    Folder dir;
    const std::string path = (dir.path / "korvald-demo.mem").string();
    const Demo demo;
    sim::SimWorld fresh;
    makeChanged(fresh);
    EXPECT_EQ(fresh.loadMemory(path).state, State::New);
    EXPECT_EQ(fresh.controller.eeprom, demo.world.controller.eeprom);
    EXPECT_EQ(fresh.controller.flash, demo.world.controller.flash);
    EXPECT_FALSE(fs::exists(path)); // loading makes nothing

    sim::SimWorld saved;
    makeChanged(saved);
    std::string reason;
    ASSERT_TRUE(saved.saveMemory(path, &reason)) << reason;
    EXPECT_EQ(fs::file_size(path), kImageBytes);
    sim::SimWorld again;
    EXPECT_EQ(again.loadMemory(path).state, State::Kept);
    EXPECT_EQ(again.controller.eeprom, saved.controller.eeprom);
    EXPECT_EQ(again.controller.flash, saved.controller.flash);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1)
        << "a temporary file was left";
}

// Anything but an image is refused, named, left exactly as it is, and the advice is given.
TEST(SimMemory, AFileThatIsNoImageIsRefusedAndLeftAlone) {
    Folder dir;
    struct Case {
        const char* name;
        const char* kind; // "file", "folder" or "link"
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"emptied.mem", "file", "", "not a memory image of the simulated controller (0 bytes"},
        {"short.mem", "file", std::string(kImageBytes - 1, '\1'), "(16639 bytes where an image"},
        {"long.mem", "file", std::string(kImageBytes + 1, '\1'), "(16641 bytes where an image"},
        {"mine.ksettings", "file", "korvald-settings 1\n", "not a memory image"},
        {"a-folder.mem", "folder", "", "not a regular file"},
        {"link.mem", "link", "", "a symbolic link"},
    };
    const Demo demo;
    writeFile(dir.path / "image", std::string(kImageBytes, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path / c.name;
        const std::string kind = c.kind;
        if (kind == "folder") {
            fs::create_directory(p);
        } else if (kind == "link") {
            fs::create_symlink(dir.path / "image", p);
        } else {
            writeFile(p, c.bytes);
        }
        sim::SimWorld w;
        makeChanged(w);
        const sim::SimWorld::MemoryFile m = w.loadMemory(p.string());
        EXPECT_EQ(m.state, State::Refused);
        EXPECT_EQ(m.message.rfind(p.string() + ": ", 0), 0u) << m.message;
        EXPECT_NE(m.message.find(c.why), std::string::npos) << m.message;
        EXPECT_NE(m.message.find("remove it to start from the demo's controller"),
                  std::string::npos)
            << m.message;
        // The run goes on as the demo's controller, never half the file.
        EXPECT_EQ(w.controller.eeprom, demo.world.controller.eeprom);
        EXPECT_EQ(w.controller.flash, demo.world.controller.flash);
        if (kind == "file") {
            EXPECT_EQ(readFile(p), c.bytes);
        } else if (kind == "link") {
            EXPECT_TRUE(fs::is_symlink(p));
        }
    }
}

// A save that fails half way (here: the file-size limit hit) leaves the last image whole: it is
// never emptied and rewritten in place.
TEST(SimMemory, AFailedSaveLeavesTheLastImageWhole) {
    Folder dir;
    const std::string path = (dir.path / "korvald-demo.mem").string();
    sim::SimWorld before;
    makeChanged(before);
    ASSERT_TRUE(before.saveMemory(path));
    const std::string image = readFile(path);
    ASSERT_EQ(image.size(), kImageBytes);

    const Demo after;
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    rlimit small = kept;
    small.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string reason;
    const bool saved = after.world.saveMemory(path, &reason);
    ::setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_NE(reason, "");
    EXPECT_EQ(readFile(path), image);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1)
        << "a temporary file was left";
}

} // namespace
} // namespace korvald
