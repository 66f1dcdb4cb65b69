// zvtool zurar ...: the peer connection set-up's pieces on their own, for scripts and for checks
// against the doubles: check blocks, peer information, candidate lists, the NAT punch, discovery
// and hole punching. Dictionaries are JSON.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "cloud/zurar/ZVHyperConnection.h"
#include "cloud/zurar/ZVHyperNATPunch.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperProto.h"
#include "cloud/zurar/ZVHyperUDP.h"
#include "tests/cloud/ToolStreamPump.h"

namespace zurartool {

namespace {

using zvtool::Arguments;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// --key HEX as a cryptor; false after a usage error.
bool keyOption(const Arguments& arguments, NSmartPtr<NAESCryptor>& cryptor)
{
    std::string hex = zvtool::option(arguments, "--key");
    if (hex.empty())
        return true;
    NSmartPtr<NData> key = NData::dataWithHexCString(hex.c_str());
    if (!key || (key->length() != 16 && key->length() != 24 && key->length() != 32))
        return false;
    cryptor = NAESCryptorECB::create(key->bytes(), static_cast<uint32_t>(key->length() * 8));
    return cryptor != nullptr;
}

// "HOST:PORT,..." as endpoints of numeric addresses; false for anything else.
bool endpointList(const std::string& text, NMutableArray* out)
{
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        size_t colon = item.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || !zvtool::parseInteger(item.substr(colon + 1), 0, 65535, port))
            return false;
        NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::createWithString(str(item.substr(0, colon)), port);
        if (!endpoint)
            return false;
        out->addObject(endpoint);
    }
    return true;
}

NSmartPtr<NObject> readJSON()
{
    NSmartPtr<NObject> root;
    if (NJSON::parse(str(zvtool::readStdin()), root).failed())
        return nullptr;
    return root;
}

int checkblock(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--key", "--token", "--uid", "--peer" }, {}, 1, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    NSmartPtr<NAESCryptor> cryptor;
    if (!keyOption(arguments, cryptor) || !cryptor)
        return zvtool::usageError("zurar checkblock needs --key with 32, 48 or 64 hex digits");
    NSmartPtr<NString> token = str(zvtool::option(arguments, "--token"));
    if (words[0] == "make") {
        NSmartPtr<NMutableData> block
            = ZVHyperPeer::makeCheckBlock(cryptor, str(zvtool::option(arguments, "--uid")), token);
        if (!block)
            return zvtool::resultError(-1);
        printLine(block->hexString()->stdString());
        return 0;
    }
    if (words[0] != "verify")
        return zvtool::usageError("zurar checkblock make | verify");
    std::string hex = zvtool::readStdin();
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' '))
        hex.pop_back();
    NSmartPtr<NData> block = NData::dataWithHexCString(hex.c_str());
    printLine(std::to_string(
        block ? ZVHyperPeer::verifyCheckBlock(cryptor, block, token, str(zvtool::option(arguments, "--peer"))) : -1));
    return 0;
}

NObject* orNull(NObject* object)
{
    return object ? object : NNull::null().get();
}

int peerinfo(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax()))
        return 2;
    NSmartPtr<NObject> root = readJSON();
    auto* message = queryInterfaceAs<NDictionary>(root.get());
    if (message == nullptr)
        return zvtool::usageError("zurar peerinfo reads a JSON dictionary");
    NSmartPtr<ZVHyperPeerInfo> info;
    NSmartPtr<NSocketEndpoint> own;
    ZVHyperPeer::parsePeerInfo(message, info, own);
    NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
    out->setObject(NNumber::numberWithInt(info ? info->versionMajor() : 0), NSTR("major"));
    out->setObject(NNumber::numberWithInt(info ? info->versionMinor() : 0), NSTR("minor"));
    out->setObject(orNull(info ? info->machineUID() : nullptr), NSTR("machineuid"));
    out->setObject(orNull(info && info->externalAddress() ? info->externalAddress()->stringValue().get() : nullptr),
        NSTR("external"));
    out->setObject(orNull(info && info->internalAddress() ? info->internalAddress()->stringValue().get() : nullptr),
        NSTR("internal"));
    out->setObject(NNumber::numberWithBool(info && info->cryptMethods()), NSTR("crypt"));
    out->setObject(NNumber::numberWithBool(info && info->supportsNUDP()), NSTR("nudp"));
    out->setObject(orNull(own ? own->description().get() : nullptr), NSTR("own_external"));
    out->setObject(NNumber::numberWithBool(ZVHyperPeer::tcpEntryPointsAllowed(info, own)), NSTR("tcp_allowed"));
    printLine(NJSON::stringFromObject(out)->stdString());
    return 0;
}

