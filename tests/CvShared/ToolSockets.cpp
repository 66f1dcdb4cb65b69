// zvtool net addr, compare, socket-connect, listen, udp-recv, udp-send, poll-read: addresses,
// sockets and the poller seen from the shell, so that they can be checked against real peers.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/io/NDigest.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSocketPoll.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "ZvToolNet.h"

namespace {

using zvtool::Arguments;

// A null string, or one without a UTF-8 form, gives an empty text, so callers can pass the result
// to printf.
std::string text(const NSmartPtr<NString>& string)
{
    return string && string->UTF8String() ? string->UTF8String() : "";
}

int netAddr(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net addr needs at least one TEXT");
    // Prints one line for each argument. A text that is no address prints "none" and does not stop
    // the loop or change the exit status.
    for (const auto& argument : arguments) {
        auto address = NSocketAddress::addressWithString(NString::stringWithUTF8String(argument.c_str()));
        if (!address) {
            std::printf("none\n");
            continue;
        }
        std::string mapped = "-";
        uint32_t ipv4 = 0;
        if (NSocketAddress::ipv4FromMapped(address, &ipv4) == 0)
            mapped = text(NSocketAddress::addressWithIPv4(ipv4)->stringValue());
        std::printf("family=%u text=%s loopback=%d private=%d any=%d mapped=%s\n", address->family(),
            text(address->stringValue()).c_str(), address->isLoopback(), address->isPrivate(), address->isAny(),
            mapped.c_str());
    }
    return 0;
}

int netCompare(const Arguments& arguments)
{
    if (arguments.size() != 2)
        return zvtool::usageError("net compare needs EP1 EP2");
    auto first = zvtool::parseEndpoint(arguments[0]);
    auto second = zvtool::parseEndpoint(arguments[1]);
    if (!first || !second)
        return zvtool::usageError(zvtool::kEndpointForms);
    std::printf(
        "%d %s %s\n", first->compare(second), zvtool::describe(first).c_str(), zvtool::describe(second).c_str());
    return 0;
}

// Copies the socket to standard output until its end; 0 or the failure.
int32_t copyToStdout(NSocket* socket, double readTimeout)
{
    std::vector<char> buffer(65536);
    for (;;) {
        uint64_t count = 0;
        // Reads first and polls only when nothing is waiting, so bytes that have already arrived
        // are written without a wait.
        int32_t result = socket->receiveFrom(buffer.data(), buffer.size(), &count, nullptr);
        if (result == kNResultEOF)
            return kNResultOK;
        if (result == kNResultSocketEmpty) {
            result = socket->pollReadWithTimeout(readTimeout);
            // The same code has two meanings: from the read it says that nothing is there yet,
            // from the poll that the time ran out. The timeout starts anew with each wait, so it
            // limits silence and not the whole transfer.
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
            if (result == kNResultEOF)
                continue; // the read tells
            if (result < 0)
                return result;
            continue;
        }
        if (result < 0)
            return result;
        zvtool::writeStdout(std::string(buffer.data(), count));
    }
}

// Performs the connect callback and stops the loop.
class ConnectWaiter final : public NObject {
public:
    void done(NSocket*, int32_t result)
    {
        m_result = result;
        // Ends the waiting runForInterval before its time is up. The result is stored first, since
        // the command reads it once the loop returns.
        m_runLoop->stop();
    }
    NSmartPtr<NRunLoop> m_runLoop;
    // Stays in place when the callback does not run in time, so a timeout of the asynchronous
    // connect is reported as kNResultFail.
    int32_t m_result = kNResultFail;
};

// Connects, sends the payload, then copies the answer; a step runs only if the one before
// succeeded. The "connected" line goes to standard error, which leaves standard output to the
// received bytes.
int netSocketConnect(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net socket-connect needs EP");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    double timeout = 5, closeAfter = -1, readTimeout = 10;
    if (!zvtool::doubleOption(arguments, "--timeout", 5, 0, 86400, timeout)
        || !zvtool::doubleOption(arguments, "--close-after", -1, -1, 86400, closeAfter)
        || !zvtool::doubleOption(arguments, "--read-timeout", 10, 0, 86400, readTimeout))
        return 2;
    // Parsed before the socket is created, so bad hex ends the command without contacting the
    // peer.
    NSmartPtr<NData> payload = NData::dataWithHexCString(zvtool::option(arguments, "--send-hex", "").c_str());
    if (!payload)
        return zvtool::usageError("--send-hex needs hexadecimal bytes");
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (!socket)
        return zvtool::resultError(kNResultFail);
    std::thread closer;
    if (closeAfter >= 0) {
        // The lambda holds its own reference to the socket and closes it while the main thread may
        // still be connecting, sending or reading. A delay of 0 closes without waiting; the
        // default of -1 starts no thread.
        closer = std::thread([socket, closeAfter] {
            NThread::sleepForInterval(closeAfter);
            socket->close();
        });
    }
    int32_t result = kNResultOK;
    if (zvtool::hasFlag(arguments, "--async")) {
        auto waiter = nMake<ConnectWaiter>();
        waiter->m_runLoop = NRunLoop::create();
        result = socket->connectAsync(
            waiter->m_runLoop, endpoint, NSelectorMake(waiter.get(), &ConnectWaiter::done), "zvtool");
        // Any other result is already final, success or failure, and needs no run loop.
        if (result == kNResultSocketInProgress) {
            // Returns when done stops the loop, or after the timeout. The result is taken before
            // cancelConnect, which is called in both cases.
            waiter->m_runLoop->runForInterval(timeout);
            result = waiter->m_result;
            socket->cancelConnect();
        }
    } else {
        result = socket->connectWithTimeout(endpoint, timeout);
    }
    if (result == kNResultOK) {
        std::fprintf(stderr, "connected local=%s peer=%s\n", zvtool::describe(socket->localEndpoint()).c_str(),
            zvtool::describe(socket->peerEndpoint()).c_str());
        result = zvtool::sendAll(socket, payload->bytes(), payload->length(), timeout);
    }
    if (result == kNResultOK)
        result = copyToStdout(socket, readTimeout);
    // Destroying a std::thread that is still joinable ends the program, so nothing may return
    // between its start and this join. The command therefore lasts at least as long as
    // --close-after.
    if (closer.joinable())
        closer.join();
    return result == kNResultOK ? 0 : zvtool::resultError(result);
}

// Carries the outcome of an asynchronous accept from the callback to the loop in netListen. The
// callback gets a raw pointer, so the socket is kept in a smart pointer to be usable after it
// returns. If no connection comes, the result stays kNResultTimeout.
class AcceptWaiter final : public NObject {
public:
    void done(NServerSocket*, int32_t result, NSocket* accepted)
    {
        m_result = result;
        m_accepted = accepted;
        m_runLoop->stop();
    }
    NSmartPtr<NRunLoop> m_runLoop;
    int32_t m_result = kNResultTimeout;
    NSmartPtr<NSocket> m_accepted;
};

// Reads the connection to its end, echoing when asked; prints its length and SHA-256.
int32_t drainConnection(NSocket* socket, bool echo, double timeout)
{
    auto digest = NSHA::createSHA256();
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        uint64_t count = 0;
        int32_t result = socket->receiveFrom(buffer.data(), buffer.size(), &count, nullptr);
        if (result == kNResultSocketEmpty) {
            result = socket->pollReadWithTimeout(timeout);
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
            // An end reported by the poll is not an error: the next read delivers what is left and
            // then reports the end itself.
            if (result < 0 && result != kNResultEOF)
                return result;
            continue;
        }
        if (result == kNResultEOF)
            break;
        if (result < 0)
            return result;
        total += count;
        digest->update(buffer.data(), count);
        // The digest and the total cover the bytes received, whether or not they are echoed. The
        // echo is sent before the next read, so a peer that stops reading also holds up receiving
        // until the send fails.
        if (echo) {
            if (int32_t sent = zvtool::sendAll(socket, buffer.data(), count, timeout); sent < 0)
                return sent;
        }
    }
    uint8_t hash[32];
    digest->finish(hash, sizeof hash);
    std::printf("received %llu bytes sha256=%s\n", static_cast<unsigned long long>(total),
        zvtool::hexOf(hash, sizeof hash).c_str());
    // Output to a pipe is buffered in blocks; without the flush a script waiting for this line
    // would not see it while the command goes on.
    std::fflush(stdout);
    return kNResultOK;
}

