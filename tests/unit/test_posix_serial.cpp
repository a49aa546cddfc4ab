#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "hang_guard.h"
#include "headless/headless_dialogs.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "posix/port_diagnosis.h"
#include "posix/posix_platform.h"

namespace korvald {
namespace {

// A pseudo-terminal has no modem lines: these stand-ins keep DTR, RTS and break in memory that a
// forked child shares with the test, so the state it leaves behind a signal can be seen.
struct SharedLines {
    int bits;
    int breakOn;
};
SharedLines* gLines = nullptr;

// Follows the ioctl rules for modem bits: TIOCMBIS adds the given bits, TIOCMBIC removes them, and
// the others stay. With DTR and RTS set, clearing RTS leaves DTR. Any other request changes
// nothing and still reports success.
int standInLines(int, unsigned long request, int* bits) {
    if (request == TIOCMBIS) {
        gLines->bits |= *bits;
    } else if (request == TIOCMBIC) {
        gLines->bits &= ~*bits;
    } else if (request == TIOCMGET) {
        *bits = gLines->bits;
    }
    return 0;
}
// Only TIOCSBRK turns the break on; whatever else is requested, TIOCCBRK included, turns it off.
int standInBreak(int, unsigned long request) {
    gLines->breakOn = request == TIOCSBRK ? 1 : 0;
    return 0;
}

// Swaps the process-wide modem calls for its own lifetime. The old calls are saved before the
// constructor body replaces them, and the destructor puts them back.
class StandInModemLines {
  public:
    StandInModemLines() : saved_(modemControl()) {
        // MAP_SHARED is what carries a forked child's writes back to the parent. With an ordinary
        // variable or a private mapping the child would change its own copy, and the parent would
        // see the lines stay low.
        void* p = mmap(nullptr, sizeof(SharedLines), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // If the mapping fails, the system's calls stay in place and gLines stays null. ready()
        // then returns false and SetUp stops the test before a line is read.
        if (p != MAP_FAILED) {
            gLines = static_cast<SharedLines*>(p);
            *gLines = SharedLines{0, 0};
            modemControl() = ModemControl{standInLines, standInBreak};
        }
    }
    ~StandInModemLines() {
        modemControl() = saved_;
        if (gLines != nullptr) {
            munmap(gLines, sizeof(SharedLines));
            gLines = nullptr;
        }
    }
    bool ready() const { return gLines != nullptr; }
    bool dtr() const { return (gLines->bits & TIOCM_DTR) != 0; }
    bool rts() const { return (gLines->bits & TIOCM_RTS) != 0; }
    bool breakOn() const { return gLines->breakOn != 0; }
    // The system's calls, which a pseudo-terminal refuses.
    const ModemControl& system() const { return saved_; }

  private:
    ModemControl saved_;
};

class PosixSerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lines.ready());
        resetSession();
        // The dialogs are set after install(), so the headless ones are what platform() ends up
        // with.
        real.install();
        platform().dialogs = &dialogs;
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, where
        // a hang-up could signal the test itself. The slave can be opened only after grantpt and
        // unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // ptsname returns a static buffer that a later call may overwrite; the string keeps its
        // own copy.
        slave = ptsname(master);
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/korvald-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        lockDir = tmpl;
        real.serial.useLockDir(lockDir);
    }
    void TearDown() override {
        // Closes the port while platform() still points at real; the reset below drops the
        // pointers to fixture members before those are destroyed.
        closeSerialPort();
        if (held >= 0) {
            close(held);
        }
        close(master);
        platform() = Platform{};
        std::system(("rm -rf " + lockDir).c_str());
    }
    std::string lockFile() const { return lockDir + "/" + lockFileName(slave); }
    // The terminal kept open beside the port, as a shell keeps its own: the exclusive mode lives
    // as long as the terminal does, not as long as our descriptor.
    void holdSlave() {
        // Has to run before the port is opened: once the terminal is exclusive, a further open
        // fails with EBUSY unless the caller is privileged.
        held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(held, 0);
    }
    // Asks through the held descriptor, so holdSlave() must have been called first. This still
    // works after the port's own descriptor is closed.
    bool exclusiveMode() const {
        int on = 0;
        EXPECT_EQ(ioctl(held, TIOCGEXCL, &on), 0);
        return on != 0;
    }
    // The exact content expected in a lock file: the PID right-aligned in ten columns, then a
    // newline. PID 1234 gives six spaces, 1234 and the newline, eleven characters, which fit the
    // buffer with the terminator.
    static std::string pidText(pid_t pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        return text;
    }
    // A file that is missing or cannot be read gives an empty string, so a comparison with
    // expected text fails instead of the helper.
    static std::string fileText(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The slave's settings as another program left them: 1200 baud, 7E2.
    termios leaveOddSettings() {
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        // The old size bits must be cleared before CS7 is added, since the sizes share one field.
        // PARENB without PARODD means even parity, and CSTOPB means two stop bits.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB;
        t.c_cc[VMIN] = 3;
        tcsetattr(fd, TCSANOW, &t);
        // tcsetattr reports success even when only some of the changes were made. Reading back
        // returns what the terminal really holds, which is what a later restore has to match.
        tcgetattr(fd, &t);
        close(fd);
        return t;
    }
    termios slaveSettings() {
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        close(fd);
        return t;
    }
    // Compares field by field, as a termios may hold padding or further members that a plain
    // memory comparison would trip over.
    static void expectSameSettings(const termios& a, const termios& b) {
        EXPECT_EQ(a.c_cflag, b.c_cflag);
        EXPECT_EQ(a.c_iflag, b.c_iflag);
        EXPECT_EQ(a.c_lflag, b.c_lflag);
        EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
        EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
        EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
    }
    std::string lockDir;
    // Selects the port for openSerialPort() and testAdapter(), which take no name. Tests that call
    // real.serial.open() pass the name themselves and do not need this.
    void choose(const std::string& name) {
        adapterPort().name = name;
        adapterPort().deviceName = name;
        adapterPort().isSerial = true;
    }
    StandInModemLines lines; // every line low: no adapter answers
    PosixPlatform real;
    HeadlessDialogs dialogs;
    int master = -1;
    int held = -1;
    std::string slave;
};

TEST_F(PosixSerialTest, PortWithoutAdapterShowsNoAdapter) {
    real.serial.useDeviceTable({{"COM3", slave}});
    choose("COM3");
    EXPECT_TRUE(openSerialPort().ok());
    EXPECT_TRUE(lineDriver().serialOpen);
    // The open succeeds and only the adapter test fails, because the lines stay low. The message
    // carries the chosen name COM3, not the device path behind it.
    EXPECT_FALSE(testAdapter().ok());
    EXPECT_EQ(errorText(), "No Adaptor found at COM3\n");
    EXPECT_FALSE(lineDriver().adapterVerified);
}

// Refused at open, before the port is locked or made exclusive, and never taken as lost later.
TEST_F(PosixSerialTest, DeviceWithoutModemLinesIsNotASerialPort) {
    // Keeps a descriptor on the slave so that exclusiveMode() can be asked in each round, also
    // when the device under test is another file.
    holdSlave();
    std::string file = lockDir + "/somefile";
    std::ofstream(file) << "data\n";
    std::string folder = lockDir + "/somefolder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // With the system's calls back, the pseudo-terminal refuses the modem line request like the
    // other three devices do.
    modemControl() = lines.system();
    for (const std::string& device : {slave, std::string("/dev/null"), file, folder}) {
        SCOPED_TRACE(device);
        real.serial.useDeviceTable({{"COM3", device}});
        choose("COM3");
        EXPECT_FALSE(testAdapter().ok());
        EXPECT_EQ(errorText(), "COM-Init-Error!");
        EXPECT_EQ(session().link.portReason, device + ": not a serial port");
        EXPECT_FALSE(lineDriver().serialOpen);
        EXPECT_FALSE(exclusiveMode());
        EXPECT_NE(access((lockDir + "/" + lockFileName(device)).c_str(), F_OK), 0);
    }
}

// Two ways to have no device: COM3 maps to a path that does not exist, and COM4 has no entry in
// the table. Both must give the same error and leave the driver closed.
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
    // Without privileges the second open is itself refused, which already proves the exclusive
    // mode. A privileged open gets through, so there the mode has to be queried.
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
        return;
    }
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    close(other);
    EXPECT_EQ(exclusive, 1);
}

