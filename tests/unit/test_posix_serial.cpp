#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "headless/headless_dialogs.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/posix_platform.h"

namespace korvald {
namespace {

class PosixSerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSession();
        real.install();
        platform().dialogs = &dialogs;
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    void TearDown() override {
        closeSerialPort();
        close(master);
        platform() = Platform{};
    }
    void choose(const std::string& name) {
        adapterPort().name = name;
        adapterPort().deviceName = name;
        adapterPort().isSerial = true;
    }
    PosixPlatform real;
    HeadlessDialogs dialogs;
    int master = -1;
    std::string slave;
};

// A pseudo-terminal opens and takes its settings but has no modem lines.
TEST_F(PosixSerialTest, PseudoTerminalOpensButShowsNoAdapter) {
    real.serial.useDeviceTable({{"COM3", slave}});
    choose("COM3");
    EXPECT_TRUE(openSerialPort().ok());
    EXPECT_TRUE(lineDriver().serialOpen);
    EXPECT_FALSE(testAdapter().ok());
    EXPECT_EQ(errorText(), "No Adaptor found at COM3\n");
    EXPECT_FALSE(lineDriver().adapterVerified);
}

TEST_F(PosixSerialTest, MissingDeviceCannotBeOpened) {
    real.serial.useDeviceTable({{"COM3", "/dev/korvald-no-such-device"}});
    for (const char* name : {"COM3", "COM4"}) {
        choose(name);
        EXPECT_FALSE(testAdapter().ok()) << name;
        EXPECT_EQ(errorText(), "COM-Init-Error!") << name;
        EXPECT_FALSE(lineDriver().serialOpen);
    }
}

TEST_F(PosixSerialTest, OpenIsExclusive) {
    real.serial.useDeviceTable({{"COM3", slave}});
    ASSERT_TRUE(real.serial.open("COM3"));
    // The exclusive mode belongs to the terminal; root may open it again to look.
    int other = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
        return;
    }
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    close(other);
    EXPECT_EQ(exclusive, 1);
}

TEST_F(PosixSerialTest, SettingsAreAppliedToThePort) {
    real.serial.useDeviceTable({{"COM3", slave}});
    choose("COM3");
    ASSERT_TRUE(openSerialPort().ok());
    SerialLineSettings s;
    ASSERT_TRUE(real.serial.readSettings(s));
    EXPECT_EQ(s.baud, 9600u);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, 'N');
    EXPECT_EQ(s.stopBits, 1);
}

TEST(SerialDevices, ListsRealPortsInNameOrderWithoutOpeningThem) {
    char tmpl[] = "/tmp/korvald-tty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    auto add = [&](const std::string& name, const char* type) {
        mkdir((root + "/" + name).c_str(), 0755);
        if (type != nullptr) {
            std::ofstream(root + "/" + name + "/type") << type << "\n";
        }
    };
    add("ttyS0", "4");
    add("ttyS1", "0"); // a placeholder without a UART
    add("ttyS10", "4");
    add("ttyS2", "4");
    add("ttyUSB0", nullptr);
    add("ttyACM0", nullptr);
    add("tty5", nullptr);
    auto devices = listSerialDevices(root, "/dev");
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2",
                                                 "/dev/ttyS10", "/dev/ttyUSB0"}));
    std::system(("rm -rf " + root).c_str());
}

TEST(ParallelPort, UnreachablePortIsTheMissingDriverCase) {
    PosixParallelRegisters parallel("/nonexistent/parport", "/nonexistent/dev");
    EXPECT_FALSE(parallel.driverPresent());
    uint16_t value = 0;
    EXPECT_FALSE(parallel.write16(0x378, 1));
    EXPECT_FALSE(parallel.read16(0x378, value));
}

} // namespace
} // namespace korvald
