#include "posix/logind_inhibitor.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <utility>

namespace korvald {

namespace {

// Suspend from any source, and the lid and suspend key that would start it. Taking over the lid
// and the key is allowed only in an active session (not over ssh, say); there, suspend alone.
constexpr const char* kWhat[] = {"sleep:handle-lid-switch:handle-suspend-key", "sleep"};
constexpr const char* kWho = "korvald-setup";
constexpr const char* kMode = "block";
// logind answers at once; a bus that hangs must not hold up the update for long.
constexpr int kTimeoutMs = 3000;

// A private connection, so that closing it leaves no shared state in libdbus behind.
DBusConnection* connect(const std::string& address, DBusError* error) {
    if (address.empty()) {
        return dbus_bus_get_private(DBUS_BUS_SYSTEM, error);
    }
    DBusConnection* c = dbus_connection_open_private(address.c_str(), error);
    if (c != nullptr && !dbus_bus_register(c, error)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    return c;
}

int inhibit(DBusConnection* c, const char* what, const std::string& why, DBusError* error) {
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
    if (call == nullptr) {
        return -1;
    }
    const char* who = kWho;
    const char* reason = why.c_str();
    const char* mode = kMode;
    int fd = -1;
    if (dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                 DBUS_TYPE_STRING, &reason, DBUS_TYPE_STRING, &mode,
                                 DBUS_TYPE_INVALID)) {
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, kTimeoutMs, error);
        if (reply != nullptr) {
            // The descriptor we get is our own duplicate.
            if (!dbus_message_get_args(reply, error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
                fd = -1;
            }
            dbus_message_unref(reply);
        }
    }
    dbus_message_unref(call);
    return fd;
}

} // namespace

LogindInhibitor::LogindInhibitor(std::string busAddress) : address_(std::move(busAddress)) {}

LogindInhibitor::~LogindInhibitor() {
    release();
}

bool LogindInhibitor::hold(const std::string& why) {
    release();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = connect(address_, &error);
    if (c != nullptr) {
        // The bus going away must not end the program.
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        for (const char* what : kWhat) {
            fd_ = inhibit(c, what, why, &error);
            const bool refused =
                dbus_error_has_name(&error, DBUS_ERROR_ACCESS_DENIED) ||
                dbus_error_has_name(&error, DBUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
            dbus_error_free(&error);
            if (fd_ >= 0 || !refused) {
                break;
            }
        }
        // The lock lives on the descriptor, not on the connection.
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
    dbus_error_free(&error);
    return fd_ >= 0;
}

void LogindInhibitor::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace korvald
