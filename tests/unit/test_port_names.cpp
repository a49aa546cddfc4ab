// COM numbers kept with their devices: given on first sight, kept across replugs and other
// devices, stored in the user's configuration and never trusted from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hang_guard.h"
#include "posix/port_names.h"
#include "posix/posix_platform.h"
#include "real_disk.h"
#include "test_files.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// "COM1=by-id:a" for each number of a table, in number order.
std::vector<std::string> shown(const std::vector<PortAssignment>& table) {
    // The lastSeen stamp is left out of the text, so comparisons made through this helper say
    // nothing about stamps; tests that care about them check lastSeen separately.
    std::vector<std::string> out;
    for (const auto& a : table) {
        out.push_back("COM" + std::to_string(a.number) + "=" + a.id);
    }
    return out;
}

// A port counts as one of the machine's own UARTs only when native is passed as true. The last
// field stays empty because the numbering tests do not look at it.
PresentPort port(const std::string& id, const std::string& device, bool native = false) {
    return PresentPort{id, device, native, ""};
}

// ---- the numbering alone ----

TEST(PortNumbers, EachSituationKeepsOrGivesTheRightNumbers) {
    // The id is what a number belongs to, and the device path is only where it is found now.
    // ftdiReplugged therefore shares ftdi's id but has another path, and the numbering must treat
    // the two as one device.
    const PresentPort acm = port("by-id:usb-Arduino_Uno_1234-if00", "/dev/ttyACM0");
    const PresentPort s0 = port("sysfs:/devices/pnp0/00:04/tty/ttyS0", "/dev/ttyS0", true);
    const PresentPort s1 = port("sysfs:/devices/pnp0/00:05/tty/ttyS1", "/dev/ttyS1", true);
    const PresentPort ftdi = port("by-id:usb-FTDI_FT232R_USB_UART_A1-if00-port0", "/dev/ttyUSB0");
    const PresentPort ftdiReplugged = port(ftdi.id, "/dev/ttyUSB3");
    const PresentPort cp = port("by-id:usb-Silicon_Labs_CP2102_0001-if00-port0", "/dev/ttyUSB1");
    const struct {
        const char* name;
        std::vector<PortAssignment> stored;
        std::vector<PresentPort> present; // in the order the system lists them
        std::vector<std::string> want;
    } cases[] = {
        {"a machine with native ports only numbers them as before",
         {},
         {s0, s1},
         {"COM1=" + s0.id, "COM2=" + s1.id}},
        {"a new machine numbers its own UARTs first, then the others in listed order",
         {},
         {acm, s0, s1, ftdi},
         {"COM1=" + s0.id, "COM2=" + s1.id, "COM3=" + acm.id, "COM4=" + ftdi.id}},
        {"a device plugged in again on another ttyUSB keeps its number",
         {{1, s0.id, 100}, {2, ftdi.id, 100}},
         {s0, ftdiReplugged},
         {"COM1=" + s0.id, "COM2=" + ftdi.id}},
        {"a new device that sorts first does not move the old one",
         {{1, ftdi.id, 100}},
         {acm, ftdi},
         {"COM1=" + ftdi.id, "COM2=" + acm.id}},
        {"an absent device's number is kept from a newcomer",
         {{1, ftdi.id, 100}},
         {cp},
         {"COM1=" + ftdi.id, "COM2=" + cp.id}},
        {"a number freed by hand is the lowest free one again",
         {{2, ftdi.id, 100}},
         {cp, ftdi},
         {"COM1=" + cp.id, "COM2=" + ftdi.id}},
    };
    for (const auto& c : cases) {
        // The time passed in is 1000 and the stored stamps are 100, so an absent device is 900 old
        // here. It still keeps its number, because age only matters once no number is free.
        AssignedPorts got = assignPortNumbers(c.stored, c.present, 1000);
        // The comparison includes the order, so the table must come back sorted by number. In the
        // last case COM2 is stored and COM1 is given afterwards, yet COM1 is expected first.
        EXPECT_EQ(shown(got.table), c.want) << c.name;
        EXPECT_TRUE(got.unnamed.empty()) << c.name;
    }
}

