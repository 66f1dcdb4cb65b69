// zvtool zvp listen, send and rec: the packet layer's two halves and recordings, seen from the shell.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/io/NDigest.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NThread.h"
#include "ToolZVPText.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "zvp/wire/ZVPRecording.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

using zvtool::Arguments;

std::mutex gPrintLock;
double gPrefixStart = -1;

void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gPrintLock);
    if (gPrefixStart >= 0)
        std::printf("%.3f ", NMonotonicSeconds() - gPrefixStart);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "-" is empty; false for anything but pairs of hex digits.
bool parseHex(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes.push_back(static_cast<char>(value));
    }
    return true;
}

std::string jsonOf(const NObject* object)
{
    if (object == nullptr)
        return "-";
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    return text ? text->stdString() : "-";
}

bool parseFraming(const Arguments& arguments, ZVPFraming& framing)
{
    const std::string text = zvtool::option(arguments, "--framing", "legacy");
    if (text != "legacy" && text != "1.3") {
        zvtool::usageError("--framing is legacy or 1.3");
        return false;
    }
    framing = text == "1.3" ? ZVPFraming::k13 : ZVPFraming::kLegacy;
    return true;
}

// ---- listen ----

class ListenPrinter final : public NObject, public MZVPTransportCallback {
    N_CLASS_NAME(ListenPrinter)
public:
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    std::map<int64_t, std::string> received;

    int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        received[channel].append(reinterpret_cast<const char*>(bytes), length);
        return 0;
    }
    void onControl(uint32_t type, const uint8_t* body, uint64_t length)
    {
        printLine("control " + std::to_string(type) + " " + (length ? zvtool::hexOf(body, length) : "-"));
    }
    void on3(int64_t value) { printLine("t3 " + std::to_string(value)); }
    void on5(int64_t id, NDictionary* dictionary) { printLine("t5 " + std::to_string(id) + " " + jsonOf(dictionary)); }
    void on6(int32_t value) { printLine("t6 " + std::to_string(value)); }
    void on7(int64_t value, uint8_t byte) { printLine("t7 " + std::to_string(value) + " " + std::to_string(byte)); }
    void on8() { printLine("t8"); }
    void on9(bool flag, NString* text)
    {
        printLine(std::string("t9 ") + (flag ? "1" : "0") + " " + (text ? text->stdString() : "-"));
    }
    void on10(bool first, bool second, int64_t value)
    {
        printLine(std::string("t10 ") + (first ? "1 " : "0 ") + (second ? "1 " : "0 ") + std::to_string(value));
    }
    void onCurtain() { printLine("curtain"); }
    void onPeerInfo(NDictionary* dictionary) { printLine("peerinfo " + jsonOf(dictionary)); }
    void on13(int64_t a, int64_t b) { printLine("t13 " + std::to_string(a) + " " + std::to_string(b)); }

private:
    std::mutex m_lock;
};

