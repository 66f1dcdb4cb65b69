// zvtool net vmux-server, vmux-client and wol: virtual connections over one TCP carrier, and the
// Wake-on-LAN magic packet, seen from the shell.
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/NSocketVirtual.h"
#include "net/NWakeOnLAN.h"

namespace {

using zvtool::Arguments;

// Taken by the server's accepting thread and its connection threads, which print while the others
// run.
std::mutex gPrintLock;

void printLine(FILE* stream, const std::string& line)
{
    // Held over both the print and the flush, so lines of different threads can't mix and a reader
    // on a pipe gets a line as soon as it is printed.
    std::lock_guard<std::mutex> lock(gPrintLock);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

std::string sha256Hex(const std::string& bytes)
{
    NSmartPtr<NData> digest = NSHA::sha256OfBytes(bytes.data(), bytes.size());
    return zvtool::hexOf(digest->bytes(), digest->length());
}

// Not started yet: a listener set up before the reader runs never misses the first requests.
NSmartPtr<NSocketDispatcherVirtual> dispatcherOver(NSocket* carrier)
{
    auto input = NSocketInputStream::create(carrier);
    // The reader starts again after a quiet carrier: a long time-out only makes it log less.
    input->setTimeout(3600);
    return NSocketDispatcherVirtual::create(input, NSocketOutputStream::create(carrier));
}

// Waits until the carrier took every queued frame (disconnects included), at most the time-out.
void drainOutput(NSocketDispatcherVirtual* dispatcher, double seconds)
{
    const double deadline = NMonotonicSeconds() + seconds;
    // Free space equal to the whole buffer means that nothing is queued any more. The result of
    // the wait is dropped because the loop tests both conditions again; a carrier that takes no
    // more data ends the loop at the deadline.
    while (
        dispatcher->outputFreeSpace() < NSocketDispatcherVirtual::kOutputBufferSize && NMonotonicSeconds() < deadline)
        (void)dispatcher->waitForSpace(0.01);
}

// Reads one accepted connection to its end, echoing with echo; prints its closing line.
void serveConnection(NSmartPtr<NSocket> socket, bool echo)
{
    // The port of the virtual peer serves as the id, so this closing line pairs with the
    // "accepted" line of the same connection.
    const int64_t id = socket->peerEndpoint() ? socket->peerEndpoint()->port() : 0;
    auto input = NSocketInputStream::create(socket);
    auto output = NSocketOutputStream::create(socket);
    output->setTimeout(3600);
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        // An empty result only means that nothing came within the second, so a quiet connection
        // stays open without limit. A negative result ends the loop, and the closing line is
        // printed either way.
        int32_t result = input->waitForData(1.0);
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0)
            break;
        uint64_t count = 0;
        result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0)
            break;
        // Counted before the echo, so a chunk that was received but could not be sent back is
        // still part of the total.
        total += count;
        if (echo && output->write(buffer.data(), count) < 0)
            break;
    }
    printLine(stdout, "closed id=" + std::to_string(id) + " bytes=" + std::to_string(total));
}

