// zvtool nudp: builds and parses NUDP datagrams, compares sequence numbers and drives a receive
// queue from a script, so that the wire format and the queue can be checked from the shell.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NAESCryptor.h"
#include "NUDPTestSupport.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/NUDPPacket.h"
#include "net/NUDPRecvQueue.h"

namespace nudptool {
int listenCommand(const zvtool::Arguments& arguments);
int sendCommand(const zvtool::Arguments& arguments);
} // namespace nudptool

namespace {

const char* const kTypeNames[] = { "connect", "accept", "reject", "data", "ack", "disconnect", "message-first",
    "message-middle", "message-last", "message-whole", "shift" };

int typeFromName(const std::string& name)
{
    for (int type = 0; type <= kNUDPShiftSequence; ++type) {
        if (name == kTypeNames[type])
            return type;
    }
    return -1;
}

// The --key option as a cryptor: true with none when absent; false (usage error) when malformed.
bool keyOption(const zvtool::Arguments& arguments, NSmartPtr<NAESCryptorCBC>* cryptor)
{
    std::string text = zvtool::option(arguments, "--key");
    if (text.empty())
        return true;
    auto key = NData::dataWithHexCString(text.c_str());
    if (!key || key->length() != 16)
        return false;
    *cryptor = NAESCryptorCBC::create(key->bytes(), 128, kNUDPPayloadIV);
    return *cryptor != nullptr;
}

// "A-B,C-D" into the ack's range bytes.
bool parseRanges(const std::string& text, NUDPPacket* record)
{
    std::stringstream list(text);
    std::string range;
    uint32_t length = 0;
    while (std::getline(list, range, ',')) {
        size_t dash = range.find('-');
        uint64_t first = 0, last = 0;
        if (dash == std::string::npos || length + 4 > kNUDPMaxPayload
            || !zvtool::parseUnsigned(range.substr(0, dash), 65535, first)
            || !zvtool::parseUnsigned(range.substr(dash + 1), 65535, last))
            return false;
        NUDPWire::put16(record->payload + length, uint16_t(first));
        NUDPWire::put16(record->payload + length + 2, uint16_t(last));
        length += 4;
    }
    record->payloadLength = length;
    return true;
}

std::string rangesText(const NUDPPacket& ack)
{
    std::string text = nudptest::rangesOf(ack);
    return text.empty() ? "-" : text;
}

int packetCommand(const zvtool::Arguments& arguments)
{
    if (arguments.size() < 2)
        return zvtool::usageError("nudp packet needs a type");
    int type = typeFromName(arguments[1]);
    if (type < 0)
        return zvtool::usageError("unknown packet type " + arguments[1]);
    NUDPPacket record;
    record.type = uint8_t(type);
    int64_t seq, transmission, channel, attempt, window, receivedAt, sentAt, skipTo;
    int64_t channelLimit = type == kNUDPData ? 255 : 65535;
    if (!zvtool::integerOption(arguments, "--seq", 0, 0, 65535, seq)
        || !zvtool::integerOption(arguments, "--transmission", 0, 0, 65535, transmission)
        || !zvtool::integerOption(arguments, "--channel", 0, 0, channelLimit, channel)
        || !zvtool::integerOption(arguments, "--attempt", 0, 0, 65535, attempt)
        || !zvtool::integerOption(arguments, "--window", kNUDPDefaultWindow, 0, UINT32_MAX, window)
        || !zvtool::integerOption(arguments, "--received-at-ms", 0, 0, UINT32_MAX, receivedAt)
        || !zvtool::integerOption(arguments, "--sent-at-ms", 0, 0, UINT32_MAX, sentAt)
        || !zvtool::integerOption(arguments, "--skip-to", 0, 0, 65535, skipTo))
        return 2;
    record.seq = uint16_t(seq);
    record.transmission = uint16_t(transmission);
    record.channel = uint16_t(channel);
    record.attempt = uint16_t(attempt);
    record.window = uint32_t(window);
    record.receivedAt = uint32_t(receivedAt);
    record.sentAt = uint32_t(sentAt);
    record.skipTo = uint16_t(skipTo);
    std::string payload = zvtool::option(arguments, "--payload");
    if (!payload.empty()) {
        auto bytes = NData::dataWithHexCString(payload.c_str());
        if (!bytes || bytes->length() > kNUDPMaxPayload)
            return zvtool::usageError("--payload takes up to 1500 hexadecimal bytes");
        bytes->getBytes(record.payload, bytes->length());
        record.payloadLength = uint32_t(bytes->length());
    }
    if (type == kNUDPAck && !parseRanges(zvtool::option(arguments, "--ranges"), &record))
        return zvtool::usageError("--ranges takes FIRST-LAST pairs separated by commas");
    NSmartPtr<NAESCryptorCBC> cryptor;
    if (!keyOption(arguments, &cryptor))
        return zvtool::usageError("--key takes 16 hexadecimal bytes");
    uint8_t datagram[kNUDPMaxDatagram];
    size_t length = 0;
    int32_t result = NUDPPacket::packetizeEncrypted(record, datagram, &length, cryptor);
    if (result != kNResultOK)
        return zvtool::resultError(result);
    zvtool::writeStdout(std::string(reinterpret_cast<char*>(datagram), length));
    return 0;
}

int parseCommand(const zvtool::Arguments& arguments)
{
    NSmartPtr<NAESCryptorCBC> cryptor;
    if (!keyOption(arguments, &cryptor))
        return zvtool::usageError("--key takes 16 hexadecimal bytes");
    std::string input = zvtool::readStdin();
    NUDPPacket record;
    int32_t result
        = NUDPPacket::depacketize(&record, reinterpret_cast<const uint8_t*>(input.data()), input.size(), 1500);
    if (result == kNResultOK && cryptor && record.payloadLength > 0)
        result = NUDPPacket::decrypt(&record, cryptor);
    if (result != kNResultOK)
        return zvtool::resultError(result);
    const char* name = kTypeNames[record.type];
    switch (record.type) {
    case kNUDPConnect:
    case kNUDPAccept:
        std::printf("type=%s attempt=%u window=%u\n", name, unsigned(record.attempt), unsigned(record.window));
        break;
    case kNUDPReject:
    case kNUDPDisconnect:
        std::printf("type=%s attempt=%u window=-\n", name, unsigned(record.attempt));
        break;
    case kNUDPAck:
        std::printf("type=ack seq=%u transmission=%u received-at=%u sent-at=%u window=%u ranges=%s\n",
            unsigned(record.seq), unsigned(record.transmission), unsigned(record.receivedAt), unsigned(record.sentAt),
            unsigned(record.window), rangesText(record).c_str());
        break;
    case kNUDPShiftSequence:
        std::printf("type=shift skip-to=%u transmission=%u\n", unsigned(record.skipTo), unsigned(record.transmission));
        break;
    default:
        std::printf("type=%s seq=%u transmission=%u channel=%u length=%u payload=%s\n", name, unsigned(record.seq),
            unsigned(record.transmission), unsigned(record.channel), unsigned(record.payloadLength),
            zvtool::hexOf(record.payload, record.payloadLength).c_str());
        break;
    }
    return 0;
}

int seqcmpCommand(const zvtool::Arguments& arguments)
{
    uint64_t a = 0, b = 0;
    if (arguments.size() != 3 || !zvtool::parseUnsigned(arguments[1], 65535, a)
        || !zvtool::parseUnsigned(arguments[2], 65535, b))
        return zvtool::usageError("nudp seqcmp takes two numbers from 0 to 65535");
    std::printf("%d\n", NUDPPacket::compareSequence(uint16_t(a), uint16_t(b)));
    return 0;
}

// One script line of `nudp queue`; false for a malformed line.
class QueueScript {
public:
    bool run(const std::string& line)
    {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb.empty())
            return true;
        if (verb == "data" || verb == "msg")
            return packet(verb, words);
        if (verb == "shift")
            return shift(words);
        if (verb == "read" || verb == "readch")
            return read(verb == "readch", words);
        if (verb == "readmsg")
            return readMessage();
        return false;
    }

private:
    static bool number(std::istringstream& words, uint64_t max, uint64_t& value)
    {
        std::string word;
        return static_cast<bool>(words >> word) && zvtool::parseUnsigned(word, max, value);
    }