// Nine devices compete for eight numbers: five stored ones that are present and four newcomers.
// The three absent owners lose their numbers in order of their stamps, COM3 (10), then COM6 (20),
// then COM8 (508), and the newcomers take them in listed order.
TEST(PortNumbers, PastEightTheAbsentDeviceSeenLongestAgoGivesUpItsNumber) {
    std::vector<PortAssignment> stored;
    std::vector<PresentPort> present;
    for (int n = 1; n <= kPortNumbers; ++n) {
        std::string id = "by-id:dev" + std::to_string(n);
        // Seen at 500 + n, except COM6 and COM3, absent longest (COM3 the longer).
        int64_t seen = n == 3 ? 10 : (n == 6 ? 20 : 500 + n);
        stored.push_back({n, id, seen});
        // COM8 is absent too, but its stamp of 508 is far newer than those of COM3 and COM6, so it
        // must be the last of the three to be given up.
        if (n != 3 && n != 6 && n != 8) {
            present.push_back(port(id, "/dev/ttyUSB" + std::to_string(n)));
        }
    }
    present.push_back(port("by-id:new1", "/dev/ttyUSB10"));
    present.push_back(port("by-id:new2", "/dev/ttyUSB11"));
    present.push_back(port("by-id:new3", "/dev/ttyUSB12"));
    present.push_back(port("by-id:new4", "/dev/ttyUSB13"));
    AssignedPorts got = assignPortNumbers(stored, present, 1000);
    EXPECT_EQ(shown(got.table),
              (std::vector<std::string>{"COM1=by-id:dev1", "COM2=by-id:dev2", "COM3=by-id:new1",
                                        "COM4=by-id:dev4", "COM5=by-id:dev5", "COM6=by-id:new2",
                                        "COM7=by-id:dev7", "COM8=by-id:new3"}));
    // All eight now belong to devices present: the fourth newcomer has no number.
    ASSERT_EQ(got.unnamed.size(), 1u);
    EXPECT_EQ(got.unnamed[0].id, "by-id:new4");
    // A table in which numbers changed hands has to be reported as changed, since that flag tells
    // the caller there is something to store.
    EXPECT_TRUE(got.changed);
}

// The changed flag decides whether the file is worth writing. A gap of 10 since the stored stamp
// is too short to count, while a gap of 4000 is long enough; without such a threshold each listing
// would rewrite the file just to refresh the stamps.
TEST(PortNumbers, ListingAgainSoonWritesNothing) {
    const std::vector<PresentPort> present = {port("by-id:a", "/dev/ttyUSB0")};
    AssignedPorts first = assignPortNumbers({}, present, 1000);
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(assignPortNumbers(first.table, present, 1010).changed);
    // Later the stamp is worth keeping, and a clock set back is not taken as "seen long ago".
    AssignedPorts later = assignPortNumbers(first.table, present, 5000);
    EXPECT_TRUE(later.changed);
    EXPECT_EQ(later.table.at(0).lastSeen, 5000);
    // The time now, 10, lies before the stored stamp of 1000. The stamp has to be replaced, or the
    // device would carry a time from the future until the clock caught up.
    EXPECT_TRUE(assignPortNumbers(first.table, present, 10).changed);
}

// ---- the file ----

TEST(PortNumbersFile, WhatIsWrittenIsReadBack) {
    // The numbers leave a gap (1 and 4) and the ids are of both kinds, so the round trip shows
    // that numbers are written out and not derived from the position of a line.
    std::vector<PortAssignment> table = {{1, "sysfs:/devices/pnp0/00:04/tty/ttyS0", 1767600000},
                                         {4, "by-id:usb-FTDI_FT232R_USB_UART_A1-if00-port0", 7}};
    auto back = parsePortAssignments(formatPortAssignments(table));
    EXPECT_EQ(shown(back), shown(table));
    // Stops the test before the indexing below could run past the end of a shorter table.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].lastSeen, 1767600000);
    EXPECT_EQ(back[1].lastSeen, 7);
}

