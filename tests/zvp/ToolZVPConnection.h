// CONN of the zvtool zvp channel commands: --bare HOST:PORT (TCP, then at once the packet layer in the
// 1.3 framing, control messages 50/51/52 on channel 0, no handshake and no encryption) or --host H
// --port P [--auth N] [--user U] [--password W] (the full client, as zvtool zvp probe); --timeout S
// (default 30) ends a run with -2. The connection reads on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NArray.h"
#include "ToolZVPText.h"
#include "ZvTool.h"
#include "zvp/wire/ZVPClientAsync.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace zvtool {

class ZVPToolConnection final : public NObject {
    N_CLASS_NAME(ZVPToolConnection)
public:
    N_QUERY_INTERFACE(NObject)
    static constexpr double kDefaultTimeout = 30;

    ~ZVPToolConnection() override;

    // The options CONN adds to a command's syntax, and its usage text.
    static std::vector<std::string> options();
    static const char* usage();

    // Reads CONN from the arguments and connects; 0, or the exit status (a usage error printed: 2, a
    // failure printed: 1).
    int open(const Arguments& arguments);
    // Blocks until channels may be opened: 0, -2 after the time-out, or the connection's failure.
    int32_t waitStarted();
    // The connection ended (closed by the peer or failed).
    bool waitClosed(double seconds);
    bool isClosed();
    // Seconds left of --timeout since open.
    double remaining() const;
    double timeout() const { return m_timeout; }
    // Ends the reader and the connection.
    void close();
    // Prints "zvtool: error -2" and leaves with status 1 once --timeout has passed since open.
    void armTimeout();

    NSmartPtr<ZVPTransportSrc> source;
    NSmartPtr<ZVPTransportDest> destination;

private:
    void onControl(uint32_t type, const uint8_t* bytes, uint64_t length);
    void onAuthTypes(NArray* types);
    void onSessions(NArray* sessions);
    void onStarted();
    void onError(int32_t code);
    void runReader();
    void setState(bool started, int32_t failure);

    NSmartPtr<ZVPClientAsyncImpl> m_client;
    NSmartPtr<ZVPClientAuthCredentials> m_credentials;
    double m_timeout = kDefaultTimeout;
    double m_openedAt = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_closed = false;
    int32_t m_failure = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_reader;
    std::thread m_watchdog;
};

// Prints one line on standard output at once; safe from any thread.
void printToolLine(const std::string& line);
// CONN opened and ready for channels, the run's time-out armed: 0, or the exit status (printed).
int openStarted(ZVPToolConnection* connection, const Arguments& arguments);

} // namespace zvtool
