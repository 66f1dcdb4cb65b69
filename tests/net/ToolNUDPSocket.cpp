// zvtool nudp listen / send: two processes that move stdin through an NUDP connection, with
// messages on the side, so that transfers can be checked through relays and lossy links.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/MChannelStream.h"
#include "net/NSocketNUDP.h"
#include "net/NUDPClock.h"

namespace nudptool {

namespace {

constexpr uint64_t kChunk = 65536;
// The tool keeps no more than this in the channel stream, so that a large stdin is not copied whole.
constexpr uint64_t kMaxBuffered = 1 << 20;

struct Common {
    NSmartPtr<NData> key;
    NSmartPtr<NUDPClock> clock;
};

// --key and --time-scale; false after a usage error was printed.
bool commonOptions(const zvtool::Arguments& arguments, Common* common)
{
    std::string text = zvtool::option(arguments, "--key");
    if (!text.empty()) {
        common->key = NData::dataWithHexCString(text.c_str());
        if (!common->key || common->key->length() != 16) {
            zvtool::usageError("--key takes 32 hex digits");
            return false;
        }
    }
    double scale = 1;
    if (!zvtool::doubleOption(arguments, "--time-scale", 1, 0.001, 1e6, scale))
        return false;
    common->clock = nMake<NUDPClock>(scale);
    return true;
}

void applyCommon(NSocketNUDP* socket, const Common& common)
{
    socket->setClock(common.clock);
    if (common.key) {
        (void)socket->enableReadEncryption(common.key);
        (void)socket->enableWriteEncryption(common.key);
    }
}

std::string sha256Hex(const void* bytes, size_t length)
{
    NSmartPtr<NData> digest = NSHA::sha256OfBytes(bytes, length);
    NSmartPtr<NString> hex = digest ? digest->hexString() : nullptr;
    return hex && hex->UTF8String() ? hex->UTF8String() : "";
}

void printMessages(NSocketNUDP* connection)
{
    int32_t channel = 0;
    uint64_t stamp = 0;
    NSmartPtr<NData> data;
    while (connection->readMessage(&channel, &stamp, &data) == kNResultOK) {
        std::fprintf(stderr, "message channel=%d len=%llu sha256=%s\n", channel,
            static_cast<unsigned long long>(data->length()), sha256Hex(data->bytes(), data->length()).c_str());
    }
    std::fflush(stderr);
}

// Reads exactly `length` bytes of channel 0 into `out` (or to stdout when out is null). 0 or the failure.
int32_t readExactly(NSocketNUDP* connection, uint64_t length, uint8_t* out)
{
    std::vector<uint8_t> buffer(kChunk);
    uint64_t done = 0;
    while (done < length) {
        int32_t result = connection->pollReadWithTimeout(1.0);
        printMessages(connection);
        if (result == kNResultSocketEmpty)
            continue;
        if (result != kNResultOK)
            return result == kNResultEOF ? kNResultEOF : result;
        uint64_t count = 0;
        uint64_t wanted = std::min<uint64_t>(buffer.size(), length - done);
        result = connection->receiveFrom(out != nullptr ? out + done : buffer.data(), wanted, &count, nullptr);
        if (result == kNResultSocketEmpty)
            continue; // a message made it readable
        if (result != kNResultOK)
            return result;
        if (out == nullptr)
            std::fwrite(buffer.data(), 1, count, stdout);
        done += count;
    }
    return kNResultOK;
}

int serveConnection(NSocketNUDP* connection)
{
    uint8_t header[8];
    int32_t result = readExactly(connection, sizeof header, header);
    if (result != kNResultOK)
        return zvtool::resultError(result);
    uint64_t length = 0;
    for (uint8_t byte : header)
        length = length << 8 | byte;
    result = readExactly(connection, length, nullptr);
    std::fflush(stdout);
    if (result != kNResultOK)
        return zvtool::resultError(result);
    uint64_t sent = 0;
    result = connection->sendTo("K", 1, &sent, nullptr);
    // A sender that closed right after its last byte has left already: everything came.
    if (result != kNResultOK && connection->state() == NSocketNUDP::kClosed) {
        connection->close();
        return 0;
    }
    if (result != kNResultOK)
        return zvtool::resultError(result);
    // Until the peer has gone: its disconnect, or its silence when the disconnect was lost.
    for (;;) {
        result = connection->pollReadWithTimeout(1.0);
        printMessages(connection);
        if (result == kNResultEOF || result == kNResultRFBConnectionTimeout)
            break;
        if (result != kNResultSocketEmpty && result != kNResultOK)
            return zvtool::resultError(result);
        if (result == kNResultOK) {
            uint8_t ignored[256];
            uint64_t count = 0;
            (void)connection->receiveFrom(ignored, sizeof ignored, &count, nullptr);
        }
    }
    connection->close();
    return 0;
}

} // namespace

int listenCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--count", "--backlog", "--key", "--time-scale" }, {}, 2, 2 }, &words))
        return 2;
    NSmartPtr<NSocketEndpoint> endpoint = zvtool::parseEndpoint(words[1]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t count = 1, backlog = NSocketNUDP::kDefaultBacklog;
    Common common;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count)
        || !zvtool::integerOption(arguments, "--backlog", NSocketNUDP::kDefaultBacklog, -1000000, 1000000, backlog)
        || !commonOptions(arguments, &common))
        return 2;
    NSmartPtr<NSocketNUDP> server = NSocketNUDP::createBound(endpoint);
    if (!server)
        return zvtool::resultError(kNResultSocketAddressInUse);
    applyCommon(server, common);
    int32_t result = server->listen(int32_t(backlog));
    if (result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NSocketEndpoint> local = server->localEndpoint();
    NSmartPtr<NString> text = local ? local->description() : nullptr;
    std::printf("listening %s\n", text && text->UTF8String() ? text->UTF8String() : "-");
    std::fflush(stdout);
    for (int64_t served = 0; served < count; ++served) {
        NSmartPtr<NSocket> accepted;
        while (server->accept(&accepted) != kNResultOK) {
            result = server->pollReadWithTimeout(1.0);
            if (result != kNResultOK && result != kNResultSocketEmpty)
                return zvtool::resultError(result);
        }
        int status = serveConnection(accepted.as<NSocketNUDP>());
        if (status != 0)
            return status;
    }
    server->close();
    return 0;
}