TEST(PortNumbersFile, BadLinesAreLeftOutAndSoundOnesKept) {
    // Most cases put this sound line after the bad ones, which proves that a bad line is skipped
    // by itself and does not end the parsing. In the two duplicate cases it comes first, because
    // the earlier line wins, both for a repeated number and for a repeated device.
    const std::string good = "COM2 by-id:good 5\n";
    // The case with NUL bytes passes its length, 17, to the string constructor; built from the
    // bare literal, the text would end at the NUL and the rest of the line would never reach the
    // parser.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"empty", "", {}},
        {"comments and blanks", "# COM1 by-id:x 1\n\n   \n" + good, {"COM2=by-id:good"}},
        {"a hand-written line without stamp or final newline", "COM3 by-id:x", {"COM3=by-id:x"}},
        {"CRLF and tabs", "COM2\tby-id:good\t5\r\n", {"COM2=by-id:good"}},
        {"garbage", "hello\n\xff\xfe\n=\n" + good, {"COM2=by-id:good"}},
        {"numbers outside 1..8",
         "COM0 by-id:a 1\nCOM9 by-id:b 1\nCOM10 by-id:c 1\nCOM-1 by-id:d 1\nCOM01 by-id:e 1\n" +
             good,
         {"COM2=by-id:good"}},
        {"lower case, unknown kinds of id, empty id",
         "com1 by-id:a 1\nCOM1 path:/dev/ttyUSB0 1\nCOM1 by-id: 1\nCOM1 sysfs: 1\n" + good,
         {"COM2=by-id:good"}},
        {"bad or huge stamps, extra fields",
         "COM1 by-id:a x\nCOM1 by-id:a -5\nCOM1 by-id:a 99999999999999999999\n"
         "COM1 by-id:a 1 2\n" +
             good,
         {"COM2=by-id:good"}},
        {"a second line for a number", good + "COM2 by-id:other 9\n", {"COM2=by-id:good"}},
        {"a second number for a device", good + "COM5 by-id:good 9\n", {"COM2=by-id:good"}},
        {"NUL bytes", std::string("COM1 by-id:a\0b 1\n", 17) + good, {"COM2=by-id:good"}},
        {"a huge line",
         "COM1 by-id:" + std::string(100000, 'x') + " 1\n" + good,
         {"COM2=by-id:good"}},
        {"an id too long",
         "COM1 by-id:" + std::string(600, 'x') + "\n" + good,
         {"COM2=by-id:good"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(parsePortAssignments(c.text)), c.want) << c.name;
    }
}

// ---- on a machine of its own ----