// The settings are read back through the port rather than taken from what was requested, so this
// shows that 9600 baud, 8N1 reached the terminal.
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

TEST_F(PosixSerialTest, SecondOpenIsRefusedNamingTheHolder) {
    real.serial.useDeviceTable({{"COM3", slave}});
    ASSERT_TRUE(real.serial.open("COM3"));
    // The lock is checked between two objects of one process, so the holder named in the refusal
    // is the test's own PID.
    EXPECT_EQ(fileText(lockFile()), pidText(getpid()));
    PosixSerialLines second;
    second.useDeviceTable({{"COM3", slave}});
    second.useLockDir(lockDir);
    EXPECT_FALSE(second.open("COM3"));
    std::string self = fileText("/proc/self/comm");
    // The kernel ends the comm text with a newline, which is not part of the message.
    self.pop_back();
    EXPECT_EQ(second.openFailure(),
              slave + ": in use by PID " + std::to_string(getpid()) + " (" + self + ")");
    // A program that takes no lock file still meets the flock (or, not being root, the
    // terminal's exclusive mode).
    unlink(lockFile().c_str());
    EXPECT_FALSE(second.open("COM3"));
    // Finding the prefix at position 0 means the text starts with it. The rest is left open
    // because it depends on which of the two barriers refused the port.
    EXPECT_EQ(second.openFailure().rfind(slave + ": in use", 0), 0u) << second.openFailure();
    // The same object that was refused twice must succeed once the holder lets go, so a refusal
    // leaves nothing behind that blocks a retry.
    real.serial.close();
    EXPECT_TRUE(second.open("COM3"));
}