int vmuxServer(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(
            arguments, { { "--listen-port", "--backlog", "--accept-delay" }, { "--echo" }, 1, 1 }, &words))
        return 2;
    auto endpoint = zvtool::parseEndpoint(words[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t port = 0, backlog = 4;
    double delay = 0;
    // The option's absence has to be caught here, because integerOption below falls back to 0,
    // which its range accepts. An explicit "--listen-port 0" passes both checks.
    if (zvtool::option(arguments, "--listen-port").empty())
        return zvtool::usageError("net vmux-server needs --listen-port N");
    if (!zvtool::integerOption(arguments, "--listen-port", 0, 0, 65535, port)
        || !zvtool::integerOption(arguments, "--backlog", 4, 0, 65535, backlog)
        || !zvtool::doubleOption(arguments, "--accept-delay", 0, 0, 3600, delay))
        return 2;
    const bool echo = zvtool::hasFlag(arguments, "--echo");

    int32_t result = kNResultOK;
    NSmartPtr<NServerSocket> server = zvtool::listenAndAnnounce(endpoint, 4, &result);
    if (!server)
        return zvtool::resultError(result);
    NSmartPtr<NSocket> carrier;
    if (result = server->acceptWithTimeout(&carrier, 600); result < 0)
        return zvtool::resultError(result);
    // One carrier is all a run serves, so the TCP listener goes away as soon as that carrier is
    // accepted.
    server->close();

    auto dispatcher = dispatcherOver(carrier);
    NSmartPtr<NSocketVirtual> listening = dispatcher->createSocket();
    if (result = listening->bind(NSocketEndpoint::createIPv4(0, port)); result == kNResultOK)
        result = listening->listen(int32_t(backlog));
    // Catches a failed bind as well as a failed listen, since listen runs only after bind returned
    // kNResultOK.
    if (result < 0) {
        dispatcher->cancel();
        return zvtool::resultError(result);
    }
    // The listener has to be listening before this call, as requests can be handled from here on.
    // During the sleep that follows nothing is accepted, so requests gather against the --backlog
    // limit.
    dispatcher->start();
    NThread::sleepForInterval(delay);

    std::vector<std::thread> served;
    for (;;) {
        NSmartPtr<NSocket> accepted;
        // The short wait only paces the loop: a time-out leads to another try, so the server runs
        // until the carrier is gone.
        result = listening->acceptWithTimeout(&accepted, 1.0);
        if (result == kNResultTimeout || result == kNResultSocketEmpty)
            continue;
        if (result < 0)
            break; // the carrier ended or failed
        printLine(stdout, "accepted id=" + std::to_string(accepted->peerEndpoint()->port()));
        // The thread gets its own copy of the smart pointer, which keeps the socket alive after
        // this iteration's variable is gone.
        served.emplace_back(serveConnection, accepted, echo);
    }
    // Joined before the dispatcher is cancelled, so that the closing lines are out first.
    // Destroying a thread that was not joined would also terminate the process.
    for (auto& thread : served)
        thread.join();
    dispatcher->cancel();
    return 0;
}

// Filled in by one connection thread and read by vmuxClient only after joining it, so it needs no
// lock.
struct ClientConnection {
    int32_t result = kNResultOK;
    int64_t id = 0;
    std::string received;
};

// Connects one virtual socket, sends everything and reads as many bytes back.
void runClientConnection(
    NSocketDispatcherVirtual* dispatcher, int64_t port, const std::string& bytes, double timeout, ClientConnection* out)
{
    NSmartPtr<NSocketVirtual> socket = dispatcher->createSocket();
    if (!socket) {
        out->result = kNResultCancelled;
        return;
    }
    out->result = socket->connectWithTimeout(NSocketEndpoint::createIPv4(0, port), timeout);
    if (out->result < 0)
        return;
    out->id = socket->localEndpoint()->port();
    auto input = NSocketInputStream::create(socket);
    auto output = NSocketOutputStream::create(socket);
    input->setTimeout(timeout);
    output->setTimeout(timeout);
    int32_t written = kNResultOK;
    // Sending runs beside reading: with a peer that echoes while it receives, a large input sent
    // in one go could fill the buffers in both directions and leave both sides waiting.
    std::thread writer([&] { written = output->write(bytes.data(), bytes.size()); });
    out->received.resize(bytes.size());
    uint64_t count = 0;
    out->result = input->readFully(out->received.data(), bytes.size(), &count);
    // A read that stopped early leaves count below the requested size; the cut keeps the padding
    // zeros out of the reported length and hash.
    out->received.resize(count);
    // The writer uses locals by reference, and written may be read only after the join.
    writer.join();
    // A read failure takes precedence; the writer's result counts only when all bytes came back.
    if (out->result == kNResultOK)
        out->result = written;
}

int vmuxClient(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--port", "--conns", "--timeout" }, {}, 1, 1 }, &words))
        return 2;
    auto endpoint = zvtool::parseEndpoint(words[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t port = 0, connections = 1;
    double timeout = 10;
    if (zvtool::option(arguments, "--port").empty())
        return zvtool::usageError("net vmux-client needs --port N");
    if (!zvtool::integerOption(arguments, "--port", 0, 0, 65535, port)
        || !zvtool::integerOption(arguments, "--conns", 1, 1, 1000, connections)
        || !zvtool::doubleOption(arguments, "--timeout", 10, 0, 86400, timeout))
        return 2;
    const std::string bytes = zvtool::readStdin();

    NSmartPtr<NSocket> carrier = zvtool::streamSocketFor(endpoint);
    if (int32_t result = carrier->connectWithTimeout(endpoint, timeout); result < 0)
        return zvtool::resultError(result);
    auto dispatcher = dispatcherOver(carrier);
    dispatcher->start();
    // Sized once, before any thread starts: each thread keeps a pointer to its element, which a
    // later growth of the vector would invalidate.
    std::vector<ClientConnection> results(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    // The input is shared by reference and the dispatcher passed as a plain pointer. Both outlive
    // the threads, which are joined just below.
    for (auto& result : results)
        threads.emplace_back(runClientConnection, dispatcher.get(), port, std::cref(bytes), timeout, &result);
    for (auto& thread : threads)
        thread.join();
    // Cancelling at once could drop frames that are still queued for the carrier.
    drainOutput(dispatcher, timeout);
    dispatcher->cancel();

    int32_t failure = kNResultOK;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].result < 0) {
            // Keeps the first failure in connection order: results 0, -5, -7 give -5. The
            // connections that succeeded are still reported.
            failure = failure < 0 ? failure : results[i].result;
            continue;
        }
        // The summaries go to stderr so that stdout carries nothing but the received bytes.
        printLine(stderr,
            "conn " + std::to_string(i + 1) + " id=" + std::to_string(results[i].id)
                + " bytes=" + std::to_string(results[i].received.size()) + " sha256=" + sha256Hex(results[i].received));
    }
    if (failure < 0)
        return zvtool::resultError(failure);
    // Index 0 exists because --conns is at least 1. Only the first connection's bytes are written,
    // and only if no connection failed.
    zvtool::writeStdout(results[0].received);
    return 0;
}

// "00:11:22:33:44:55": hex bytes of one or two digits joined by ":", any count.
bool parseMAC(const std::string& text, std::string& bytes)
{
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Also refuses empty text, a doubled colon and a trailing one, as each yields an empty
        // part. Bytes parsed before the refusal stay in the output string.
        if (part.empty() || part.size() > 2)
            return false;
        unsigned value = 0;
        for (char c : part) {
            int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                            ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                            ? c - 'A' + 10
                                                                    : -1;
            if (digit < 0)
                return false;
            // For "1f" the value goes from 1 to 1 * 16 + 15 = 31; two digits can't exceed 255.
            value = value * 16 + unsigned(digit);
        }
        bytes += static_cast<char>(value);
        if (colon == std::string::npos)
            return true;
        start = colon + 1;
    }
}