int endpoints(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    NSmartPtr<NObject> root = readJSON();
    auto* list = queryInterfaceAs<NArray>(root.get());
    if (list == nullptr)
        return zvtool::usageError("zurar endpoints reads a JSON array");
    NSmartPtr<NMutableArray> found = ZVHyperPeer::endpointsForScheme(list, str(words[0]));
    for (uint64_t i = 0; i < found->count(); ++i)
        printLine(found->objectAtIndex(i)->description()->stdString());
    return 0;
}

int natpunch(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--first", "--count", "--ttl", "--port" }, {}, 1, 1), &words))
        return 2;
    int64_t first = 0, count = 0, ttl = 0, port = 0;
    if (!zvtool::integerOption(arguments, "--first", 1000, 1, 65535, first)
        || !zvtool::integerOption(arguments, "--count", 1, 0, 65535, count)
        || !zvtool::integerOption(arguments, "--ttl", 5, 1, 255, ttl)
        || !zvtool::integerOption(arguments, "--port", 0, 0, 65535, port))
        return 2;
    NSmartPtr<NSocketAddress> address = NSocketAddress::addressWithString(str(words[0]));
    if (!address || address->family() != NSocketAddress::kFamilyIPv4)
        return zvtool::usageError("zurar natpunch needs a numeric IPv4 HOST");
    if (first + count > 65536)
        return zvtool::usageError("the range ends past port 65535");
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(NSocketEndpoint::create(NSocketAddress::anyIPv4().get(), port));
    if (!socket)
        return zvtool::resultError(-1);
    int32_t before = -1;
    socket->ttl(&before);
    printLine("ttl-before " + std::to_string(before));
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto punch = nMake<ZVHyperNATPunch>(address, first, count, socket, static_cast<int32_t>(ttl));
    punch->start(loop);
    const double deadline = NMonotonicSeconds() + 120;
    while (!punch->finished() && punch->nextPort() < first + count && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.01);
    printLine(punch->finished() ? "finished" : "failed");
    int32_t after = -1;
    socket->ttl(&after);
    printLine("ttl-after " + std::to_string(after));
    return punch->finished() ? 0 : 1;
}

class Watcher final : public NObject {
public:
    // "bound PORT" once, as soon as the socket is known.
    void announce(ZVHyperUDP* udp)
    {
        if (!m_announced && udp->localEndpoint()) {
            printLine("bound " + std::to_string(udp->localEndpoint()->port()));
            m_announced = true;
        }
    }
    void discovered(ZVHyperUDP* udp, int32_t kind, NArray* candidates)
    {
        announce(udp);
        printLine("nat " + std::to_string(kind));
        for (uint64_t i = 0; candidates && i < candidates->count(); ++i)
            printLine("candidate " + candidates->objectAtIndex(i)->description()->stdString());
        m_done = 0;
    }
    void failed(ZVHyperUDP* udp)
    {
        announce(udp);
        printLine("failed");
        m_done = 1;
    }
    void acked(ZVHyperP2P*, NSocketEndpoint* endpoint)
    {
        if (m_ackedAt == 0) {
            printLine("acked " + endpoint->description()->stdString());
            m_ackedAt = NMonotonicSeconds();
        }
    }
    void punchFailed(ZVHyperP2P*)
    {
        printLine("failed");
        m_done = 1;
    }
    int m_done = -1;
    double m_ackedAt = 0;
    bool m_announced = false;
};

