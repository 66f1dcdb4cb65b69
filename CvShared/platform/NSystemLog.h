// The system log of the platform: one message per call, at the "notice" severity, to the local
// syslog socket in the format syslog(3) uses, so journald and rsyslog take it as their own.
#pragma once

#include <cstddef>

namespace NSystemLog {
// Sends the message with the identity (null: the program's name). Failures are ignored.
void send(const char* identity, const char* message, size_t length);
// The socket messages go to; null restores the system's "/dev/log". Tests point it at a listener.
void setSocketPath(const char* path);
} // namespace NSystemLog
