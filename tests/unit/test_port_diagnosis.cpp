// The port list's diagnosis: every state a user can meet, found without opening the device (an
// open raises DTR and RTS, which resets some boards).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hang_guard.h"
#include "posix/port_diagnosis.h"

namespace korvald {
namespace {

// The master has to stay open for as long as the test uses the slave: once it is closed, the
// terminal is gone. Members are built in declaration order, so slave can use master.
struct PseudoTerminal {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // If one of the three steps fails, the name is empty, which SetUp checks. The copy into a
    // string matters because ptsname may reuse one buffer for both terminals.
    std::string slave =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : "";
    ~PseudoTerminal() {
        if (master >= 0) {
            close(master);
        }
    }
};

// "/dev/pts/5" gives "5". Without a slash rfind returns npos, and npos + 1 wraps to 0, so the
// whole string comes back.
std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A process that is gone leaves the name empty; getline drops the newline that ends the comm file.
std::string commOf(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// A lock folder and a sysfs tty folder of the test's own, in which both pseudo-terminals stand
// for serial ports; the second is held open by another process.
class PortDiagnosisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(port.slave.empty());
        ASSERT_FALSE(heldPort.slave.empty());
        char tmpl[] = "/tmp/korvald-diag-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        lockDir = root + "/lock";
        sysfs = root + "/tty";
        ASSERT_EQ(mkdir(lockDir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(sysfs.c_str(), 0755), 0);
        // Both terminals start out looking like real serial ports: an entry with a device folder
        // behind it. Single cases take parts of that away.
        for (const std::string& device : {port.slave, heldPort.slave}) {
            ASSERT_EQ(mkdir((sysfs + "/" + baseName(device)).c_str(), 0755), 0);
            ASSERT_EQ(mkdir((sysfs + "/" + baseName(device) + "/device").c_str(), 0755), 0);
        }
        // The pipe makes SetUp wait until the child has tried its open. Otherwise a test could
        // diagnose the port before it is held, or count the child's open as the diagnosis's own.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = open(heldPort.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            // The child must never return from here, or it would run the tests a second time. Its
            // descriptor stays open until TearDown kills it.
            for (;;) {
                pause();
            }
        }
        // With the parent's write end closed, a child that dies before writing ends the read with
        // 0 instead of leaving it waiting.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        ASSERT_EQ(c, 'y');
    }
    void TearDown() override {
        // The check matters when SetUp stopped early: holder is then still -1, and kill(-1)
        // signals every process the user may signal.
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        std::system(("rm -rf " + root).c_str());
    }
    std::string lockFile(const std::string& device) const {
        return lockDir + "/" + lockFileName(device);
    }
    PseudoTerminal port, heldPort;
    pid_t holder = -1;
    std::string root, lockDir, sysfs;
};

TEST_F(PortDiagnosisTest, EachStateIsFoundWithoutOpeningTheDevice) {
    const std::string& slave = port.slave;
    std::string regular = root + "/somefile";
    std::ofstream(regular) << "data\n";
    // Non-blocking, so that the read at the end fails at once when no event is queued.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watches start after SetUp, so the holder's own open is not among the events.
    ASSERT_GE(inotify_add_watch(watch, slave.c_str(), IN_OPEN), 0);
    ASSERT_GE(inotify_add_watch(watch, heldPort.slave.c_str(), IN_OPEN), 0);
    // A PID that surely belonged to a process and no longer does. The waitpid matters: an unreaped
    // child would still exist as a zombie.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // The lock file is written when the case is arranged, not when the table is built. pid is
    // captured by value because the parameter is gone by then, and the temporary stream closes at
    // once, so the text is on disk before the diagnosis.
    auto lockedBy = [&](pid_t pid) {
        return [&, pid] { std::ofstream(lockFile(slave)) << pid << "\n"; };
    };
    struct Case {
        const char* what;
        std::string device;
        std::function<void()> arrange;
        std::string summary;
    };
    // Order counts, since changes to sysfs stay for the later cases: the type file holding 0 is
    // still there when the device folder is removed, and "not a serial port" must then win over
    // "missing". Cases that expect "ok" for the same terminal therefore come first.
    const Case cases[] = {
        {"free", slave, [] {}, "ok"},
        {"locked", slave, lockedBy(1), "in use (PID 1 (" + commOf(1) + "))"},
        {"stale lock", slave, lockedBy(dead), "ok"},
        {"fifo lock", slave, [&] { mkfifo(lockFile(slave).c_str(), 0644); },
         "in use (not a lock file)"},
        {"link lock", slave, [&] { symlink("/dev/null", lockFile(slave).c_str()); },
         "in use (not a lock file)"},
        {"held open", heldPort.slave, [] {},
         "in use (PID " + std::to_string(holder) + " (" + commOf(holder) + "))"},
        {"no UART", slave, [&] { std::ofstream(sysfs + "/" + baseName(slave) + "/type") << "0\n"; },
         "missing"},
        {"no device behind the tty", slave,
         [&] { rmdir((sysfs + "/" + baseName(slave) + "/device").c_str()); }, "not a serial port"},
        {"character device, no tty", "/dev/null", [] {}, "not a serial port"},
        {"regular file", regular, [] {}, "not a serial port"},
        {"missing", root + "/ttyUSB9", [] {}, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        struct stat st {};
        // Taken after arranging, so the check below demands that a lock is still there, stale or
        // not, and that none was made where there was none. lstat looks at a link itself, not at
        // its target.
        bool locked = lstat(lockFile(slave).c_str(), &st) == 0;
        {
            // A plain open of a FIFO for reading waits for a writer, and here none comes.
            HangGuard guard(5);
            EXPECT_EQ(diagnosePort(c.device, lockDir, sysfs).summary(), c.summary);
            EXPECT_FALSE(guard.fired()) << "the diagnosis waited on the lock file";
        }
        EXPECT_EQ(lstat(lockFile(slave).c_str(), &st) == 0, locked) << "a diagnosis removed it";
        // The lock belongs to one case; left behind, it would decide the next one using this
        // terminal.
        remove(lockFile(slave).c_str());
    }
    inotify_event events[8];
    // One queued open would make the read return a positive byte count.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a device was opened";
    close(watch);
}

TEST_F(PortDiagnosisTest, PortNotOursToUseNamesTheGroupToJoin) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may open every device";
    }
    // Mode 0 denies even the owner, so the result does not depend on the groups of the user
    // running the test.
    ASSERT_EQ(chmod(port.slave.c_str(), 0), 0);
    PortDiagnosis d = diagnosePort(port.slave, lockDir, sysfs);
    EXPECT_EQ(d.state, PortState::PermissionDenied);
    // rfind with position 0 tests for a prefix. The group's name differs between machines, so the
    // comparison stops at the opening quote.
    EXPECT_EQ(d.reason().rfind(port.slave + ": permission denied; join the group \"", 0), 0u)
        << d.reason();
}