int discover(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--targets", "--ports", "--fail-timeout" }, { "--strict" }, 1, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    NSmartPtr<NMutableArray> targets = NMutableArray::array();
    std::stringstream items(zvtool::option(arguments, "--targets"));
    for (std::string item; std::getline(items, item, ',');) {
        size_t colon = item.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || !zvtool::parseInteger(item.substr(colon + 1), 1, 65535, port))
            return zvtool::usageError("--targets takes HOST:PORT,...");
        targets->addObject(NHostEndpoint::create(str(item.substr(0, colon)), port));
    }
    std::vector<uint16_t> ports;
    std::stringstream portItems(zvtool::option(arguments, "--ports"));
    for (std::string item; std::getline(portItems, item, ',');) {
        int64_t port = 0;
        if (!zvtool::parseInteger(item, 1, 65535, port))
            return zvtool::usageError("--ports takes P,...");
        ports.push_back(static_cast<uint16_t>(port));
    }
    double failAfter = 10;
    if (!zvtool::doubleOption(arguments, "--fail-timeout", 10, 0.1, 600, failAfter))
        return 2;
    auto udp = nMake<ZVHyperUDP>(str(words[0]), targets, ports, zvtool::hasFlag(arguments, "--strict"), failAfter);
    auto watcher = nMake<Watcher>();
    udp->didDiscover.add(watcher.get(), &Watcher::discovered);
    udp->didFail.add(watcher.get(), &Watcher::failed);
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    udp->start(loop);
    const double deadline = NMonotonicSeconds() + failAfter + 60;
    while (watcher->m_done < 0 && NMonotonicSeconds() < deadline) {
        watcher->announce(udp);
        loop->runForInterval(0.01);
    }
    return watcher->m_done == 0 ? 0 : 1;
}

int punch(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--token", "--uid", "--peer", "--key", "--port", "--to", "--linger" }, { "--wait" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NAESCryptor> cryptor;
    if (!keyOption(arguments, cryptor))
        return zvtool::usageError("--key takes 32, 48 or 64 hex digits");
    int64_t port = 0;
    double linger = 1;
    if (!zvtool::integerOption(arguments, "--port", 0, 0, 65535, port)
        || !zvtool::doubleOption(arguments, "--linger", 1, 0, 600, linger))
        return 2;
    NSmartPtr<NMutableArray> candidates = NMutableArray::array();
    const bool attempts = !zvtool::option(arguments, "--to").empty()
        || std::find(arguments.begin(), arguments.end(), "--to") != arguments.end();
    if (!endpointList(zvtool::option(arguments, "--to"), candidates))
        return zvtool::usageError("--to takes numeric HOST:PORT,...");
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(NSocketEndpoint::create(NSocketAddress::anyIPv4().get(), port));
    if (!socket)
        return zvtool::resultError(-1);
    printLine("bound " + std::to_string(socket->localEndpoint()->port()));
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    NSmartPtr<NString> token
        = zvtool::option(arguments, "--token").empty() ? nullptr : str(zvtool::option(arguments, "--token"));
    auto p2p = nMake<ZVHyperP2P>(loop, token, socket, str(zvtool::option(arguments, "--uid")),
        str(zvtool::option(arguments, "--peer")), cryptor, 16);
    auto watcher = nMake<Watcher>();
    p2p->acked.add(watcher.get(), &Watcher::acked);
    p2p->didFail.add(watcher.get(), &Watcher::punchFailed);
    if (zvtool::hasFlag(arguments, "--wait"))
        p2p->startPartyWait();
    if (attempts)
        p2p->startConnectAttempts(candidates);
    const double deadline = NMonotonicSeconds() + 60;
    while (watcher->m_done < 0 && NMonotonicSeconds() < deadline) {
        if (watcher->m_ackedAt != 0 && NMonotonicSeconds() > watcher->m_ackedAt + linger) {
            p2p->stop();
            printLine("stop");
            return 0;
        }
        loop->runForInterval(0.01);
    }
    p2p->stop();
    return 1;
}