int zvpListen(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--framing", "--channels" }, {}, 1, 1 }, &words))
        return 2;
    auto endpoint = zvtool::parseEndpoint(words[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    ZVPFraming framing = ZVPFraming::kLegacy;
    if (!parseFraming(arguments, framing))
        return 2;
    std::vector<int64_t> channels;
    const std::string channelList = zvtool::option(arguments, "--channels");
    if (!channelList.empty()) {
        for (const std::string& part : zvtool::splitText(channelList, ',')) {
            int64_t channel = 0;
            if (!zvtool::parseInteger(part, 1, INT32_MAX, channel))
                return zvtool::usageError("--channels takes channel numbers N,...");
            channels.push_back(channel);
        }
    }
    int32_t error = 0;
    auto server = zvtool::listenAndAnnounce(endpoint, 1, &error);
    if (!server)
        return zvtool::resultError(error);
    NSmartPtr<NSocket> socket;
    if (int32_t result = server->acceptWithTimeout(&socket, 60); result < 0)
        return zvtool::resultError(result);
    server->close();

    auto destination = nMake<ZVPTransportDest>();
    destination->setOutputStream(NSocketOutputStream::create(socket).get(), false);
    auto source = nMake<ZVPTransportSrc>(destination.get());
    source->setInputStream(NSocketInputStream::create(socket).get());
    if (framing == ZVPFraming::k13) {
        destination->enableVarintFraming();
        source->enableVarintFraming();
    }
    destination->startMultichannel();
    source->startMultichannel();
    auto printer = nMake<ListenPrinter>();
    for (int64_t channel : channels)
        source->addChannelHandler(channel, printer.get(), nullptr);
    source->withEvents([&](ZVPTransportSrc::Events& events) {
        events.control.add(printer.get(), &ListenPrinter::onControl);
        events.transport3.add(printer.get(), &ListenPrinter::on3);
        events.transport5.add(printer.get(), &ListenPrinter::on5);
        events.transport6.add(printer.get(), &ListenPrinter::on6);
        events.transport7.add(printer.get(), &ListenPrinter::on7);
        events.transport8.add(printer.get(), &ListenPrinter::on8);
        events.transport9.add(printer.get(), &ListenPrinter::on9);
        events.transport10.add(printer.get(), &ListenPrinter::on10);
        events.curtainQuery.add(printer.get(), &ListenPrinter::onCurtain);
        events.peerInfo.add(printer.get(), &ListenPrinter::onPeerInfo);
        events.transport13.add(printer.get(), &ListenPrinter::on13);
    });
    int32_t result = 0;
    while ((result = source->readOnce(1.0)) == 0) { }
    source->cancel();
    destination->cancel();
    socket->close();
    if (result != kNResultEOF)
        return zvtool::resultError(result);
    for (int64_t channel : channels) {
        const std::string& bytes = printer->received[channel];
        printLine("channel " + std::to_string(channel) + " bytes=" + std::to_string(bytes.size())
            + " sha256=" + zvtool::sha256Hex(bytes.data(), bytes.size()));
    }
    printLine("end");
    return 0;
}

// ---- send ----

int zvpSend(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--framing" }, {}, 1, 1 }, &words))
        return 2;
    auto endpoint = zvtool::parseEndpoint(words[0]);
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    ZVPFraming framing = ZVPFraming::kLegacy;
    if (!parseFraming(arguments, framing))
        return 2;
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, 30); result < 0)
        return zvtool::resultError(result);
    auto destination = nMake<ZVPTransportDest>();
    destination->setOutputStream(NSocketOutputStream::create(socket).get(), false);
    if (framing == ZVPFraming::k13)
        destination->enableVarintFraming();
    destination->startMultichannel();
    auto writer = destination->writer();
    std::vector<int64_t> order;
    std::map<int64_t, std::string> written;
    auto channelStream = [&](int64_t channel) {
        if (written.find(channel) == written.end()) {
            order.push_back(channel);
            written[channel];
        }
        return writer->outputStreamForChannel(channel);
    };
    auto random = NRandomStream::create();
    std::string line;
    int32_t failure = 0;
    while (failure == 0 && std::getline(std::cin, line)) {
        std::vector<std::string> parts = zvtool::splitText(line, ' ');
        if (parts.empty())
            continue;
        const std::string& verb = parts[0];
        int64_t a = 0;
        int64_t b = 0;
        std::string bytes;
        auto number = [](const std::string& text, int64_t& value) {
            return zvtool::parseInteger(text, INT64_MIN / 2, INT64_MAX / 2, value);
        };
        if (verb == "prio" && parts.size() == 3 && number(parts[1], a) && number(parts[2], b)) {
            channelStream(a)->setPriority(b);
        } else if ((verb == "write" || verb == "unframed") && parts.size() == 3 && number(parts[1], a)
            && parseHex(parts[2], bytes)) {
            auto stream = channelStream(a);
            if (verb == "write") {
                failure = stream->write(bytes.data(), bytes.size());
                written[a] += bytes;
            } else {
                failure = stream->writeUnframed(bytes.data(), bytes.size());
            }
        } else if (verb == "random" && parts.size() == 3 && number(parts[1], a) && number(parts[2], b) && b >= 0) {
            std::string block(static_cast<size_t>(b), '\0');
            uint64_t count = 0;
            if (b > 0 && (random->readFully(block.data(), block.size(), &count) < 0 || count != block.size()))
                return zvtool::resultError(kNResultFail);
            failure = channelStream(a)->write(block.data(), block.size());
            written[a] += block;
        } else if (verb == "control" && parts.size() == 3 && number(parts[1], a) && a >= 0 && parseHex(parts[2], bytes)) {
            failure = destination->sendControlBody(static_cast<uint32_t>(a), bytes.data(), bytes.size());
        } else if (verb == "transport" && parts.size() == 3 && number(parts[1], a) && a >= 0 && a < 256
            && parseHex(parts[2], bytes)) {
            failure = destination->sendTransportPacket(static_cast<uint8_t>(a), bytes.data(), bytes.size());
        } else if (verb == "timing" && parts.size() == 4) {
            int64_t c = 0;
            if (!number(parts[1], a) || !number(parts[2], b) || !number(parts[3], c))
                return zvtool::usageError("bad line: " + line);
            failure = destination->sendTiming(
                static_cast<uint64_t>(a), static_cast<uint64_t>(b), static_cast<uint64_t>(c));
        } else if (verb == "sleep" && parts.size() == 2 && number(parts[1], a) && a >= 0) {
            NThread::sleepForInterval(a / 1000.0);
        } else if (verb == "drain" && parts.size() == 1) {
            failure = writer->waitUntilDrained(60);
        } else {
            destination->cancel();
            return zvtool::usageError("bad line: " + line);
        }
    }
    if (failure == 0)
        failure = writer->waitUntilDrained(60);
    destination->cancel();
    socket->close();
    if (failure < 0)
        return zvtool::resultError(failure);
    for (int64_t channel : order) {
        const std::string& bytes = written[channel];
        printLine("wrote " + std::to_string(channel) + " bytes=" + std::to_string(bytes.size())
            + " sha256=" + zvtool::sha256Hex(bytes.data(), bytes.size()));
    }
    return 0;
}