TEST_F(PosixSerialTest, StaleLockOfADeadProcessIsRemoved) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    // Reaping the child frees its PID. An unreaped child would remain as a zombie, and its PID
    // would still count as an existing process.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::ofstream(lockFile()) << pidText(child);
    real.serial.useDeviceTable({{"COM3", slave}});
    ASSERT_TRUE(real.serial.open("COM3")) << real.serial.openFailure();
    EXPECT_EQ(fileText(lockFile()), pidText(getpid()));
    real.serial.close();
    EXPECT_NE(access(lockFile().c_str(), F_OK), 0);
}

// Anyone may put a FIFO (whose open would block for good), a link or a folder where the lock file
// goes: the port counts as in use, and what is there is neither opened nor removed.
TEST_F(PosixSerialTest, SomethingElseInTheLockFilesPlaceKeepsThePort) {
    // Holds text in the lock file format, so following the link would find something readable. The
    // last check shows that it was not changed.
    std::string elsewhere = lockDir + "/elsewhere";
    std::ofstream(elsewhere) << pidText(999999);
    // The type is what must still be found at the lock path after the refused open.
    struct Case {
        const char* what;
        int (*make)(const std::string& path, const std::string& target);
        mode_t type;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0644); },
         S_IFIFO},
        {"link",
         [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()); },
         S_IFLNK},
        {"folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0755); },
         S_IFDIR},
    };
    real.serial.useDeviceTable({{"COM3", slave}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(lockFile(), elsewhere), 0);
        {
            // Opening a FIFO for reading waits for a writer, and none ever comes. The guard ends
            // that wait so the test can fail instead of hanging; its scope covers only the open.
            HangGuard guard(5);
            EXPECT_FALSE(real.serial.open("COM3"));
            EXPECT_FALSE(guard.fired()) << "the open waited on the lock file";
        }
        EXPECT_EQ(real.serial.openFailure(),
                  slave + ": in use (not a lock file: " + lockFile() + ")");
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report the regular file it
        // points to.
        ASSERT_EQ(lstat(lockFile().c_str(), &st), 0) << "removed";
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        // remove() handles the FIFO, the link and the empty folder alike. The open that follows
        // then succeeds, which shows that the object alone caused the refusal.
        ASSERT_EQ(remove(lockFile().c_str()), 0);
        EXPECT_TRUE(real.serial.open("COM3")) << real.serial.openFailure();
        real.serial.close();
    }
    EXPECT_EQ(fileText(elsewhere), pidText(999999));
}

TEST_F(PosixSerialTest, CloseLeavesThePortAsFound) {
    termios found = leaveOddSettings();
    holdSlave();
    real.serial.useDeviceTable({{"COM3", slave}});
    choose("COM3");
    ASSERT_TRUE(openSerialPort().ok());
    EXPECT_TRUE(exclusiveMode());
    termios applied = slaveSettings();
    EXPECT_NE(cfgetospeed(&found), cfgetospeed(&applied));
    ASSERT_TRUE(platform().serial->setDtr(true));
    ASSERT_TRUE(platform().serial->setRts(true));
    ASSERT_TRUE(platform().serial->setBreak(true)); // the controller's reset released
    // Checked first because the lines start low: if they had never been raised, finding them low
    // after the close would prove nothing.
    ASSERT_TRUE(lines.dtr() && lines.rts() && lines.breakOn());
    closeSerialPort();
    expectSameSettings(slaveSettings(), found);
    EXPECT_FALSE(lines.dtr());
    EXPECT_FALSE(lines.rts());
    EXPECT_FALSE(lines.breakOn());
    EXPECT_FALSE(exclusiveMode());
    EXPECT_NE(access(lockFile().c_str(), F_OK), 0);
}