// Serves connections one after the other: the next is accepted only when the current peer has
// ended its stream. The first failure, a timeout included, ends the command even if fewer than
// --count were served.
int netListen(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net listen needs EP");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t count = 1;
    double timeout = 10;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count)
        || !zvtool::doubleOption(arguments, "--timeout", 10, 0, 86400, timeout))
        return 2;
    // Filled in by listenAndAnnounce; it gives the reason when no server is returned.
    int32_t listened = kNResultOK;
    NSmartPtr<NServerSocket> server = zvtool::listenAndAnnounce(endpoint, 16, &listened);
    if (!server)
        return zvtool::resultError(listened);
    bool async = zvtool::hasFlag(arguments, "--async");
    for (int64_t i = 0; i < count; ++i) {
        NSmartPtr<NSocket> accepted;
        int32_t result = kNResultOK;
        if (async) {
            // A stopped run loop cannot run again, and the callback stops it, so each round needs
            // a new loop and waiter.
            auto waiter = nMake<AcceptWaiter>();
            waiter->m_runLoop = NRunLoop::create();
            result = server->acceptAsync(waiter->m_runLoop, NSelectorMake(waiter.get(), &AcceptWaiter::done), "zvtool");
            if (result == kNResultOK) {
                waiter->m_runLoop->runForInterval(timeout);
                // Withdraws the request before this round's waiter goes out of scope, since the
                // selector was made from its bare pointer.
                server->cancelAccept();
                result = waiter->m_result;
                accepted = waiter->m_accepted;
            }
        } else {
            result = server->acceptWithTimeout(&accepted, timeout);
        }
        if (result < 0)
            return zvtool::resultError(result);
        std::printf("accepted peer=%s\n", zvtool::describe(accepted->peerEndpoint()).c_str());
        std::fflush(stdout);
        if (int32_t drained = drainConnection(accepted, zvtool::hasFlag(arguments, "--echo"), timeout); drained < 0)
            return zvtool::resultError(drained);
        accepted->close();
    }
    return 0;
}