// ---- rec ----

bool parseVersion(const std::string& text, int32_t version[3])
{
    const std::vector<std::string> parts = zvtool::splitText(text, '.');
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        int64_t value = 0;
        if (!zvtool::parseInteger(parts[i], 0, 999, value))
            return false;
        version[i] = static_cast<int32_t>(value);
    }
    return true;
}

int recSynth(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--version" }, {}, 2, 2 }, &words))
        return 2;
    int32_t version[3] = { 1, 4, 0 };
    if (!parseVersion(zvtool::option(arguments, "--version", "1.4.0"), version))
        return zvtool::usageError("--version is M.m.p");
    auto output = NFileOutputStream::outputStreamWithPath(NString::stringWithUTF8String(words[1].c_str()));
    if (!output)
        return zvtool::resultError(kNResultFileIOError);
    auto recording = nMake<ZVPRecording>(output.get());
    int32_t result = recording->writeHeader(version[0], version[1], version[2]);
    bool finished = false;
    std::string line;
    while (result >= 0 && std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::vector<std::string> parts = zvtool::splitText(rest, ' ');
        int64_t channel = 0;
        std::string bytes;
        if (verb == "data" && parts.size() == 2 && zvtool::parseInteger(parts[0], 0, INT32_MAX, channel)
            && parseHex(parts[1], bytes)) {
            result = recording->writeData(channel, bytes.data(), bytes.size());
        } else if (verb == "open" && parts.size() == 2 && zvtool::parseInteger(parts[0], 0, INT32_MAX, channel)) {
            result = recording->writeChannelOpen(channel, NData::dataWithBytes(parts[1].data(), parts[1].size()));
        } else if (verb == "close" && parts.size() == 1 && zvtool::parseInteger(parts[0], 0, INT32_MAX, channel)) {
            result = recording->writeChannelClose(channel);
        } else if (verb == "reconnect" && rest.empty()) {
            result = recording->writeReconnectMarker();
        } else if (verb == "pause" && rest.empty()) {
            recording->pauseClock();
        } else if (verb == "resume" && rest.empty()) {
            recording->resumeClock();
        } else if (verb == "head" && rest.empty()) {
            result = recording->writeHeader(version[0], version[1], version[2]);
        } else if (verb == "sleep" && parts.size() == 1 && zvtool::parseInteger(parts[0], 0, 3600000, channel)) {
            NThread::sleepForInterval(channel / 1000.0);
        } else if (verb == "finish") {
            NSmartPtr<NDictionary> entries;
            if (!rest.empty()) {
                NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithUTF8String(rest.c_str()));
                entries = queryInterfaceAs<NDictionary>(parsed.get());
                if (!entries)
                    return zvtool::usageError("finish takes a JSON object");
            }
            result = recording->finish(entries.get());
            finished = true;
        } else {
            return zvtool::usageError("bad line: " + line);
        }
    }
    if (result >= 0 && !finished)
        result = recording->finish(nullptr);
    return result < 0 ? zvtool::resultError(result) : 0;
}

class PlaybackPrinter final : public NObject, public MZVPTransportCallback {
    N_CLASS_NAME(PlaybackPrinter)
public:
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    NSmartPtr<ZVPTransportSrc> source;
    bool ended = false;

    int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) override
    {
        printLine(
            "data " + std::to_string(channel) + " " + std::to_string(length) + " " + zvtool::sha256Hex(bytes, length));
        return 0;
    }
    void onOpen(int64_t channel, NData* name)
    {
        printLine("open " + std::to_string(channel) + " "
            + (name ? std::string(reinterpret_cast<const char*>(name->bytes()), name->length()) : std::string()));
        source->addChannelHandler(channel, this, name);
    }
    void onClose(int64_t channel)
    {
        printLine("close " + std::to_string(channel));
        source->removeHandlerForChannel(channel);
    }
    void onReconnect() { printLine("reconnect"); }
    void onEnd()
    {
        printLine("end");
        ended = true;
    }
};

