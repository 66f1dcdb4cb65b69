// Standard input and output through a connection's two byte streams, for the zvtool commands that
// hand a connection to the shell (connector, racer, gateway connector).
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "net/NSSHChannel.h"
#include "net/NSSHStream.h"
#include "net/NSocketNUDP.h"

namespace zvtool {

// The NUDP socket under a stream, or null.
inline NSocketNUDP* nudpSocketOf(NOutputStream* output)
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(output);
    NSmartPtr<NSocket> socket = info ? info->socket() : nullptr;
    return socket ? queryInterfaceAs<NSocketNUDP>(socket.get()) : nullptr;
}

// Ends the output direction: end-of-data on an SSH channel, a half-close on a socket. An NUDP
// connection has no half-close: it is closed whole, once the peer has acknowledged every byte.
inline void endOutput(NOutputStream* output)
{
    if (auto* ssh = queryInterfaceAs<NSSHOutputStream>(output)) {
        const double deadline = NMonotonicSeconds() + 30;
        while (ssh->channel()->sendEndOfData() == kNResultSocketInProgress && NMonotonicSeconds() < deadline)
            NThread::sleepForInterval(0.01);
        return;
    }
    if (NSocketNUDP* nudp = nudpSocketOf(output)) {
        nudp->close();
        return;
    }
    if (auto* info = queryInterfaceAs<MStreamSocketInfo>(output)) {
        NSmartPtr<NSocket> socket = info->socket();
        if (socket && socket->nativeHandle() >= 0)
            (void)::shutdown(socket->nativeHandle(), SHUT_WR);
    }
}

// Standard input to the output stream and the input stream to standard output, until both end.
inline int32_t pump(NInputStream* input, NOutputStream* output)
{
    // The thread holds the stream it writes: it may outlive this call while it waits on standard input.
    auto closing = std::make_shared<std::atomic<bool>>(false);
    std::thread upstream([held = NSmartPtr<NOutputStream>(output), closing] {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count <= 0)
                break;
            if (held->write(buffer.data(), static_cast<uint64_t>(count)) < 0)
                return;
        }
        closing->store(true);
        endOutput(held.get());
    });
    std::vector<char> buffer(65536);
    int32_t result = kNResultOK;
    for (;;) {
        uint64_t count = 0;
        result = input->read(buffer.data(), buffer.size(), &count);
        if (count > 0) {
            zvtool::writeStdout(std::string(buffer.data(), count));
            std::fflush(stdout);
        }
        if (result == kNResultOK)
            continue;
        if (result == kNResultEOF)
            break;
        if (result != kNResultSocketEmpty)
            break;
        result = input->waitForData(60);
        if (result == kNResultEOF)
            break;
        if (result < 0 && result != kNResultSocketEmpty)
            break;
    }
    // An ended NUDP connection was closed whole by the peer: standard input has nowhere to go any
    // more. A peer that left with bytes missing reads as a reset, not as the end. Our own close
    // ends the reads at once (-3): that is this side's end, not a failure. It drains what we sent
    // and then tells the peer behind our back; the registry waits for it at exit.
    if (nudpSocketOf(output) != nullptr) {
        if (closing->load()) {
            upstream.join();
            if (result == kNResultCancelled)
                result = kNResultEOF;
        } else {
            upstream.detach();
        }
        return result == kNResultEOF ? kNResultOK : result;
    }
    upstream.join();
    return result == kNResultEOF ? kNResultOK : result;
}

} // namespace zvtool