// A sysfs tree, /dev and a configuration folder: devices are plugged in and pulled out as links
// and plain files, the way the kernel and udev show them.
class PortNamesTest : public ::testing::Test {
  protected:
    // First, so that it is there until every other member is gone.
    testutil::RealDisk disk_;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "korvald-ports-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // plug() creates links inside these two folders without making the folders themselves, so
        // they must exist before the first device is plugged in.
        fs::create_directories(root_ / "sys/class/tty");
        fs::create_directories(root_ / "dev/serial/by-id");
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned. had_ keeps an unset variable apart from one set to an empty string.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        // The conf folder is named but not created. The code under test has to make it when it
        // first stores numbers, and one test relies on being able to put a plain file in its
        // place.
        setenv("XDG_CONFIG_HOME", (root_ / "conf").c_str(), 1);
        serial.usePortRoots(sysfsTty(), devDir());
    }
    // The environment belongs to the whole process, so it is put back here; otherwise later tests
    // in the same program would look for their configuration in a folder that has been removed.
    void TearDown() override {
        if (had_) {
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(root_);
    }
    std::string sysfsTty() const { return (root_ / "sys/class/tty").string(); }
    std::string devDir() const { return (root_ / "dev").string(); }
    // This path follows from the XDG_CONFIG_HOME that SetUp() sets; the two have to change
    // together.
    fs::path portsFile() const { return root_ / "conf/korvald-setup/ports"; }

    // A native UART: "pnp0/00:04".
    void plugNative(const std::string& kernel, const std::string& at) {
        // No by-id name is passed, so a native port is known by its sysfs path: "pnp0/00:04" with
        // ttyS0 gives "sysfs:/devices/pnp0/00:04/tty/ttyS0".
        plug(kernel, "devices/" + at, "");
        // plugUsb() writes no type file, so this file and the place in the device tree set a
        // native UART apart from an adapter.
        testutil::writeFile(root_ / "sys/devices" / at / "tty" / kernel / "type", "4\n");
    }
    // A USB adapter at a hub port ("1-1"): its product file, and a by-id link when it has a
    // serial number.
    void plugUsb(const std::string& kernel, const std::string& hubPort, const std::string& product,
                 const std::string& byId) {
        std::string usb = "devices/pci0000:00/usb1/" + hubPort;
        std::string iface = usb + "/" + hubPort + ":1.0";
        bool acm = kernel.rfind("ttyACM", 0) == 0;
        // A ttyACM port hangs directly on the USB interface, while a ttyUSB port has a folder of
        // its own below it. For hub port "1-1" the device is ".../1-1/1-1:1.0" in the first case
        // and ".../1-1/1-1:1.0/ttyUSB0" in the second, so the product file is one level above the
        // device or two.
        std::string device = acm ? iface : iface + "/" + kernel;
        plug(kernel, device, byId);
        // Without a product the file is missing altogether rather than empty, which is what makes
        // describePort() fall back on other names.
        if (!product.empty()) {
            testutil::writeFile(root_ / "sys" / usb / "product", product + "\n");
        }
    }
    // Only the class link, the device node and the by-id links go; the folders under sys/devices
    // stay behind. A device counts as absent because nothing leads to those folders any more.
    void unplug(const std::string& kernel) {
        fs::remove(root_ / "sys/class/tty" / kernel);
        fs::remove(root_ / "dev" / kernel);
        // The links are collected first and removed afterwards, because it is unspecified whether
        // a directory iterator notices entries deleted while it is running.
        std::vector<fs::path> links;
        for (const auto& e : fs::directory_iterator(root_ / "dev/serial/by-id")) {
            // read_symlink gives the text of the link without following it, so this works although
            // the device node has already been removed. A target of "../../ttyUSB0" is matched by
            // its last part.
            if (fs::read_symlink(e.path()).filename() == kernel) {
                links.push_back(e.path());
            }
        }
        for (const auto& link : links) {
            fs::remove(link);
        }
    }

    PosixSerialLines serial;
    fs::path root_;

  private:
    // Creating a link that already exists throws, so a kernel name or by-id name that is still
    // plugged in must go through unplug() before it is used again.
    void plug(const std::string& kernel, const std::string& device, const std::string& byId) {
        fs::path entry = root_ / "sys" / device / "tty" / kernel;
        fs::create_directories(entry);
        // unplug() leaves this folder and its device link in place, so a device plugged in again
        // at the same spot would otherwise fail on the old link.
        fs::remove(entry / "device");
        // The target is relative to the entry folder: from "<device>/tty/<kernel>", two levels up
        // is the device itself.
        fs::create_directory_symlink("../..", entry / "device");
        // Seen from sys/class/tty, "../../" is the sys folder. Resolving this link gives the path
        // under devices from which the sysfs ids are formed.
        fs::create_directory_symlink("../../" + device + "/tty/" + kernel,
                                     root_ / "sys/class/tty" / kernel);
        testutil::writeFile(root_ / "dev" / kernel, "");
        if (!byId.empty()) {
            fs::create_symlink("../../" + kernel, root_ / "dev/serial/by-id" / byId);
        }
    }
    bool had_ = false;
    std::string old_;
};

const char* const kFtdi = "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
const char* const kArduino = "usb-Arduino__www.arduino.cc__0043_7573-if00";