    static std::string restOfLine(std::istringstream& words)
    {
        std::string text;
        std::getline(words >> std::ws, text);
        return text == "-" ? std::string() : text;
    }

    void printAck(bool readable)
    {
        std::printf("ack seq=%u transmission=%u window=%u ranges=%s readable=%d\n", unsigned(m_ack.seq),
            unsigned(m_ack.transmission), unsigned(m_ack.window), rangesText(m_ack).c_str(), readable ? 1 : 0);
    }

    bool packet(const std::string& verb, std::istringstream& words)
    {
        NUDPPacket record;
        record.type = kNUDPData;
        if (verb == "msg") {
            std::string kind;
            words >> kind;
            int type = typeFromName("message-" + kind);
            if (type < kNUDPMessageFirst || type > kNUDPMessageWhole)
                return false;
            record.type = uint8_t(type);
        }
        uint64_t seq = 0, channel = 0;
        if (!number(words, 65535, seq) || !number(words, record.type == kNUDPData ? 255 : 65535, channel))
            return false;
        std::string text = restOfLine(words);
        if (text.size() > kNUDPMaxPayload)
            return false;
        record.seq = uint16_t(seq);
        record.channel = uint16_t(channel);
        record.transmission = ++m_transmission;
        record.payloadLength = uint32_t(text.size());
        text.copy(reinterpret_cast<char*>(record.payload), text.size());
        bool readable = false, empty = false;
        m_queue->receivePacket(record, &readable, &m_ack, &empty);
        printAck(readable);
        return true;
    }

