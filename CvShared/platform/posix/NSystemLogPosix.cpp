/*
 * Sends log lines as datagrams to the system log's local socket. Each send builds a header and the
 * cut message, then takes the lock of the one shared connection and opens the socket if none is
 * open. The descriptor is kept for later sends, and a failed send or a new socket path closes it.
 * Nothing is reported to the caller: a line that cannot be delivered is dropped.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <errno.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CvShared/platform/NSystemLog.h"

namespace {

constexpr const char* kDefaultSocketPath = "/dev/log";
// LOG_USER | LOG_NOTICE: the counterpart of the unified log's default message type.
constexpr int kPriority = (1 << 3) | 5;
// Larger datagrams are refused by some daemons; the rest of a line is cut.
constexpr size_t kMaxMessage = 8192;

const char* const kMonthNames[]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

struct Connection {
    std::mutex mutex;
    std::string path = kDefaultSocketPath;
    // Negative means not connected. Read and changed only with the mutex held.
    int descriptor = -1;
};

Connection& connection()
{
    static Connection* shared = new Connection; // used by log calls until the very end of the process
    return *shared;
}

void closeDescriptor(Connection& state)
{
    if (state.descriptor >= 0)
        close(state.descriptor);
    state.descriptor = -1;
}

bool connectDescriptor(Connection& state)
{
    if (state.descriptor >= 0)
        return true;
    sockaddr_un address {};
    // A path as long as the field is refused too, because the terminating null is copied along
    // with it.
    if (state.path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, state.path.c_str(), state.path.size() + 1);
    int descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(descriptor);
        return false;
    }
    state.descriptor = descriptor;
    return true;
}

std::string header(const char* identity)
{
    time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    char text[160];
    // Gives "<13>Mar  5 09:07:02 NAME[1234]: ". The month comes from the fixed table, so the
    // locale cannot change it, and the name is cut at 64 characters to fit the buffer.
    std::snprintf(text, sizeof(text), "<%d>%s %2d %02d:%02d:%02d %.64s[%d]: ", kPriority, kMonthNames[local.tm_mon],
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        identity != nullptr ? identity : program_invocation_short_name, static_cast<int>(getpid()));
    return text;
}

} // namespace

void NSystemLog::send(const char* identity, const char* message, size_t length)
{
    std::string datagram = header(identity);
    datagram.append(message, std::min(length, kMaxMessage));
    Connection& state = connection();
    std::lock_guard lock(state.mutex);
    // One reconnection covers a restarted log daemon.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectDescriptor(state))
            return;
        // MSG_NOSIGNAL makes a vanished receiver an error result instead of a signal that could
        // end the process.
        if (::send(state.descriptor, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0)
            return;
        closeDescriptor(state);
    }
}

void NSystemLog::setSocketPath(const char* path)
{
    Connection& state = connection();
    std::lock_guard lock(state.mutex);
    // Needed for the new path to take effect, since connectDescriptor() keeps using an open
    // descriptor. The next send connects.
    closeDescriptor(state);
    state.path = path != nullptr ? path : kDefaultSocketPath;
}