// Numbers the streams in the order they come up and prints what happens on them.
class ProtoWatcher final : public NObject {
public:
    int number(NIOPlistStream* stream)
    {
        auto found = m_numbers.find(stream);
        if (found != m_numbers.end())
            return found->second;
        int next = static_cast<int>(m_numbers.size());
        m_numbers[stream] = next;
        m_streams.push_back(stream);
        return next;
    }
    void read(ZVHyperProto* proto, ZVHyperMessage* message, NIOPlistStream* stream)
    {
        // A stream's "up" line always comes before its first message.
        announce(proto);
        printLine("read " + std::to_string(number(stream)) + " "
            + NJSON::stringFromObject(message->dictionary())->stdString());
    }
    void wrote(ZVHyperProto*, ZVHyperMessage* message, NIOPlistStream*)
    {
        printLine(std::string("wrote ") + (message ? message->name()->stdString() : "-"));
    }
    void failed(ZVHyperProto*, int32_t code) { printLine("failed " + std::to_string(code)); }
    // "up N JSON" for every candidate not seen before.
    void announce(ZVHyperProto* proto)
    {
        for (uint64_t i = 0; i < proto->candidateStreams()->count(); ++i) {
            auto* stream = queryInterfaceAs<NIOPlistStream>(proto->candidateStreams()->objectAtIndex(i).get());
            if (stream == nullptr || m_numbers.count(stream) != 0)
                continue;
            int n = number(stream);
            printLine("up " + std::to_string(n) + " "
                + NJSON::stringFromObject(proto->streamInformation()->objectAtIndex(i))->stdString());
        }
    }
    std::map<NIOPlistStream*, int> m_numbers;
    std::vector<NSmartPtr<NIOPlistStream>> m_streams;
};

int proto(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--tunnels", "--info", "--cookie", "--transports" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NObject> tunnels, info;
    if (NJSON::parse(str(zvtool::option(arguments, "--tunnels")), tunnels).failed()
        || !queryInterfaceAs<NArray>(tunnels.get()))
        return zvtool::usageError("--tunnels takes a JSON array of {\"entries\": [...]}");
    if (NJSON::parse(str(zvtool::option(arguments, "--info", "{}")), info).failed()
        || !queryInterfaceAs<NDictionary>(info.get()))
        return zvtool::usageError("--info takes a JSON dictionary");
    const std::string transports = "," + zvtool::option(arguments, "--transports", "tcp,ws,wss") + ",";
    const std::string cookie = zvtool::option(arguments, "--cookie");
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto proto = nMake<ZVHyperProto>(loop, queryInterfaceAs<NArray>(tunnels.get()),
        queryInterfaceAs<NDictionary>(info.get()), cookie.empty() ? nullptr : str(cookie), NProxySettings::current());
    auto watcher = nMake<ProtoWatcher>();
    proto->didReadMessage.add(watcher.get(), &ProtoWatcher::read);
    proto->didWriteMessage.add(watcher.get(), &ProtoWatcher::wrote);
    proto->didFail.add(watcher.get(), &ProtoWatcher::failed);
    printLine("connect "
        + std::to_string(proto->connect(transports.find(",tcp,") != std::string::npos,
            transports.find(",ws,") != std::string::npos, transports.find(",wss,") != std::string::npos)));
    // Unbuffered, so that poll sees every line that has not been read yet.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    const double deadline = NMonotonicSeconds() + 600;
    char buffer[65536];
    while (NMonotonicSeconds() < deadline) {
        loop->runForInterval(0.01);
        watcher->announce(proto);
        pollfd input { 0, POLLIN, 0 };
        if (poll(&input, 1, 0) <= 0)
            continue;
        if (!std::fgets(buffer, sizeof buffer, stdin))
            break;
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit")
            break;
        if (command == "cancel") {
            proto->cancel();
        } else if (command == "sleep") {
            double seconds = 0;
            words >> seconds;
            const double until = NMonotonicSeconds() + seconds;
            while (NMonotonicSeconds() < until) {
                loop->runForInterval(0.01);
                watcher->announce(proto);
            }
        } else if (command == "select" || command == "read-on") {
            size_t n = watcher->m_streams.size();
            words >> n;
            NIOPlistStream* stream = n < watcher->m_streams.size() ? watcher->m_streams[n].get() : nullptr;
            if (command == "read-on") {
                if (stream)
                    proto->readMessage(stream);
                continue;
            }
            NSmartPtr<NDictionary> chosen = stream ? proto->selectMainStream(stream) : nullptr;
            printLine(chosen ? "main " + NJSON::stringFromObject(chosen)->stdString() : "main none");
        } else if (command == "read") {
            proto->readMessage(nullptr);
        } else if (command == "send") {
            std::string kind, name, rest;
            words >> kind >> name;
            std::getline(words, rest);
            NSmartPtr<NObject> payload;
            if (rest.find_first_not_of(' ') != std::string::npos
                && (NJSON::parse(str(rest), payload).failed() || !queryInterfaceAs<NDictionary>(payload.get()))) {
                std::fprintf(stderr, "zvtool: send takes a JSON dictionary\n");
                continue;
            }
            auto* dictionary = queryInterfaceAs<NDictionary>(payload.get());
            proto->sendMessage(kind == "response" ? ZVHyperMessage::response(str(name), dictionary)
                                                  : ZVHyperMessage::request(str(name), dictionary),
                nullptr);
        } else if (!command.empty()) {
            std::fprintf(stderr, "zvtool: unknown command %s\n", command.c_str());
        }
    }
    proto->cancel();
    return 0;
}