int netUdpRecv(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net udp-recv needs EP");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    // Local endpoints parse correctly but are refused here, so the message names just the two
    // numeric forms.
    if (!endpoint || endpoint->address()->family() == NSocketAddress::kFamilyLocal)
        return zvtool::usageError("endpoints are A.B.C.D:PORT or [V6]:PORT");
    int64_t count = 1;
    double timeout = 10;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count)
        || !zvtool::doubleOption(arguments, "--timeout", 10, 0, 86400, timeout))
        return 2;
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(endpoint);
    // A null socket carries no reason, so this code stands for whatever kept it from being created
    // or bound.
    if (!socket)
        return zvtool::resultError(kNResultSocketAddressInUse);
    // Describes the bound endpoint and not the requested one, so a caller that asked for port 0
    // learns the port the system chose.
    std::printf("listening %s\n", zvtool::describe(socket->localEndpoint()).c_str());
    std::fflush(stdout);
    // Larger than any UDP payload over IPv4 (65507 bytes), so such a datagram is not cut short.
    std::vector<uint8_t> buffer(65536);
    NSmartPtr<NSocketEndpoint> sender;
    // Counts datagrams and not turns of the loop: rounds that only waited leave received as it is.
    for (int64_t received = 0; received < count;) {
        uint64_t length = 0;
        int32_t result = socket->receiveFrom(buffer.data(), buffer.size(), &length, &sender);
        if (result == kNResultSocketEmpty) {
            result = socket->pollReadWithTimeout(timeout);
            if (result == kNResultSocketEmpty)
                return zvtool::resultError(kNResultTimeout);
            if (result < 0)
                return zvtool::resultError(result);
            continue;
        }
        if (result < 0)
            return zvtool::resultError(result);
        std::printf("from=%s len=%llu hex=%s\n", zvtool::describe(sender).c_str(),
            static_cast<unsigned long long>(length), zvtool::hexOf(buffer.data(), length).c_str());
        std::fflush(stdout);
        ++received;
    }
    return 0;
}