int wol(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, { "--print" }, 1, 2 }, &words))
        return 2;
    std::string mac;
    if (!parseMAC(words[0], mac))
        return zvtool::usageError("MAC must be hex bytes joined by ':'");
    // Stays null when no TARGET is given, and is handed to wake that way.
    NSmartPtr<NSocketAddress> target;
    if (words.size() > 1) {
        target = NSocketAddress::addressWithString(NString::stringWithUTF8String(words[1].c_str()));
        if (!target
            || (target->family() != NSocketAddress::kFamilyIPv4 && target->family() != NSocketAddress::kFamilyIPv6))
            return zvtool::usageError("TARGET must be a numeric IPv4 or IPv6 address");
    }
    auto macData = NData::dataWithBytes(mac.data(), mac.size());
    auto waker = NWakeOnLAN::create();
    // Returns before wake, so nothing is sent; a TARGET given along with --print is still checked
    // above.
    if (zvtool::hasFlag(arguments, "--print")) {
        NSmartPtr<NMutableData> packet = waker->magicPacket(macData);
        std::printf("%s\n", zvtool::hexOf(packet->bytes(), packet->length()).c_str());
        return 0;
    }
    const int32_t result = waker->wake(macData, target);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return result == kNResultOK ? 0 : zvtool::resultError(result);
}

} // namespace

ZV_TOOL_COMMAND("net vmux-server",
    "EP --listen-port N [--backlog B] [--accept-delay S] [--echo] (virtual connections over one TCP carrier)",
    vmuxServer);
ZV_TOOL_COMMAND(
    "net vmux-client", "EP --port N [--conns K] [--timeout S] (stdin through K virtual connections)", vmuxClient);
ZV_TOOL_COMMAND(
    "net wol", "MAC [TARGET] [--print] (Wake-on-LAN magic packet; run only inside a network namespace)", wol);