TEST_F(PortNamesTest, ANumberStaysWithItsDeviceAcrossReplugsAndOtherDevices) {
    plugNative("ttyS0", "pnp0/00:04");
    plugUsb("ttyUSB0", "1-1", "FT232R USB UART", kFtdi);
    // Nothing is numbered when a device is plugged in; the first question about a port lists the
    // devices and gives out the numbers.
    EXPECT_EQ(serial.deviceFor("COM1"), devDir() + "/ttyS0");
    EXPECT_EQ(serial.deviceFor("COM2"), devDir() + "/ttyUSB0");
    EXPECT_EQ(serial.describePort("COM2"), "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(serial.describePort("COM1"), "serial port (ttyS0)");

    // An Arduino (ttyACM sorts first) comes, the adapter is pulled out: COM2 names nothing, so
    // no Read can toggle the Arduino's lines through it.
    plugUsb("ttyACM0", "1-2", "Arduino Uno", kArduino);
    unplug("ttyUSB0");
    EXPECT_EQ(serial.deviceFor("COM2"), "");
    EXPECT_EQ(serial.describePort("COM2"), "");
    EXPECT_EQ(serial.deviceFor("COM3"), devDir() + "/ttyACM0");

    // Back in on another number of the kernel's: the same COM.
    plugUsb("ttyUSB1", "1-3", "FT232R USB UART", kFtdi);
    EXPECT_EQ(serial.deviceFor("COM2"), devDir() + "/ttyUSB1");
    EXPECT_EQ(serial.describePort("COM2"), "FT232R USB UART (ttyUSB1)");
    EXPECT_EQ(serial.deviceFor("COM1"), devDir() + "/ttyS0");
    EXPECT_EQ(serial.deviceFor("COM3"), devDir() + "/ttyACM0");

    // Another run of the program reads what this one kept.
    PosixSerialLines next;
    next.usePortRoots(sysfsTty(), devDir());
    // COM3 shows that the stored table was used. A fresh numbering would give COM1 to the UART and
    // then COM2 to the Arduino, which is listed ahead of the adapter.
    EXPECT_EQ(next.deviceFor("COM3"), devDir() + "/ttyACM0");
    std::string text = testutil::readFile(portsFile());
    // The space at the end of the searched text makes sure the whole id was written, followed by
    // its stamp, and not a longer id that merely starts the same way.
    EXPECT_NE(text.find(std::string("COM2 by-id:") + kFtdi + " "), std::string::npos) << text;
    EXPECT_NE(text.find("COM1 sysfs:/devices/pnp0/00:04/tty/ttyS0 "), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(portsFile().c_str(), &st), 0);
    // The mask 0022 picks the write bits of the group and of others; both must be off.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "writable by others";
}

TEST_F(PortNamesTest, DevicesWithoutSerialNumberAreKnownByTheirSysfsPath) {
    // With neither a product nor a by-id link there is only the sysfs path to go by. It contains
    // the hub port and the kernel name, so the number is tied to both.
    plugUsb("ttyUSB0", "1-4", "", "");
    EXPECT_EQ(serial.deviceFor("COM1"), devDir() + "/ttyUSB0");
    EXPECT_EQ(serial.describePort("COM1"), "ttyUSB0");
    PortListing listing = serial.listPorts();
    // The id starts at "/devices", without the temporary folder in front, so the sysfs root in use
    // does not become part of a stored id.
    EXPECT_EQ(listing.numbers[0].id,
              "sysfs:/devices/pci0000:00/usb1/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0");
    // The product from the by-id name where sysfs has none.
    plugUsb("ttyUSB1", "1-5", "", kFtdi);
    // The by-id name is turned into words: "usb-" in front and the serial number and interface
    // behind are dropped, and the underscores become spaces.
    EXPECT_EQ(serial.describePort("COM2"), "FTDI FT232R USB UART (ttyUSB1)");
}

TEST_F(PortNamesTest, PathsAndOtherNamesAreNotNumbered) {
    plugUsb("ttyUSB0", "1-1", "FT232R USB UART", kFtdi);
    // A path is handed back as it is, even one outside the /dev folder this test set up. Only
    // names of the form COMn go through the table, and a number outside 1 to 8 gives an empty
    // string.
    EXPECT_EQ(serial.deviceFor("/dev/ttyUSB7"), "/dev/ttyUSB7");
    EXPECT_EQ(serial.deviceFor("COM9"), "");
    EXPECT_EQ(serial.describePort("COM0"), "");
    EXPECT_EQ(serial.describePort(devDir() + "/ttyUSB0"), "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(serial.describePort(devDir() + "/serial/by-id/" + kFtdi),
              "FT232R USB UART (ttyUSB0)");
    // Unlike deviceFor(), describePort() needs a device that is really listed, so a path that
    // matches none gives an empty description.
    EXPECT_EQ(serial.describePort(devDir() + "/ttyUSB9"), "");
}

// The ports file is the user's: a link to it stays a link (the file it names is written, as
// settings saves follow links), and what we cannot read whole, or is no file, stays exactly as it
// is with one warning, the numbers holding for the run. (Before, a FIFO and a link were swapped
// for a file of ours, and a long file was cut to its first 64 KiB.)
TEST_F(PortNamesTest, AHostileFileInPlaceNeitherHangsNorIsLost) {
    plugUsb("ttyUSB0", "1-1", "FT232R USB UART", kFtdi);
    fs::create_directories(portsFile().parent_path());
    // The stored number is COM4, not the COM1 a fresh numbering would give. Getting COM4 in the
    // oversized case proves that the readable start of the file was used.
    const std::string adapterLine = "COM4 by-id:" + std::string(kFtdi) + " 1\n";
    const std::string longFile =
        adapterLine + std::string(200000, '#') + "\nCOM1 by-id:kept-past-the-start 1\n";
    // Ours means a plain file of the program's stands at the path afterwards, ThroughLink that the
    // link remains and its target was written, and Kept that nothing was touched and a warning was
    // given.
    enum class End { Ours, ThroughLink, Kept };
    const struct {
        const char* name;
        std::function<void()> make;
        End end;
        const char* port = "COM1"; // the adapter's
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(portsFile().c_str(), 0644), 0); }, End::Kept},
        {"a folder", [&] { fs::create_directories(portsFile() / "x"); }, End::Kept},
        {"a link to another file",
         [&] {
             testutil::writeFile(root_ / "elsewhere", "COM5 by-id:other 1\n");
             fs::create_symlink(root_ / "elsewhere", portsFile());
         },
         End::ThroughLink},
        {"a relative link to a file not yet there",
         [&] { fs::create_symlink("../../elsewhere", portsFile()); }, End::ThroughLink},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(mkfifo((root_ / "elsewhere").c_str(), 0644), 0);
             fs::create_symlink(root_ / "elsewhere", portsFile());
         },
         End::Kept},
        {"binary junk", [&] { testutil::writeFile(portsFile(), std::string("\0\xff\n\n\0", 5)); },
         End::Ours},
        {"more than can be read", [&] { testutil::writeFile(portsFile(), longFile); }, End::Kept,
         "COM4"},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link itself and not what it points to, so the target needs its own
        // removal on the next line.
        fs::remove_all(portsFile());
        fs::remove_all(root_ / "elsewhere");
        c.make();
        // symlink_status does not follow links, so a link counts as not regular even when it leads
        // to a plain file. The content is then read only for real plain files; reading a FIFO here
        // would block the test itself.
        const bool regular = fs::is_regular_file(fs::symlink_status(portsFile()));
        const std::string before = regular ? testutil::readFile(portsFile()) : "";
        // A new object for each case, so that numbers and an already given warning from the case
        // before cannot hide a failure.
        PosixSerialLines fresh;
        fresh.usePortRoots(sysfsTty(), devDir());
        // Opening a FIFO for reading normally waits until somebody opens it for writing, and
        // nobody does here. The guard has to be running before the first call that touches the
        // file.
        HangGuard guard(5);
        testing::internal::CaptureStderr();
        std::string device = fresh.deviceFor(c.port);
        // The second call falls inside the same capture: it shows that the number holds when
        // nothing could be stored, and that the warning is not repeated.
        std::string again = fresh.deviceFor(c.port);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(guard.fired()) << c.name;
        EXPECT_EQ(device, devDir() + "/ttyUSB0") << c.name;
        EXPECT_EQ(again, device) << c.name;
        switch (c.end) {
        case End::Ours:
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(portsFile()))) << c.name;
            EXPECT_NE(testutil::readFile(portsFile()).find(kFtdi), std::string::npos) << c.name;
            EXPECT_EQ(err, "") << c.name;
            break;
        case End::ThroughLink: {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(portsFile()))) << c.name;
            // The relative link resolves from its own folder, conf/korvald-setup, so
            // "../../elsewhere" is this same file and both link cases can be checked here.
            const std::string written = testutil::readFile(root_ / "elsewhere");
            EXPECT_NE(written.find(std::string("COM1 by-id:") + kFtdi), std::string::npos)
                << c.name << ": " << written;
            EXPECT_EQ(err, "") << c.name;
            break;
        }
        case End::Kept:
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(portsFile())), regular) << c.name;
            if (regular) {
                EXPECT_EQ(testutil::readFile(portsFile()), before) << c.name << ": rewritten";
            }
            EXPECT_NE(err.find("warning: the COM numbers cannot be kept: "), std::string::npos)
                << c.name;
            EXPECT_NE(err.find("(left as it is)"), std::string::npos) << c.name << ": " << err;
            // The first and the last occurrence being the same means there is exactly one; the
            // check above has already ruled out that there is none.
            EXPECT_EQ(err.find("warning"), err.rfind("warning")) << c.name << ": " << err;
            break;
        }
    }
    // The other file behind the link kept its own line.
    fs::remove_all(portsFile());
    testutil::writeFile(root_ / "elsewhere", "COM5 by-id:other 1\n");
    fs::create_symlink("../../elsewhere", portsFile());
    PosixSerialLines fresh;
    fresh.usePortRoots(sysfsTty(), devDir());
    // COM5 belongs to an absent device, so the adapter gets the lowest free number, COM1, and the
    // rewrite has to carry both lines.
    EXPECT_EQ(fresh.deviceFor("COM1"), devDir() + "/ttyUSB0");
    EXPECT_NE(testutil::readFile(root_ / "elsewhere").find("COM5 by-id:other "), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(portsFile())));
}