// "P,..." as ports; false for anything else.
bool portList(const std::string& text, std::vector<uint16_t>& ports)
{
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        int64_t port = 0;
        if (!zvtool::parseInteger(item, 1, 65535, port))
            return false;
        ports.push_back(static_cast<uint16_t>(port));
    }
    return true;
}

// The racer's outcome, handed from the "Zurar" thread to the main thread.
class RaceWatcher final : public NObject {
public:
    void connected(ZVHyperConnection* racer, NInputStream* input, NOutputStream* output)
    {
        std::fprintf(stderr, "connected %s\n", racer->modeName()->stdString().c_str());
        std::fprintf(stderr, "info %s\n", NJSON::stringFromObject(racer->connectionInfo())->stdString().c_str());
        std::fflush(stderr);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input = input;
        m_output = output;
        m_done = true;
        m_condition.notify_all();
    }
    void failed(ZVHyperConnection*, int32_t code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done)
            return;
        m_code = code;
        m_done = true;
        m_condition.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
    int32_t m_code = 0;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
};

int race(const Arguments& arguments)
{
    zvtool::Syntax syntax({ "--token", "--tunnels", "--uid", "--target", "--key", "--tcp-ports", "--udp-ports",
                              "--extra", "--time-scale" },
        { "--no-tcp", "--no-udp" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NObject> tunnels, extra;
    if (NJSON::parse(str(zvtool::option(arguments, "--tunnels")), tunnels).failed()
        || !queryInterfaceAs<NArray>(tunnels.get()))
        return zvtool::usageError("--tunnels takes a JSON array of {\"entries\": [...]}");
    const std::string extraText = zvtool::option(arguments, "--extra");
    if (!extraText.empty() && (NJSON::parse(str(extraText), extra).failed() || !queryInterfaceAs<NArray>(extra.get())))
        return zvtool::usageError("--extra takes a JSON array of candidates");
    const std::string token = zvtool::option(arguments, "--token");
    if (token.empty())
        return zvtool::usageError("zurar race needs --token");
    NSmartPtr<NData> key;
    if (const std::string hex = zvtool::option(arguments, "--key"); !hex.empty()) {
        key = NData::dataWithHexCString(hex.c_str());
        if (!key || key->length() != 16)
            return zvtool::usageError("--key takes 32 hex digits");
    }
    auto settings = nMake<ZVHyperSettings>();
    settings->tcpEnabled = !zvtool::hasFlag(arguments, "--no-tcp");
    settings->udpEnabled = !zvtool::hasFlag(arguments, "--no-udp");
    settings->cryptKey = key;
    settings->extraCandidates = queryInterfaceAs<NArray>(extra.get());
    if (!portList(zvtool::option(arguments, "--tcp-ports"), settings->tcpPorts)
        || !portList(zvtool::option(arguments, "--udp-ports"), settings->udpPorts))
        return zvtool::usageError("--tcp-ports and --udp-ports take P,...");
    double scale = 1;
    if (!zvtool::doubleOption(arguments, "--time-scale", 1, 0.001, 100, scale))
        return 2;
    const std::string uid = zvtool::option(arguments, "--uid");
    const std::string target = zvtool::option(arguments, "--target");
    auto racer = nMake<ZVHyperConnection>(str(token), queryInterfaceAs<NArray>(tunnels.get()),
        uid.empty() ? nullptr : str(uid).get(), target.empty() ? nullptr : str(target).get(), settings, key);
    racer->setTimeScale(scale);
    auto watcher = nMake<RaceWatcher>();
    racer->connected.add(watcher.get(), &RaceWatcher::connected);
    racer->failed.add(watcher.get(), &RaceWatcher::failed);

    // The racer lives on a thread of its own whose loop also serves the streams it hands out.
    std::mutex loopMutex;
    std::condition_variable loopReady;
    NSmartPtr<NRunLoop> loop;
    NSmartPtr<NThread> thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        NSmartPtr<NRunLoop> own = NRunLoop::create();
        NThread::currentThread()->threadDictionary()->setObject(own, NThread::runLoopKey());
        int32_t started = racer->start(own);
        std::fprintf(stderr, "start %d\n", started);
        std::fflush(stderr);
        {
            std::lock_guard<std::mutex> lock(loopMutex);
            loop = own;
        }
        loopReady.notify_all();
        if (started < 0)
            watcher->failed(racer, started);
        else
            own->run();
        racer->cancel();
        NThread::currentThread()->threadDictionary()->removeObjectForKey(NThread::runLoopKey());
    }),
        "Zurar", false);
    thread->start();
    {
        std::unique_lock<std::mutex> lock(loopMutex);
        loopReady.wait(lock, [&] { return loop != nullptr; });
    }
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    int32_t code = 0;
    {
        std::unique_lock<std::mutex> lock(watcher->m_mutex);
        watcher->m_condition.wait(lock, [&] { return watcher->m_done; });
        input = watcher->m_input;
        output = watcher->m_output;
        code = watcher->m_code;
    }
    int status = 0;
    if (input && output) {
        const int32_t pumped = zvtool::pump(input, output);
        status = pumped < 0 ? zvtool::resultError(pumped) : 0;
    } else {
        status = zvtool::resultError(code);
    }
    loop->stop();
    thread->join();
    return status;
}

} // namespace

} // namespace zurartool