// Ctrl-C, kill, a hang-up, and output piped into a program that ended (korvald-cli ... | head).
TEST_F(PosixSerialTest, SignalLeavesThePortAsFound) {
    holdSlave();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        // Set afresh in each round, so a failed restore in one round does not become the expected
        // state of the next.
        termios found = leaveOddSettings();
        // The child writes one byte here once the port is fully set up. The parent's read waits
        // for it, so the signal cannot arrive while the port is half open.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PosixSerialLines serial;
            serial.useDeviceTable({{"COM3", slave}});
            serial.useLockDir(lockDir);
            SerialLineSettings s;
            // The current settings are read first, so that the fields not set below keep the
            // terminal's own values when they are written.
            bool ok = serial.open("COM3") && serial.readSettings(s);
            s.baud = 9600;
            s.dataBits = 8;
            s.parity = 'N';
            s.stopBits = 1;
            ok = ok && serial.writeSettings(s) && serial.setReadTimeouts(3, 0, 5);
            ok = ok && serial.setDtr(true) && serial.setRts(true) && serial.setBreak(true);
            char c = ok ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            // pause() returns after a handler has run; the loop keeps the child alive unless the
            // signal really ends it.
            for (;;) {
                pause();
            }
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // return 0 instead of blocking.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'y');
        EXPECT_EQ(fileText(lockFile()), pidText(child));
        termios applied = slaveSettings();
        EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B9600));
        EXPECT_TRUE(lines.dtr() && lines.rts() && lines.breakOn());
        EXPECT_TRUE(exclusiveMode());
        kill(child, sig);
        int status = 0;
        // waitpid returns 0 while the child still runs, so this polls up to 500 times with 10 ms
        // pauses, about five seconds.
        for (int tries = 0; tries < 500 && waitpid(child, &status, WNOHANG) == 0; ++tries) {
            usleep(10000);
        }
        // Signal 0 only tests for existence. It succeeds if the child was never reaped above, and
        // the child must then be killed and collected before the next round.
        if (kill(child, 0) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ADD_FAILURE() << "the child outlived the signal";
            continue;
        }
        // The child has to die of the signal itself. A handler that cleaned up and called exit
        // would hide the cause from the parent process.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        expectSameSettings(slaveSettings(), found);
        EXPECT_FALSE(lines.dtr());
        EXPECT_FALSE(lines.rts());
        EXPECT_FALSE(lines.breakOn());
        EXPECT_FALSE(exclusiveMode());
        EXPECT_NE(access(lockFile().c_str(), F_OK), 0);
    }
}

TEST_F(PosixSerialTest, EachDiagnosisSaysWhatToDo) {
    struct stat st {};
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    // The expected advice names the group owning the slave, which varies between systems; a group
    // without a name is shown by its number.
    group* g = getgrgid(st.st_gid);
    std::string groupName = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    std::string init = fileText("/proc/1/comm");
    init.pop_back();
    // PID 1 exists as long as the system runs, so the lock counts as held and the EBUSY case can
    // name its holder.
    std::ofstream(lockFile()) << pidText(1);
    struct Case {
        std::string device;
        int error;
        std::string reason;
        std::string summary;
    };
    // The same finding is expected in two forms: reason() begins with the device path, while
    // summary() leaves it out and puts the details in brackets.
    const Case cases[] = {
        {"/dev/korvald-none", ENOENT, "/dev/korvald-none: missing", "missing"},
        {slave, EACCES,
         slave + ": permission denied; join the group \"" + groupName + "\": sudo adduser $USER " +
             groupName + ", then log in again",
         "permission denied (join the group \"" + groupName + "\": sudo adduser $USER " +
             groupName + ", then log in again)"},
        {slave, EBUSY, slave + ": in use by PID 1 (" + init + ")", "in use (PID 1 (" + init + "))"},
        {slave, EIO, slave + ": port lost", "lost"},
        {"/dev/null", ENOTTY, "/dev/null: not a serial port", "not a serial port"},
    };
    for (const Case& c : cases) {
        PortDiagnosis d = diagnoseOpenError(c.device, c.error, lockDir);
        EXPECT_EQ(d.reason(), c.reason);
        EXPECT_EQ(d.summary(), c.summary);
    }
}

TEST(SerialDevices, ListsRealPortsInNameOrderWithoutOpeningThem) {
    char tmpl[] = "/tmp/korvald-tty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    // Builds a small imitation of the system's tty folder. A null type creates the entry without a
    // type file, as for the USB and ACM names.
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
    // Numbers sort by value, so ttyS2 comes before ttyS10. ttyS1 is dropped for its type 0 and
    // tty5 for its name, while a missing type file does not exclude a port. The /dev paths are
    // only composed; no such device needs to exist.
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2",
                                                 "/dev/ttyS10", "/dev/ttyUSB0"}));
    std::system(("rm -rf " + root).c_str());
}

// Neither path exists, so the driver counts as absent, and both register calls must report failure
// instead of pretending to have reached a port.
TEST(ParallelPort, UnreachablePortIsTheMissingDriverCase) {
    PosixParallelRegisters parallel("/nonexistent/parport", "/nonexistent/dev");
    EXPECT_FALSE(parallel.driverPresent());
    uint16_t value = 0;
    EXPECT_FALSE(parallel.write16(0x378, 1));
    EXPECT_FALSE(parallel.read16(0x378, value));
}

} // namespace
} // namespace korvald