int netUdpSend(const Arguments& arguments)
{
    if (arguments.size() < 2)
        return zvtool::usageError("net udp-send needs EP HEX");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    if (!endpoint || endpoint->address()->family() == NSocketAddress::kFamilyLocal)
        return zvtool::usageError("endpoints are A.B.C.D:PORT or [V6]:PORT");
    NSmartPtr<NData> payload = NData::dataWithHexCString(arguments[1].c_str());
    if (!payload)
        return zvtool::usageError("HEX needs hexadecimal bytes");
    int64_t count = 1;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count))
        return 2;
    NSmartPtr<NSocket> socket = NSocket::createUDP(endpoint->address()->family());
    for (int64_t i = 0; i < count; ++i) {
        uint64_t sent = 0;
        int32_t result = socket->sendTo(payload->bytes(), payload->length(), &sent, endpoint);
        // The datagram was not taken yet. After a wait of up to 5 seconds the same one is tried
        // again: --i cancels the loop's ++i, which needs a signed counter because i can pass
        // through -1.
        if (result == kNResultSocketInProgress) {
            result = socket->pollWriteWithTimeout(5);
            if (result == kNResultOK) {
                --i;
                continue;
            }
        }
        if (result < 0)
            return zvtool::resultError(result);
        // The socket was not bound, so the system gives it a port with the first send; before that
        // there is none to print.
        if (i == 0)
            std::fprintf(stderr, "local=%s\n", zvtool::describe(socket->localEndpoint()).c_str());
    }
    return 0;
}

int netPollRead(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net poll-read needs EP");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    double timeout = 5;
    if (!zvtool::doubleOption(arguments, "--timeout", 5, 0, 86400, timeout))
        return 2;
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, 5); result < 0)
        return zvtool::resultError(result);
    // Points into the object that socket holds, so socket must outlive the registration with the
    // poller.
    auto* native = queryInterfaceAs<MRunLoopSourceNative>(socket.get());
    NSmartPtr<NSocketPoll> poll = NSocketPoll::create();
    // The order matters: addSource is reached only when both the poller and the native interface
    // exist.
    if (!poll || native == nullptr || poll->addSource(native, kNSocketPollRead) < 0)
        return zvtool::resultError(kNResultFail);
    std::vector<char> buffer(65536);
    for (;;) {
        NSocketPollEvent events[8];
        int64_t count = 0;
        // The poller takes microseconds: 0.5 seconds become 500000. Each wait gets the full
        // timeout again.
        int32_t result = poll->waitForEvents(events, 8, &count, static_cast<int64_t>(timeout * 1000000.0));
        if (result == kNResultSocketEmpty) {
            std::printf("timeout\n");
            poll->removeSource(native);
            return zvtool::resultError(kNResultTimeout);
        }
        if (result < 0)
            return zvtool::resultError(result);
        for (int64_t i = 0; i < count; ++i) {
            uint64_t drained = 0;
            // Reads until something other than success comes back, so n is the number of bytes
            // that were waiting for this event. An end or error met here only stops the reading;
            // the event bits decide what follows.
            for (;;) {
                uint64_t got = 0;
                if (socket->receiveFrom(buffer.data(), buffer.size(), &got, nullptr) != kNResultOK)
                    break;
                drained += got;
            }
            std::printf("bits=%u n=%llu\n", events[i].events, static_cast<unsigned long long>(drained));
            std::fflush(stdout);
            // Tested after draining, so bytes that arrive together with the end are still counted
            // and printed.
            if (events[i].events & kNSocketPollEndOfStream) {
                poll->removeSource(native);
                return 0;
            }
        }
    }
}

} // namespace

// Each entry ties a command name and its usage text to a handler above, which is otherwise visible
// only inside this source file. A handler's return value separates success (0) from a bad option
// (2) and from what usageError and resultError return.
ZV_TOOL_COMMAND("net addr", "TEXT... (family, text form and classes of numeric addresses)", netAddr);
ZV_TOOL_COMMAND("net compare", "EP1 EP2 (compare result and descriptions)", netCompare);
ZV_TOOL_COMMAND("net socket-connect",
    "EP [--timeout S] [--async] [--close-after S] [--send-hex HEX] [--read-timeout S]", netSocketConnect);
ZV_TOOL_COMMAND("net listen", "EP [--count N] [--timeout S] [--echo] [--async]", netListen);
ZV_TOOL_COMMAND("net udp-recv", "EP [--count N] [--timeout S]", netUdpRecv);
ZV_TOOL_COMMAND("net udp-send", "EP HEX [--count N]", netUdpSend);
ZV_TOOL_COMMAND("net poll-read", "EP [--timeout S]", netPollRead);
