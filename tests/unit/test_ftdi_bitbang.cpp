// Which cables the batch path takes: the chip behind a tty, found from sysfs as the kernel shows
// it, without opening anything.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "posix/ftdi_bitbang.h"
#include "test_files.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty folder laid out like sysfs, and the code under test is pointed at
// its class/tty instead of the real one.
class FtdiBitbangTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvald-sysfs-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so the pattern must be writable and is copied to
        // root_ only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "class/tty");
    }
    void TearDown() override { fs::remove_all(root_); }

    // ttyUSB0 on interface 1-1:1.0 of USB device 1-1 (bus 1, address 7) with these ids.
    void plug(const std::string& vendor, const std::string& product, const std::string& release) {
        fs::path usb = root_ / "devices/usb1/1-1";
        // The ids belong to 1-1, two levels above the ttyUSB0 folder the link leads to, so a
        // lookup has to climb from there.
        fs::create_directories(usb / "1-1:1.0/ttyUSB0");
        testutil::writeFile(usb / "idVendor", vendor + "\n");
        testutil::writeFile(usb / "idProduct", product + "\n");
        testutil::writeFile(usb / "bcdDevice", release + "\n");
        testutil::writeFile(usb / "busnum", std::string("1\n"));
        testutil::writeFile(usb / "devnum", std::string("7\n"));
        fs::create_directories(root_ / "class/tty/ttyUSB0");
        // Creating a link over an existing one throws, so the last row's link goes first; on the
        // first call there is none and remove just returns false.
        fs::remove(root_ / "class/tty/ttyUSB0/device");
        fs::create_directory_symlink(usb / "1-1:1.0/ttyUSB0", root_ / "class/tty/ttyUSB0/device");
    }
    fs::path root_;
};

TEST_F(FtdiBitbangTest, OnlyChipsWithSynchronousBitbangOnOneInterfaceAreTaken) {
    // Vendor and product alone do not decide: 0403:6001 is taken at release 0600 but refused at
    // 0400, while 6010 is refused even at 0700.
    const struct {
        const char* vendor;
        const char* product;
        const char* release;
        bool taken;
        const char* why;
    } cases[] = {
        {"0403", "6001", "0600", true, ""},                         // FT232R
        {"0403", "6015", "1000", true, ""},                         // FT-X
        {"0403", "6001", "0400", false, "no synchronous bit-bang"}, // FT232BM
        {"0403", "6010", "0700", false, "only FT232R and FT-X"},    // FT2232
        {"1a86", "7523", "0264", false, "not an FTDI chip"},        // CH340
        {"067b", "2303", "0300", false, "not an FTDI chip"},        // PL2303
    };
    // One object serves all rows, so its answer must follow the ids as plug() rewrites them.
    FtdiBitbang chip((root_ / "class/tty").string());
    for (const auto& c : cases) {
        plug(c.vendor, c.product, c.release);
        UsbFacts usb = usbFactsOf("/dev/ttyUSB0", (root_ / "class/tty").string());
        EXPECT_EQ(usb.bus, 1);
        EXPECT_EQ(usb.address, 7);
        std::string why;
        EXPECT_EQ(chip.offers("/dev/ttyUSB0", why), c.taken) << c.product;
        // A taken row has an empty fragment, which find() matches at 0, so only refused rows check
        // the reason.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.product << ": " << why;
    }
}

TEST_F(FtdiBitbangTest, NoUsbDeviceBehindTheTtyIsNotTaken) {
    fs::create_directories(root_ / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(root_ / "class/tty/ttyS0");
    // This link resolves, but no folder above its target holds USB ids, unlike ttyUSB9 below,
    // which has no entry.
    fs::create_directory_symlink(root_ / "devices/platform/serial8250/tty/ttyS0",
                                 root_ / "class/tty/ttyS0/device");
    FtdiBitbang chip((root_ / "class/tty").string());
    std::string why;
    EXPECT_FALSE(chip.offers("/dev/ttyS0", why));
    EXPECT_FALSE(chip.offers("/dev/ttyUSB9", why)); // not there at all
    EXPECT_FALSE(chip.open("/dev/ttyUSB9", 0x15, 1000000, why));
    EXPECT_NE(why, "");
}

} // namespace
} // namespace korvald
