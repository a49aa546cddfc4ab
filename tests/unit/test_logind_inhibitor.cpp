// The logind sleep inhibitor against a stand-in logind on a private D-Bus daemon: what it asks
// for, that the lock lasts exactly as long as the hold, and that without logind or without a bus
// nothing is held and nothing fails.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sleep_inhibitor.h"
#include "posix/logind_inhibitor.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// A D-Bus daemon of the test's own, listening in a temporary folder.
class PrivateBus {
  public:
    // Writes a config file, starts the daemon as a child process and reads back the address it
    // prints. It returns true only when an address arrived, so a daemon that fails to launch
    // counts as a failed start.
    bool start() {
        // mkdtemp replaces the six X's in place, which is why the pattern is a writable string and
        // names the real folder afterwards.
        std::string pattern = (fs::temp_directory_path() / "korvald-bus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        dir_ = pattern;
        const fs::path config = dir_ / "bus.conf";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the daemon reads it. The policy lets every client own every name, which FakeLogind needs
        // to claim logind's.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // The address goes to standard output, by now the pipe. With --nofork the daemon stays
            // the direct child, so pid_ is the process that the destructor signals and waits for.
            const std::string arg = "--config-file=" + config.string();
            ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        // Blocks until the daemon has printed its address line. If the launch fails, the child
        // exits and the read meets end of file with address_ still empty; that works only because
        // the parent closed its own copy of the write end first.
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        ::close(out[0]);
        return !address_.empty();
    }
    // Waits for the daemon to exit before removing the folder, since its socket lies in there.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // With an error code remove_all reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& address() const { return address_; }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// Answers Inhibit as logind does: with one end of a pipe whose other end it keeps, so the test
// sees the lock end when every copy of the handed-out end is closed.
class FakeLogind {
  public:
    // The error name to answer a request for `what` with; nullptr: grant it.
    using Refusal = const char* (*)(const std::string& what);

    // Connects, registers and claims logind's name before the thread starts, so a test that sees
    // owned() true can send requests at once. A name already taken is not queued for; owned() is
    // then false and nothing is served.
    explicit FakeLogind(const std::string& address, Refusal refusal = nullptr) : refusal_(refusal) {
        DBusError error;
        dbus_error_init(&error);
        // libdbus lets an application close only private connections, and the destructor closes
        // this one.
        c_ = dbus_connection_open_private(address.c_str(), &error);
        if (c_ != nullptr && dbus_bus_register(c_, &error)) {
            dbus_connection_set_exit_on_disconnect(c_, FALSE);
            owned_ =
                dbus_bus_request_name(c_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                      &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        }
        dbus_error_free(&error);
        if (owned_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    // The thread is joined before the connection and the kept ends are closed, because it uses
    // both. Closing the connection also gives up the bus name, so a later FakeLogind on the same
    // bus can claim it.
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (c_ != nullptr) {
            dbus_connection_close(c_);
            dbus_connection_unref(c_);
        }
        for (int fd : kept_) {
            ::close(fd);
        }
    }
    bool owned() const { return owned_; }
    // Returns a copy made under the mutex, as the serving thread may still be adding requests.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The kept end of the n-th lock.
    int lock(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts granted locks, not requests: when the first request is refused and the second
        // granted, lock(0) belongs to the second. The descriptor stays owned by this object.
        return n < kept_.size() ? kept_[n] : -1;
    }

  private:
    void serve() {
        // The wait is limited to 20 ms so that stop_ is looked at again even when no message
        // comes. A lost connection ends the loop too.
        while (!stop_ && dbus_connection_read_write(c_, 20)) {
            // One read can bring several messages, so the queue is emptied before waiting again.
            // Each popped message is ours to unreference, whether it was answered or not.
            while (DBusMessage* m = dbus_connection_pop_message(c_)) {
                if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
                    answer(m);
                }
                dbus_message_unref(m);
            }
        }
    }
    void answer(DBusMessage* call) {
        // Empty strings keep the copies below valid if a call carries other arguments. The strings
        // read belong to the message, hence the copies.
        const char *what = "", *who = "", *why = "", *mode = "";
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                              DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
        {
            // Recorded before any answer goes out, so a client that has its answer also finds its
            // request in calls().
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({what, who, why, mode});
        }
        if (const char* refused = refusal_ != nullptr ? refusal_(what) : nullptr) {
            DBusMessage* reply = dbus_message_new_error(call, refused, "refused");
            dbus_connection_send(c_, reply, nullptr);
            dbus_connection_flush(c_);
            dbus_message_unref(reply);
            return;
        }
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        {
            // Kept before the reply is sent, so lock() already knows the descriptor when the
            // client receives its end.
            std::lock_guard<std::mutex> lock(mutex_);
            kept_.push_back(ends[0]);
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        ::close(ends[1]); // the message holds its own copy
        dbus_connection_send(c_, reply, nullptr);
        // The flush writes the reply out, and the unref then closes the message's copy of the
        // write end. A copy left open here would keep the pipe from hanging up after the client's
        // release.
        dbus_connection_flush(c_);
        dbus_message_unref(reply);
    }

    Refusal refusal_;
    DBusConnection* c_ = nullptr;
    bool owned_ = false;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards calls_ and kept_, which the serving thread fills while the test reads them. The
    // destructor needs no lock for kept_, as the thread has been joined by then.
    std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<int> kept_;
};

// True once every copy of the lock's other end is closed.
bool lockEnded(int keptEnd) {
    // poll reports POLLHUP without being asked for it. The two seconds are an upper limit; a
    // hang-up returns at once.
    pollfd p{keptEnd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1 && (p.revents & POLLHUP) != 0;
}

// Nothing is ever written to the pipe, so 50 ms without an event means that the other end is still
// open. poll ignores a negative descriptor and would time out as well, so callers first check that
// lock() did not return -1.
bool lockHeld(int keptEnd) {
    pollfd p{keptEnd, POLLIN, 0};
    return ::poll(&p, 1, 50) == 0;
}

// Gives each test its own daemon, which outlives the objects in the test's body. If it cannot be
// started, the body is not run.
class LogindInhibitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "dbus-daemon could not be started (package dbus-daemon)";
    }
    PrivateBus bus;
};

TEST_F(LogindInhibitorTest, HoldsSleepAndTheLidUntilReleased) {
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owned());
    LogindInhibitor inhibitor(bus.address());

    ASSERT_TRUE(inhibitor.hold("firmware update"));
    EXPECT_TRUE(inhibitor.holding());
    // One inner list stands for exactly one request, its strings in the order what, who, why,
    // mode. The reason is the text given to hold().
    const std::vector<std::vector<std::string>> expected = {
        {"sleep:handle-lid-switch:handle-suspend-key", "korvald-setup", "firmware update",
         "block"}};
    EXPECT_EQ(logind.calls(), expected);
    ASSERT_NE(logind.lock(0), -1);
    EXPECT_TRUE(lockHeld(logind.lock(0)));

    inhibitor.release();
    EXPECT_FALSE(inhibitor.holding());
    EXPECT_TRUE(lockEnded(logind.lock(0)));
    inhibitor.release(); // a second release is harmless
}

TEST_F(LogindInhibitorTest, StayAwakeHoldsForItsScopeAndANewHoldReplacesTheOld) {
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owned());
    LogindInhibitor inhibitor(bus.address());
    installSleepInhibitor(&inhibitor);
    {
        const StayAwake awake("firmware update");
        ASSERT_NE(logind.lock(0), -1);
        EXPECT_TRUE(lockHeld(logind.lock(0)));
    }
    EXPECT_TRUE(lockEnded(logind.lock(0)));

    // The scope above took lock 0, so "one" gets lock 1 and "two" lock 2; the second hold must end
    // lock 1 without a release() in between.
    ASSERT_TRUE(inhibitor.hold("one"));
    ASSERT_TRUE(inhibitor.hold("two"));
    ASSERT_NE(logind.lock(2), -1);
    EXPECT_TRUE(lockEnded(logind.lock(1)));
    EXPECT_TRUE(lockHeld(logind.lock(2)));
    // Taken out while the inhibitor still exists, as it is local to this test.
    installSleepInhibitor(nullptr);
}

TEST_F(LogindInhibitorTest, DestructionEndsTheLock) {
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owned());
    {
        // The inhibitor goes first while the fake lives on, so the kept end can still be polled
        // afterwards.
        LogindInhibitor inhibitor(bus.address());
        ASSERT_TRUE(inhibitor.hold("firmware update"));
    }
    ASSERT_NE(logind.lock(0), -1);
    EXPECT_TRUE(lockEnded(logind.lock(0)));
}