ZV_TOOL_COMMAND("zurar proto",
    "--tunnels JSON --info JSON [--cookie C] [--transports tcp,ws,wss] (the tunnel stream; stdin: select N, "
    "send request|response NAME [JSON], read, read-on N, cancel, sleep S, quit)",
    zurartool::proto);
ZV_TOOL_COMMAND("zurar race",
    "--token T --tunnels JSON [--uid U] [--target UID] [--key HEX] [--no-tcp] [--no-udp] [--tcp-ports P,...] "
    "[--udp-ports P,...] [--extra JSON] [--time-scale F] (the connection racer, agent role without --target; "
    "stdin and stdout through the won transport)",
    zurartool::race);
ZV_TOOL_COMMAND("zurar checkblock",
    "make --key HEX --token T --uid U | verify --key HEX --token T --peer U (2048 hex digits; stdin hex, "
    "prints 0 or -1)",
    zurartool::checkblock);
ZV_TOOL_COMMAND("zurar peerinfo", "(stdin a \"peerinfo\" message as JSON; prints the record and the TCP policy)",
    zurartool::peerinfo);
ZV_TOOL_COMMAND("zurar endpoints", "SCHEME (stdin a JSON array of candidates; prints HOST:PORT per endpoint)",
    zurartool::endpoints);
ZV_TOOL_COMMAND("zurar natpunch", "HOST --first P --count N [--ttl T] [--port LOCAL] (one-byte datagrams to the range)",
    zurartool::natpunch);
ZV_TOOL_COMMAND("zurar discover",
    "SESSION --targets HOST:PORT,... [--ports P,...] [--strict] [--fail-timeout S] (NAT kind and "
    "candidates)",
    zurartool::discover);
ZV_TOOL_COMMAND("zurar punch",
    "--token T --uid OWN --peer UID [--key HEX] [--port P] [--wait] [--to HOST:PORT,...] [--linger S] "
    "(hole punching until acknowledged)",
    zurartool::punch);