int sendCommand(const zvtool::Arguments& arguments)
{
    // --message may come many times: taken out before the syntax check, which allows each option once.
    zvtool::Arguments rest;
    std::vector<uint64_t> messages;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--message") {
            rest.push_back(arguments[i]);
            continue;
        }
        uint64_t size = 0;
        if (i + 1 >= arguments.size() || !zvtool::parseUnsigned(arguments[i + 1], 64 << 20, size))
            return zvtool::usageError("--message takes a size in bytes");
        messages.push_back(size);
        ++i;
    }
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(rest, { { "--timeout", "--key", "--time-scale" }, { "--close-at-once" }, 2, 2 }, &words))
        return 2;
    NSmartPtr<NSocketEndpoint> endpoint = zvtool::parseEndpoint(words[1]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    double timeout = 10;
    Common common;
    if (!zvtool::doubleOption(rest, "--timeout", 10, 0.001, 1e6, timeout) || !commonOptions(rest, &common))
        return 2;
    std::string input = zvtool::readStdin();

    NSmartPtr<NSocketNUDP> socket = NSocketNUDP::create(endpoint->address()->family());
    if (!socket)
        return zvtool::resultError(kNResultFail);
    applyCommon(socket, common);
    int32_t result = socket->connect(endpoint);
    if (result != kNResultSocketInProgress)
        return zvtool::resultError(result);
    result = socket->pollWriteWithTimeout(timeout);
    if (result == kNResultSocketInProgress)
        result = kNResultSocketHostDown;
    if (result != kNResultOK)
        return zvtool::resultError(result);

    std::mt19937_64 random(std::random_device {}());
    for (uint64_t size : messages) {
        std::string message(size, '\0');
        for (char& byte : message)
            byte = char(random());
        socket->sendMessage(1, message.data(), message.size(), 0);
        std::printf("message channel=1 len=%llu sha256=%s\n", static_cast<unsigned long long>(size),
            sha256Hex(message.data(), message.size()).c_str());
    }
    std::fflush(stdout);

    double start = NMonotonicSeconds();
    NSmartPtr<NOutputStream> stream = socket->openChannel(0);
    auto* buffered = queryInterfaceAs<MOutputStreamBufferInfo>(stream.get());
    uint8_t header[8];
    for (int i = 0; i < 8; ++i)
        header[i] = uint8_t(uint64_t(input.size()) >> (56 - 8 * i));
    (void)stream->write(header, sizeof header);
    for (uint64_t offset = 0; offset < input.size();) {
        result = buffered->waitBufferedBelow(kMaxBuffered, 100000);
        if (result == kNResultSocketInProgress)
            continue;
        if (result != kNResultOK)
            break; // the stream was cancelled: the socket says why below
        uint64_t size = std::min<uint64_t>(kChunk, input.size() - offset);
        (void)stream->write(input.data() + offset, size);
        offset += size;
    }
    // Waiting for the K: the listener has read everything. Or the close itself sees to that.
    const bool closeAtOnce = zvtool::hasFlag(rest, "--close-at-once");
    while (!closeAtOnce) {
        result = socket->pollReadWithTimeout(1.0);
        if (result == kNResultSocketEmpty)
            continue;
        if (result != kNResultOK)
            return zvtool::resultError(result);
        uint8_t answer = 0;
        uint64_t count = 0;
        result = socket->receiveFrom(&answer, 1, &count, nullptr);
        if (result == kNResultOK && count == 1 && answer == 'K')
            break;
        if (result != kNResultOK && result != kNResultSocketEmpty)
            return zvtool::resultError(result);
    }
    double seconds = NMonotonicSeconds() - start;
    NNetworkRate rate = socket->networkRateInfo();
    socket->close();
    std::fprintf(stderr, "sent %llu bytes in %.3f s, goodput %.0f B/s, rtt %lld us\n",
        static_cast<unsigned long long>(input.size()), seconds, seconds > 0 ? double(input.size()) / seconds : 0.0,
        static_cast<long long>(rate.rtt));
    return 0;
}

} // namespace nudptool