// /dev/tty opened without a controlling terminal fails as a missing device would (ENXIO); it is
// there, it is just no serial port, and the person needs to hear that to choose another.
TEST(ControllingTerminal, DevTtyIsSaidToBeNoSerialPortWithWhatItIs) {
    struct stat st {};
    if (stat("/dev/tty", &st) != 0) {
        GTEST_SKIP() << "no /dev/tty here";
    }
    const char* const noTerminal =
        "/dev/tty: not a serial port (it stands for the program's controlling terminal, and this "
        "program has none)";
    const char* const ownTerminal =
        "/dev/tty: not a serial port (it is the terminal this program runs in)";
    // In a new session of its own, as under cron or a CI job, and in this one as it is.
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        // A freshly forked child leads no process group, so setsid can succeed, and the new
        // session starts without a controlling terminal. The outcome goes back through the pipe,
        // because a failed expectation in the child would not reach the parent's test result.
        const bool ok =
            setsid() >= 0 &&
            diagnoseOpenError("/dev/tty", ENXIO, "/nonexistent").reason() == noTerminal &&
            diagnosePort("/dev/tty", "/nonexistent")
                    .summary()
                    .rfind("not a serial port (it stands for", 0) == 0;
        const char c = ok ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        // _exit skips the exit handlers and the flushing of buffers inherited from the parent,
        // which would otherwise run twice.
        _exit(0);
    }
    close(toParent[1]);
    char c = 0;
    EXPECT_EQ(read(toParent[0], &c, 1), 1);
    close(toParent[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(c, 'y') << "without a controlling terminal, wanted: " << noTerminal;
    const int own = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // ENXIO alone means that there is no controlling terminal; an open failing for another reason,
    // such as EACCES, still counts as having one.
    const bool haveOne = own >= 0 || errno != ENXIO;
    if (own >= 0) {
        close(own);
    }
    // The expected wording follows the session the tests run in, so this passes both at a terminal
    // and in a job without one.
    EXPECT_EQ(diagnoseOpenError("/dev/tty", ENOTTY, "/nonexistent").reason(),
              haveOne ? ownTerminal : noTerminal);
    // Any other device keeps the plain words.
    EXPECT_EQ(diagnoseOpenError("/dev/null", ENXIO, "/nonexistent").reason(), "/dev/null: missing");
}

} // namespace
} // namespace korvald