// Outside an active session logind refuses to hand over the lid and the key; suspend alone is
// still held then. Other failures are not asked again.
TEST_F(LogindInhibitorTest, RefusedLidFallsBackToSleepAlone) {
    const std::string full = "sleep:handle-lid-switch:handle-suspend-key";
    // Each case gives the refusal rule, the expected result of hold() and the `what` strings
    // expected in order. With "everything refused" both requests fail; with "another failure" the
    // first one ends the attempt.
    struct Case {
        const char* what;
        FakeLogind::Refusal refusal;
        bool held;
        std::vector<std::string> asked;
    } cases[] = {
        {"lid refused",
         [](const std::string& what) -> const char* {
             return what == "sleep" ? nullptr : DBUS_ERROR_ACCESS_DENIED;
         },
         true,
         {full, "sleep"}},
        {"lid needs authorisation",
         [](const std::string& what) -> const char* {
             return what == "sleep" ? nullptr : DBUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED;
         },
         true,
         {full, "sleep"}},
        {"everything refused",
         [](const std::string&) -> const char* { return DBUS_ERROR_ACCESS_DENIED; },
         false,
         {full, "sleep"}},
        {"another failure",
         [](const std::string&) -> const char* { return DBUS_ERROR_FAILED; },
         false,
         {full}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLogind logind(bus.address(), c.refusal);
        ASSERT_TRUE(logind.owned());
        LogindInhibitor inhibitor(bus.address());
        EXPECT_EQ(inhibitor.hold("firmware update"), c.held);
        std::vector<std::string> asked;
        for (const auto& call : logind.calls()) {
            asked.push_back(call.at(0));
        }
        EXPECT_EQ(asked, c.asked);
        if (c.held) {
            // A refused request makes no pipe, so lock 0 is the grant for sleep alone.
            ASSERT_NE(logind.lock(0), -1);
            EXPECT_TRUE(lockHeld(logind.lock(0)));
            inhibitor.release();
            EXPECT_TRUE(lockEnded(logind.lock(0)));
        }
    }
}

TEST_F(LogindInhibitorTest, WithoutLogindOrWithoutABusNothingIsHeld) {
    const std::string noBus = "unix:path=/nonexistent/korvald-no-bus";
    // The first address reaches a running bus on which nobody owns logind's name; the second has
    // no socket behind it, so connecting already fails. Releasing and StayAwake must cope with
    // both.
    for (const std::string& address : {bus.address(), noBus}) {
        LogindInhibitor inhibitor(address);
        EXPECT_FALSE(inhibitor.hold("firmware update")) << address;
        EXPECT_FALSE(inhibitor.holding()) << address;
        inhibitor.release();
        installSleepInhibitor(&inhibitor);
        { const StayAwake awake("firmware update"); }
        installSleepInhibitor(nullptr);
    }
}

} // namespace
} // namespace korvald