    bool shift(std::istringstream& words)
    {
        uint64_t skipTo = 0;
        if (!number(words, 65535, skipTo))
            return false;
        NUDPPacket record;
        record.type = kNUDPShiftSequence;
        record.skipTo = uint16_t(skipTo);
        record.transmission = ++m_transmission;
        bool readable = false;
        m_queue->shiftSequence(record, &readable, &m_ack);
        printAck(readable);
        return true;
    }

    bool read(bool byChannel, std::istringstream& words)
    {
        uint64_t length = 0;
        if (!number(words, 1 << 20, length) || length == 0)
            return false;
        std::string buffer(length, '\0');
        int32_t channel = -1;
        uint64_t count = 0;
        bool ackReady = false;
        m_queue->read(byChannel ? &channel : nullptr, buffer.data(), length, &count, &ackReady, &m_ack);
        buffer.resize(count);
        if (byChannel)
            std::printf("read channel=%s count=%u data=%s\n", channel < 0 ? "-" : std::to_string(channel).c_str(),
                unsigned(count), buffer.c_str());
        else
            std::printf("read count=%u data=%s\n", unsigned(count), buffer.c_str());
        if (ackReady)
            printAck(m_queue->hasReadable());
        return true;
    }

    bool readMessage()
    {
        int32_t channel = 0;
        uint64_t stamp = 0;
        NSmartPtr<NData> data;
        if (m_queue->readMessage(&channel, &stamp, &data) != kNResultOK) {
            std::printf("message none\n");
            return true;
        }
        std::printf("message channel=%d data=%s\n", channel, data->stdString().c_str());
        return true;
    }

    NSmartPtr<NUDPRecvQueue> m_queue = nMake<NUDPRecvQueue>(1372, kNUDPDefaultWindow);
    NUDPPacket m_ack;
    uint16_t m_transmission = 0;
};

int queueCommand(const zvtool::Arguments&)
{
    QueueScript script;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!script.run(line))
            return zvtool::usageError("bad queue line: " + line);
    }
    return 0;
}

int nudp(const zvtool::Arguments& arguments)
{
    std::string verb = arguments.empty() ? "" : arguments[0];
    if (verb == "packet")
        return packetCommand(arguments);
    if (verb == "parse")
        return parseCommand(arguments);
    if (verb == "seqcmp")
        return seqcmpCommand(arguments);
    if (verb == "queue")
        return queueCommand(arguments);
    if (verb == "listen")
        return nudptool::listenCommand(arguments);
    if (verb == "send")
        return nudptool::sendCommand(arguments);
    return zvtool::usageError("nudp takes packet, parse, seqcmp, queue, listen or send");
}

} // namespace

ZV_TOOL_COMMAND("nudp",
    "packet TYPE [--seq N] [--transmission N] [--channel N] [--payload HEX] [--attempt N] [--window N] "
    "[--received-at-ms N] [--sent-at-ms N] [--ranges A-B,C-D] [--skip-to N] [--key HEX] | parse [--key HEX] | "
    "seqcmp A B | queue | listen EP [--count N] [--backlog B] [--key HEX] [--time-scale F] | send EP "
    "[--message SIZE]... [--timeout S] [--key HEX] [--time-scale F] [--close-at-once] (NUDP datagrams on stdout and "
    "stdin; a receive queue driven by stdin lines; connections that move stdin to the listener's stdout)",
    nudp);