bool parseSpeed(const std::string& text, int64_t& numerator, int64_t& denominator)
{
    const std::vector<std::string> parts = zvtool::splitText(text, '/');
    return parts.size() == 2 && zvtool::parseInteger(parts[0], 0, 1000000000, numerator)
        && zvtool::parseInteger(parts[1], 1, 1000000000, denominator);
}

int recPlay(const Arguments& arguments, bool check)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments,
            check ? zvtool::Syntax({}, {}, 2, 2) : zvtool::Syntax({ "--speed", "--pause-at", "--pause-for" }, {}, 2, 2),
            &words))
        return 2;
    int64_t numerator = check ? 1000000 : 1;
    int64_t denominator = 1;
    double pauseAt = -1;
    double pauseFor = 0;
    if (!check) {
        if (!parseSpeed(zvtool::option(arguments, "--speed", "1/1"), numerator, denominator))
            return zvtool::usageError("--speed is N/D");
        if (!zvtool::doubleOption(arguments, "--pause-at", -1, -1, 86400, pauseAt)
            || !zvtool::doubleOption(arguments, "--pause-for", 0, 0, 86400, pauseFor))
            return 2;
    }
    auto input = NFileInputStream::inputStreamWithPath(NString::stringWithUTF8String(words[1].c_str()));
    if (!input)
        return zvtool::resultError(kNResultFileNoSuchFile);
    auto printer = nMake<PlaybackPrinter>();
    printer->source = nMake<ZVPTransportSrc>(nullptr);
    auto source = printer->source;
    int32_t version[3] = {};
    NSmartPtr<NDictionary> information;
    if (int32_t result = source->openPlayback(input.get(), version, &information); result < 0)
        return zvtool::resultError(result);
    printLine("version " + std::to_string(version[0]) + "." + std::to_string(version[1]) + "."
        + std::to_string(version[2]));
    printLine("info " + jsonOf(information.get()));
    source->withEvents([&](ZVPTransportSrc::Events& events) {
        events.recordedChannelOpen.add(printer.get(), &PlaybackPrinter::onOpen);
        events.recordedChannelClose.add(printer.get(), &PlaybackPrinter::onClose);
        events.recordedReconnect.add(printer.get(), &PlaybackPrinter::onReconnect);
        events.recordedEnd.add(printer.get(), &PlaybackPrinter::onEnd);
    });
    source->setPlaybackSpeed(numerator, denominator);
    std::thread pauser;
    std::mutex stopLock;
    std::condition_variable stopped;
    bool stop = false;
    if (!check) {
        gPrefixStart = NMonotonicSeconds();
        if (pauseAt >= 0) {
            pauser = std::thread([&] {
                std::unique_lock<std::mutex> lock(stopLock);
                const auto begin = std::chrono::steady_clock::now();
                if (stopped.wait_until(lock, begin + std::chrono::duration<double>(pauseAt), [&] { return stop; }))
                    return;
                source->pause();
                (void)stopped.wait_until(
                    lock, begin + std::chrono::duration<double>(pauseAt + pauseFor), [&] { return stop; });
                source->resume();
            });
        }
    }
    int32_t result = 0;
    while (!printer->ended && (result = source->readOnce(1.0)) == 0) { }
    if (pauser.joinable()) {
        {
            std::lock_guard<std::mutex> lock(stopLock);
            stop = true;
        }
        stopped.notify_all();
        pauser.join();
    }
    if (!printer->ended) {
        source->cancel();
        return zvtool::resultError(result < 0 ? result : kNResultFail);
    }
    if (!check) {
        source->resume();
        gPrefixStart = -1;
        printLine(std::string("after-end paused=") + (source->isPaused() ? "1" : "0"));
    }
    source->cancel();
    return 0;
}

int zvpRec(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("zvp rec needs synth, check or play");
    const std::string& verb = arguments[0];
    if (verb == "synth")
        return recSynth(arguments);
    if (verb == "check")
        return recPlay(arguments, true);
    if (verb == "play")
        return recPlay(arguments, false);
    return zvtool::usageError("zvp rec needs synth, check or play");
}

} // namespace

ZV_TOOL_COMMAND("zvp listen", "EP [--framing legacy|1.3] [--channels N,...]", zvpListen);
ZV_TOOL_COMMAND("zvp send", "EP [--framing legacy|1.3] (stdin: prio, write, random, control, transport, timing, "
                            "unframed, sleep, drain lines)",
    zvpSend);
ZV_TOOL_COMMAND("zvp rec",
    "synth FILE [--version M.m.p] | check FILE | play FILE [--speed N/D] [--pause-at S --pause-for S]", zvpRec);