// The file's rights are the user's: a rewrite keeps them.
TEST_F(PortNamesTest, ARewriteKeepsTheFilesRights) {
    plugUsb("ttyUSB0", "1-1", "FT232R USB UART", kFtdi);
    fs::create_directories(portsFile().parent_path());
    testutil::writeFile(portsFile(), "# mine\n");
    // The mode is set before the first question about a port, since that question is what causes
    // the rewrite.
    ASSERT_EQ(chmod(portsFile().c_str(), 0600), 0);
    EXPECT_EQ(serial.deviceFor("COM1"), devDir() + "/ttyUSB0");
    struct stat st {};
    ASSERT_EQ(stat(portsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Proves that the file really was rewritten; had it been left alone, the check of its mode
    // would pass without showing anything.
    EXPECT_NE(testutil::readFile(portsFile()).find(kFtdi), std::string::npos);
}

TEST_F(PortNamesTest, OnlyTheStartOfAHugeFileIsReadAndALineCutThereIsDropped) {
    fs::create_directories(portsFile().parent_path());
    std::string text = "COM4 by-id:kept 1\n";
    // Comment lines of 100 bytes bring the text to just below the cap without adding numbers to
    // the table; the resize then fixes the exact distance to the cap.
    while (text.size() + 100 <= kMaxPortsFile) {
        text += std::string(99, '#') + "\n";
    }
    // The cap falls inside this line, after "COM2 by-id:usb-FTD": read whole, it would be another
    // device's number.
    text.resize(kMaxPortsFile - 18, '#');
    text += "\nCOM2 by-id:usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 1\n";
    // This tail lies wholly past the cap and makes the file far larger than what may be read.
    text += std::string(1000000, '#');
    testutil::writeFile(portsFile(), text);
    PortsFileText huge = readPortsFile(portsFile().string());
    EXPECT_EQ(shown(parsePortAssignments(huge.text)),
              (std::vector<std::string>{"COM4=by-id:kept"}));
    EXPECT_EQ(huge.problem, "larger than 64 KiB; only its start is used");
    // A small file's last line needs no newline.
    testutil::writeFile(portsFile(), "COM4 by-id:kept 1\nCOM2 by-id:also 1");
    // The last line is complete here because the file ended, not because reading stopped, so it
    // counts. The result is sorted by number although COM4 comes first in the text.
    PortsFileText small = readPortsFile(portsFile().string());
    EXPECT_EQ(shown(parsePortAssignments(small.text)),
              (std::vector<std::string>{"COM2=by-id:also", "COM4=by-id:kept"}));
    EXPECT_EQ(small.problem, "");
}

TEST_F(PortNamesTest, AnUnwritableFileWarnsOnceAndTheNumbersHoldForTheRun) {
    // A file where the folder should be: no rename can succeed, root or not.
    testutil::writeFile(root_ / "conf", "not a folder");
    plugUsb("ttyUSB0", "1-1", "FT232R USB UART", kFtdi);
    // The capture has to start before the first question about a port, because that is when
    // storing is first tried and the warning is printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial.deviceFor("COM1"), devDir() + "/ttyUSB0");
    // The Arduino after the adapter: COM2 although nothing was stored, and the adapter, pulled
    // out, keeps COM1.
    plugUsb("ttyACM0", "1-2", "Arduino Uno", kArduino);
    unplug("ttyUSB0");
    // Empty, and not the Arduino's path: the object remembers in memory that COM1 belongs to the
    // absent adapter, even though no file could record it.
    EXPECT_EQ(serial.deviceFor("COM1"), "");
    EXPECT_EQ(serial.deviceFor("COM2"), devDir() + "/ttyACM0");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("warning: the COM numbers cannot be kept"), std::string::npos) << err;
    EXPECT_EQ(err.find("warning"), err.rfind("warning")) << "warned more than once: " << err;
}

} // namespace
} // namespace korvald
