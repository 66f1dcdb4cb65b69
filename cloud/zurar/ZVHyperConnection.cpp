#include "cloud/zurar/ZVHyperConnection.h"

#include <string>

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSocketStream.h"
#include "cloud/zurar/ZVHyperMessage.h"
#include "cloud/zurar/ZVHyperNATPunch.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperProto.h"
#include "cloud/zurar/ZVHyperUDP.h"
#include "net/NSocketNUDP.h"

namespace {

constexpr const char kTag[] = "ZVHyperConn";

bool isNamed(const ZVHyperMessage* message, const char* name)
{
    return message != nullptr && message->name() != nullptr && message->name()->stdString() == name;
}

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

NSmartPtr<NMutableArray> endpoints(const NArray* candidates, const char* scheme)
{
    return ZVHyperPeer::endpointsForScheme(candidates, text(scheme));
}

NSmartPtr<NSocket> socketOfStream(const NIOStream* stream)
{
    return stream ? stream->socket() : nullptr;
}

NSmartPtr<NSocketEndpoint> peerOfStream(const NIOStream* stream)
{
    NSmartPtr<NSocket> socket = socketOfStream(stream);
    return socket ? socket->peerEndpoint() : nullptr;
}

} // namespace

ZVHyperConnection::ZVHyperConnection(const NString* token, const NArray* tunnels, const NString* machineUID,
    const NString* targetMachineUID, ZVHyperSettings* settings, const NData* cryptKey)
    : m_token(const_cast<NString*>(token))
    , m_tunnels(const_cast<NArray*>(tunnels))
    , m_machineUID(const_cast<NString*>(machineUID))
    , m_targetMachineUID(const_cast<NString*>(targetMachineUID))
    , m_settings(settings ? settings : nMake<ZVHyperSettings>().get())
    , m_cryptKey(const_cast<NData*>(cryptKey))
    , m_client(targetMachineUID != nullptr)
{
    if (!m_machineUID) {
        NLog(kTag, this, kNLogDebug, "using generated machineid");
        m_machineUID = NGUID::createGUID()->string();
    }
    if (!m_tunnels)
        m_tunnels = NArray::emptyArray();
}

ZVHyperConnection::~ZVHyperConnection()
{
    cancel();
}

const char* ZVHyperConnection::modeNameForMode(int32_t mode)
{
    switch (mode) {
    case kModeTCP:
        return "TCP";
    case kModeNUDP:
        return "NUDP";
    case kModeTunnel:
        return "Tunnel";
    case kModeWSLocal:
        return "WSLocal";
    default:
        return "Unknown";
    }
}

const char* ZVHyperConnection::modeTextForMode(int32_t mode)
{
    switch (mode) {
    case kModeTCP:
        return "tcp";
    case kModeNUDP:
        return "nudp";
    case kModeTunnel:
        return "tunnel";
    case kModeWSLocal:
        return "wslocal";
    default:
        return "unknown";
    }
}

NSmartPtr<NString> ZVHyperConnection::modeName() const
{
    return text(modeNameForMode(m_mode));
}

NSmartPtr<NDictionary> ZVHyperConnection::connectionInfo() const
{
    NSmartPtr<NMutableDictionary> info = NMutableDictionary::dictionary();
    info->setObject(text(modeTextForMode(m_mode)), NSTR("mode"));
    if (m_tunnelInfo)
        info->setObject(m_tunnelInfo, NSTR("tunnel_info"));
    if (m_token)
        info->setObject(m_token, NSTR("token"));
    return info;
}

NSmartPtr<NSocket> ZVHyperConnection::newClientSocket()
{
    if (m_mode == kModeTCP && m_remoteEndpoint && m_remoteEndpoint->address()) {
        NSmartPtr<NSocket> socket = NSocket::createTCP(m_remoteEndpoint->address()->family());
        if (socket && socket->setKeepAlive(true) < 0)
            NLog(kTag, this, kNLogDebug, "clientSocket set keep alive failed");
        return socket;
    }
    if (m_mode == kModeNUDP && m_punchedLocal) {
        NSmartPtr<NSocket> udp = NSocket::createBoundUDP(m_punchedLocal);
        if (!udp)
            return nullptr;
        return NSocketNUDP::createWithSocket(udp);
    }
    return nullptr;
}

int32_t ZVHyperConnection::start(NRunLoop* runLoop)
{
    m_runLoop = runLoop;
    NLog(kTag, this, kNLogDebug, "preparing client info");
    NSmartPtr<NMutableArray> addresses = ZVHyperPeer::interfaceAddresses();
    NSmartPtr<NMutableDictionary> info
        = ZVHyperPeer::clientInfo(m_machineUID, m_targetMachineUID, m_token, addresses, m_settings->udpEnabled);
    m_proto = nMake<ZVHyperProto>(runLoop, m_tunnels, info, m_token, m_settings->proxySettings);
    m_proto->didFail.add(this, &ZVHyperConnection::protoFailed);
    m_proto->didReadMessage.add(this, &ZVHyperConnection::didReadMessage);
    m_proto->didWriteMessage.add(this, &ZVHyperConnection::didWriteMessage);
    int32_t result
        = m_proto->connect(m_settings->tunnelTCPEnabled, m_settings->tunnelWSEnabled, m_settings->tunnelWSSEnabled);
    if (result == 0) {
        m_overallTimer = runLoop->addTimer(
            NSelectorMake(this, &ZVHyperConnection::failByTimer), false, "hyperfail", kOverallSeconds * m_timeScale);
    }
    return result;
}

void ZVHyperConnection::protoFailed(ZVHyperProto*, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "proto failed");
    fail(code);
}

void ZVHyperConnection::didReadMessage(ZVHyperProto*, ZVHyperMessage* message, NIOPlistStream* stream)
{
    NSmartPtr<NSocket> socket = stream ? stream->socket() : nullptr;
    NLog(kTag, this, kNLogDebug, "didRead %N on %N", message ? message->name() : nullptr,
        socket ? socket->peerEndpoint().get() : nullptr);
    if (m_cancelled)
        return;
    if (m_client)
        clientMessage(message, stream);
    else
        agentMessage(message, stream);
}

void ZVHyperConnection::didWriteMessage(ZVHyperProto*, ZVHyperMessage* message, NIOPlistStream*)
{
    NLog(kTag, this, kNLogDebug, "didWrite %N", message ? message->name() : nullptr);
    if (m_client || m_cancelled || !isNamed(message, "starttunnel") || m_handedOut || !m_proto)
        return;
    NIOPlistStream* main = m_proto->mainStream();
    if (main == nullptr || main->stream() == nullptr)
        return;
    established(main->stream()->input(), main->stream()->output(), kModeTunnel);
}

// ---- client role ----

void ZVHyperConnection::clientMessage(ZVHyperMessage* message, NIOPlistStream* stream)
{
    NDictionary* payload = message ? message->payload() : nullptr;
    if (isNamed(message, "peerinfo")) {
        clientPeerInfo(message, stream);
    } else if (isNamed(message, "starttunnel")) {
        if (m_handedOut)
            return;
        NLog(kTag, this, kNLogDebug, "got server starttunel reply, established");
        NIOPlistStream* main = m_proto ? m_proto->mainStream() : nullptr;
        if (main == nullptr || main->stream() == nullptr)
            return;
        m_mode = kModeTunnel;
        stopUDP();
        stopTCP();
        handOut(main->stream()->input(), main->stream()->output());
    } else if (isNamed(message, "candidates")) {
        clientCandidates(payload);
    } else if (isNamed(message, "p2p")) {
        clientP2PReply(payload);
    } else {
        NLog(kTag, this, kNLogDebug, "unknown message client %N, ignoring", message ? message->name() : nullptr);
    }
}

void ZVHyperConnection::clientPeerInfo(ZVHyperMessage* message, NIOPlistStream* stream)
{
    if (NSmartPtr<NDictionary> information = m_proto->selectMainStream(stream))
        m_tunnelInfo = information;
    ZVHyperPeer::parsePeerInfo(message->payload(), m_peerInfo, m_ownExternal);
    const int32_t major = m_peerInfo ? m_peerInfo->versionMajor() : 0;
    const int32_t minor = m_peerInfo ? m_peerInfo->versionMinor() : 0;
    if (!(major > 1 || (major == 1 && minor > 0))) {
        // Reported at once; the overall timer stays, the owner ends the attempt.
        failed.invokeAll(this, kResultPeerTooOld);
        return;
    }
    m_cryptor = ZVHyperPeer::createCryptor(m_peerInfo, m_cryptKey);
    if (m_settings->udpEnabled && startUDPDiscovery() == 0)
        return;
    sendCandidates(NArray::emptyArray(), ZVHyperUDP::kNATUnknown);
}

void ZVHyperConnection::clientCandidates(NDictionary* payload)
{
    NSmartPtr<NArray> candidates = payload ? payload->arrayForKey(NSTR("candidates")) : nullptr;
    m_peerCandidates = candidates ? candidates.get() : NArray::emptyArray().get();
    NLog(kTag, this, kNLogDebug, "candidates from agent:");
    NLog(kTag, this, kNLogDebug, "%N", m_peerCandidates.get());
    if (m_handedOut)
        return;
    if (!m_cryptor) {
        // A direct socket is proven only by the sealed check block: without the key any host at a
        // candidate address could pose as the peer.
        NLog(kTag, this, kNLogDebug, "no crypt key, direct paths cannot be proven, using relay.");
        stopUDP();
        startTunnel();
        return;
    }
    if (m_ownUDPEndpoints->count() > 0 && m_ownNAT == 1 && m_settings->natPunchEnabled && m_discovery
        && m_discovery->socket()) {
        int32_t ttl = -1;
        if (m_discovery->socket()->ttl(&ttl) < 0)
            NLog(kTag, this, kNLogDebug, "Failed to obtain original TTL value");
        auto* first = queryInterfaceAs<NSocketEndpoint>(m_ownUDPEndpoints->objectAtIndex(0).get());
        if (first && first->address()) {
            m_natPunch = nMake<ZVHyperNATPunch>(first->address(), 1000, 64535, m_discovery->socket(), 5);
            m_natPunch->start(m_runLoop);
        }
    }
    if (m_peerCandidates->count() == 0) {
        if (m_ownUDPEndpoints->count() > 0) {
            createP2P();
            if (m_p2p)
                m_p2p->startConnectAttempts(NArray::emptyArray());
        } else {
            NLog(kTag, this, kNLogDebug, "empty candidates on both sides, using relay.");
            startTunnel();
        }
        return;
    }
    NSmartPtr<NMutableArray> peerUDP = endpoints(m_peerCandidates, "udp");
    m_tcpCandidates = endpoints(m_peerCandidates, "tcp");
    if (m_ownUDPEndpoints->count() > 0) {
        NLog(kTag, this, kNLogDebug, "there is a chance we can UDP.");
        createP2P();
        if (m_p2p)
            m_p2p->startConnectAttempts(peerUDP);
    } else {
        NLog(kTag, this, kNLogDebug, "there is no chance we can UDP, checking TCP or relay.");
        connectTCP();
    }
}

void ZVHyperConnection::clientP2PReply(NDictionary* payload)
{
    NLog(kTag, this, kNLogDebug, "message p2p reply");
    if (m_handedOut || !m_p2p)
        return;
    NSmartPtr<NSocketEndpoint> target = m_p2p->ackedEndpoint();
    NSmartPtr<NSocket> udp = m_discovery ? m_discovery->socket() : nullptr;
    if (!target || !udp) {
        NLog(kTag, this, kNLogDebug, "no punched socket for p2p, starting tunnel");
        stopUDP();
        stopTCP();
        startTunnel();
        return;
    }
    m_punchedLocal = udp->localEndpoint();
    NSmartPtr<NString> protocol = payload ? payload->objectForKeyAs<NString>(NSTR("udp_protocol")) : nullptr;
    if (!protocol)
        protocol = NSTR("nudp");
    if (protocol->stdString() != "nudp") {
        NLog(kTag, this, kNLogDebug, "unknown udp protocol %N requested", protocol.get());
        stopUDP();
        connectTCP();
        return;
    }
    // The NUDP socket now owns the punched socket's datagrams.
    m_p2p->stop();
    NLog(kTag, this, kNLogDebug, "creating nudp socket based on %p", udp.get());
    m_nudpSocket = NSocketNUDP::createWithSocket(udp);
    // Closed on this loop when another path wins, and later by the session it is handed to: neither
    // may wait there for a peer that stopped acknowledging.
    m_nudpSocket->setClosesInBackground(true);
    NLog(kTag, this, kNLogDebug, "Connecting nudp to %N", target.get());
    int32_t result = m_nudpSocket->connectAsync(
        m_runLoop, target, NSelectorMake(this, &ZVHyperConnection::nudpConnected), "ZVHyperConnection udp connect");
    if (result == 0)
        nudpConnected(m_nudpSocket, 0);
    else if (result != kNResultSocketInProgress)
        NLog(kTag, this, kNLogDebug, "nudp connectasync fail %d", result);
    armDirectTimer();
}

void ZVHyperConnection::armDirectTimer()
{
    m_directTimer.cancel();
    m_directTimer = m_runLoop->addTimer(
        NSelectorMake(this, &ZVHyperConnection::directTimedOut), false, "tcpfail", kDirectSeconds * m_timeScale);
}

void ZVHyperConnection::connectTCP()
{
    if (!m_tcpCandidates || m_tcpCandidates->count() == 0 || !m_settings->tcpEnabled) {
        NLog(kTag, this, kNLogDebug, "P2P failed, no TCP, using relay.");
        startTunnel();
        return;
    }
    NLog(kTag, this, kNLogDebug, "we have TCP enabled and TCP candidates");
    m_tcpClientSockets = NMutableArray::array();
    NSmartPtr<NMutableArray> connectedAtOnce = NMutableArray::array();
    for (uint64_t i = 0; i < m_tcpCandidates->count(); ++i) {
        auto* endpoint = queryInterfaceAs<NSocketEndpoint>(m_tcpCandidates->objectAtIndex(i).get());
        if (endpoint == nullptr || endpoint->address() == nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "connecting TCP %N", endpoint);
        NSmartPtr<NSocket> socket = NSocket::createTCP(endpoint->address()->family());
        if (!socket)
            continue;
        if (socket->setKeepAlive(true) < 0)
            NLog(kTag, this, kNLogDebug, "set TCP keepalive failed");
        int32_t result = socket->connectAsync(
            m_runLoop, endpoint, NSelectorMake(this, &ZVHyperConnection::tcpConnected), "hyper tcp connect");
        if (result == kNResultSocketInProgress) {
            m_tcpClientSockets->addObject(socket);
        } else if (result == 0) {
            // Connected at once (a local address); its check starts with the others below.
            connectedAtOnce->addObject(socket);
        } else {
            NLog(kTag, this, kNLogDebug, "connectAsync fail");
        }
    }
    armDirectTimer();
    for (uint64_t i = 0; i < connectedAtOnce->count(); ++i)
        tcpConnected(queryInterfaceAs<NSocket>(connectedAtOnce->objectAtIndex(i).get()), 0);
}

void ZVHyperConnection::tcpConnected(NSocket* socket, int32_t result)
{
    NSmartPtr<NSocket> held(socket);
    m_tcpClientSockets->removeObject(socket);
    if (m_cancelled || m_handedOut) {
        if (socket)
            socket->close();
        return;
    }
    if (result != 0) {
        NLog(kTag, this, kNLogDebug, "local tcp connect error, ignoring");
        return;
    }
    NLog(kTag, this, kNLogDebug, "local tcp client connected to %N", socket->peerEndpoint().get());
    startClientDirectStream(socket);
}

void ZVHyperConnection::nudpConnected(NSocket* socket, int32_t result)
{
    if (m_cancelled || m_handedOut)
        return;
    if (result == 0) {
        NLog(kTag, this, kNLogDebug, "udp %s connected", socket ? socket->className() : "-");
        startClientDirectStream(socket);
        return;
    }
    NLog(kTag, this, kNLogDebug, "udp %s fail, starting tunnel", socket ? socket->className() : "-");
    stopUDP();
    stopTCP();
    startTunnel();
}

void ZVHyperConnection::startClientDirectStream(NSocket* socket)
{
    NLog(kTag, this, kNLogDebug, "starting client direct stream");
    NSmartPtr<NIOStream> stream = NIOStream::createWithSocket(m_runLoop, socket, "client direct stream");
    m_clientDirectStreams->addObject(stream);
    NSmartPtr<NMutableData> block = ZVHyperPeer::makeCheckBlock(m_cryptor, m_machineUID, m_token);
    if (!block) {
        clientDirectStreamRead(stream, nullptr, kNResultFail);
        return;
    }
    stream->write(block->bytes(), block->length(), nullptr);
    stream->read(static_cast<int64_t>(ZVHyperPeer::kCheckBlockLength),
        NSelectorMake(this, &ZVHyperConnection::clientDirectStreamRead));
}

void ZVHyperConnection::clientDirectStreamRead(NIOStream* stream, NData* data, int32_t result)
{
    NSmartPtr<NIOStream> held(stream);
    if (m_handedOut || m_cancelled) {
        stream->stop();
        if (NSmartPtr<NSocket> socket = socketOfStream(stream))
            socket->close();
        m_clientDirectStreams->removeObject(stream);
        return;
    }
    NSmartPtr<NSocket> socket = socketOfStream(stream);
    const NString* peerUID = m_peerInfo ? m_peerInfo->machineUID() : m_targetMachineUID.get();
    const bool good = result >= 0 && data != nullptr && m_cryptor && socket
        && ZVHyperPeer::verifyCheckBlock(m_cryptor, data, m_token, peerUID) >= 0;
    if (good) {
        m_remoteEndpoint = socket->peerEndpoint();
        m_mode = queryInterfaceAs<NSocketNUDP>(socket.get()) ? kModeNUDP : kModeTCP;
        NLog(kTag, this, kNLogDebug, "client direct stream read, we're ready %s mode at remote %N",
            modeNameForMode(m_mode), m_remoteEndpoint.get());
        stream->stop();
        m_clientDirectStreams->removeObject(stream);
        stopUDP();
        stopTCP();
        dropProto();
        handOut(NSocketInputStream::create(socket), NSocketOutputStream::create(socket));
        return;
    }
    NLog(kTag, this, kNLogDebug, "client direct stream %N read fail, ignoring", peerOfStream(stream).get());
    stream->stop();
    if (socket)
        socket->close();
    m_clientDirectStreams->removeObject(stream);
    if (m_clientDirectStreams->count() == 0) {
        NLog(kTag, this, kNLogDebug, "all direct streams failed, proceeding to tunnel");
        stopUDP();
        stopTCP();
        startTunnel();
    }
}

void ZVHyperConnection::directTimedOut(NRunLoop*, int64_t)
{
    NLog(kTag, this, kNLogDebug, "Direct stream timed out, starting tunnel");
    m_directTimer.cancel();
    stopUDP();
    stopTCP();
    startTunnel();
}

void ZVHyperConnection::startTunnel()
{
    if (m_handedOut || m_cancelled || !m_proto)
        return;
    NLog(kTag, this, kNLogDebug, "starting tunnel");
    m_proto->sendMessage(ZVHyperMessage::request(NSTR("starttunnel"), nullptr), nullptr);
    m_proto->readMessage(nullptr);
}

// ---- agent role ----

void ZVHyperConnection::agentMessage(ZVHyperMessage* message, NIOPlistStream* stream)
{
    NDictionary* payload = message ? message->payload() : nullptr;
    if (isNamed(message, "peerinfo")) {
        ZVHyperPeer::parsePeerInfo(payload, m_peerInfo, m_ownExternal);
        m_cryptor = ZVHyperPeer::createCryptor(m_peerInfo, m_cryptKey);
        m_proto->readMessage(stream);
        if (m_settings->udpEnabled)
            startUDPDiscovery();
    } else if (isNamed(message, "starttunnel")) {
        if (NSmartPtr<NDictionary> information = m_proto->selectMainStream(stream))
            m_tunnelInfo = information;
        m_proto->sendMessage(ZVHyperMessage::response(NSTR("starttunnel"), nullptr), stream);
    } else if (isNamed(message, "candidates")) {
        if (NSmartPtr<NDictionary> information = m_proto->selectMainStream(stream))
            m_tunnelInfo = information;
        NSmartPtr<NArray> candidates = payload ? payload->arrayForKey(NSTR("candidates")) : nullptr;
        m_clientCandidates = candidates ? candidates.get() : NArray::emptyArray().get();
        NSmartPtr<NNumber> nat = payload ? payload->objectForKeyAs<NNumber>(NSTR("nat")) : nullptr;
        m_clientNAT = nat ? nat->intValue() : 0;
        NLog(kTag, this, kNLogDebug, "candidates from client %N, NAT %d", m_clientCandidates.get(), m_clientNAT);
        answerCandidates();
    } else if (isNamed(message, "p2p")) {
        agentP2PRequest(payload);
    } else {
        NLog(kTag, this, kNLogDebug, "unknown message server %N, ignoring", message ? message->name() : nullptr);
    }
}

void ZVHyperConnection::agentP2PRequest(NDictionary* payload)
{
    NSmartPtr<NSocket> udp = m_discovery ? m_discovery->socket() : nullptr;
    if (m_p2p)
        m_p2p->stop();
    NSmartPtr<NString> address = payload ? payload->objectForKeyAs<NString>(NSTR("remoteAddress")) : nullptr;
    NSmartPtr<NNumber> port = payload ? payload->objectForKeyAs<NNumber>(NSTR("remotePort")) : nullptr;
    NSmartPtr<NString> protocol = payload ? payload->objectForKeyAs<NString>(NSTR("udp_protocol")) : nullptr;
    if (!protocol)
        protocol = NSTR("udt");
    NLog(kTag, this, kNLogDebug, "message p2p from client, %N:%d", address.get(), port ? port->intValue() : 0);
    if (protocol->stdString() == "nudp" && udp && m_cryptor) {
        NLog(kTag, this, kNLogDebug, "creating nudp socket based on %p", udp.get());
        m_nudpSocket = NSocketNUDP::createWithSocket(udp);
        if (m_nudpSocket->listen(10) == 0)
            m_nudpSocket->acceptAsync(
                m_runLoop, NSelectorMake(this, &ZVHyperConnection::nudpAccepted), "ZVHyperConnection p2p udp accept");
    } else {
        // Nothing to accept on: the client's NUDP connect fails and it asks for the relay.
        NLog(kTag, this, kNLogDebug, "unknown udp protocol requested: %N", protocol.get());
    }
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(protocol, NSTR("udp_protocol"));
    m_proto->sendMessage(ZVHyperMessage::response(NSTR("p2p"), answer), nullptr);
    m_proto->readMessage(nullptr);
}

void ZVHyperConnection::answerCandidates()
{
    if (m_settings->udpEnabled && m_proto && m_proto->udpEndpoints()->count() >= 2) {
        if (m_ownCandidates && m_clientCandidates) {
            sendCandidates(m_ownCandidates, m_ownDiscoveredNAT);
            NLog(kTag, this, kNLogDebug, "we've client candidates, creating p2p and starting connect attempts");
            createP2P();
            if (m_p2p)
                m_p2p->startConnectAttempts(endpoints(m_clientCandidates, "udp"));
        } else {
            NLog(kTag, this, kNLogDebug, "don't yet have candidates (%p client) (%p server)", m_clientCandidates.get(),
                m_ownCandidates.get());
        }
        return;
    }
    NLog(kTag, this, kNLogDebug, "we don't have UDP (or UDP tunnels), sending empty candidates");
    sendCandidates(NArray::emptyArray(), ZVHyperUDP::kNATUnknown);
}

void ZVHyperConnection::openTCPEntryPoints(NMutableArray* candidates)
{
    m_entryPoints = NMutableArray::array();
    m_acceptedSockets = NMutableArray::array();
    m_acceptedBy = NMutableArray::array();
    NSmartPtr<NMutableArray> addresses = ZVHyperPeer::interfaceAddresses();
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        auto* address = queryInterfaceAs<NSocketAddress>(addresses->objectAtIndex(i).get());
        if (address == nullptr)
            continue;
        NSmartPtr<NServerSocket> server;
        if (!m_settings->tcpPorts.empty()) {
            for (uint16_t port : m_settings->tcpPorts) {
                server = NServerSocket::createBound(NSocketEndpoint::create(address, port), false);
                if (server) {
                    NLog(kTag, this, kNLogDebug, "Selected TCP port %d on %N", int32_t(port),
                        server->localEndpoint().get());
                    break;
                }
            }
            if (!server)
                NLog(kTag, this, kNLogDebug, "failed to obtain TCP in specified port range on address %N", address);
        }
        if (!server) {
            server = NServerSocket::createBound(NSocketEndpoint::create(address, 0), false);
            if (!server) {
                NLog(kTag, this, kNLogDebug, "Failed to bind on TCP socket %N", address);
                continue;
            }
            NLog(kTag, this, kNLogDebug, "TCP range not forced, selected %N", server->localEndpoint().get());
        }
        if (server->listen(10) < 0) {
            server->close();
            continue;
        }
        if (server->acceptAsync(m_runLoop, NSelectorMake(this, &ZVHyperConnection::tcpAccepted), "hyper tcp accept")
            < 0) {
            server->close();
            continue;
        }
        m_entryPoints->addObject(server);
        if (NSmartPtr<NSocketEndpoint> local = server->localEndpoint()) {
            NLog(kTag, this, kNLogDebug, "started local tcp listening on %N:%d", address->stringValue().get(),
                int32_t(local->port()));
            candidates->addObject(ZVHyperPeer::candidateString("tcp", address, local->port()));
        }
    }
}

void ZVHyperConnection::tcpAccepted(NServerSocket* server, int32_t result, NSocket* socket)
{
    if (m_cancelled)
        return;
    // One accept per registration: keep the entry point open for further clients (and scans).
    if (m_entryPoints->containsObject(server) && !m_handedOut)
        server->acceptAsync(m_runLoop, NSelectorMake(this, &ZVHyperConnection::tcpAccepted), "hyper tcp accept");
    if (result != 0 || socket == nullptr) {
        NLog(kTag, this, kNLogDebug, "local tcp accept fail, ignoring");
        return;
    }
    if (m_handedOut) {
        socket->close();
        return;
    }
    NLog(kTag, this, kNLogDebug, "agent tcp accepted on %N", server->localEndpoint().get());
    m_acceptedSockets->addObject(socket);
    m_acceptedBy->addObject(server);
    startServerDirectStream(socket);
}

void ZVHyperConnection::nudpAccepted(NServerSocket* server, int32_t result, NSocket* socket)
{
    if (m_cancelled || m_handedOut)
        return;
    if (result == 0 && socket != nullptr) {
        NLog(kTag, this, kNLogDebug, "agent udp accepted");
        startServerDirectStream(socket);
        return;
    }
    NLog(kTag, this, kNLogDebug, "main %s accept fail, ignoring", server ? server->className() : "-");
    if (server && m_nudpSocket.get() == server)
        server->acceptAsync(
            m_runLoop, NSelectorMake(this, &ZVHyperConnection::nudpAccepted), "ZVHyperConnection p2p udp accept");
}

void ZVHyperConnection::startServerDirectStream(NSocket* socket)
{
    if (!m_cryptor) {
        // Nothing proves such a socket; the client does not use direct paths without the key either.
        NLog(kTag, this, kNLogDebug, "no cryptor, closing direct socket %N", socket);
        socket->close();
        return;
    }
    NLog(kTag, this, kNLogDebug, "starting server direct stream new %N", socket);
    NSmartPtr<NIOStream> stream = NIOStream::createWithSocket(m_runLoop, socket, "server direct stream");
    m_serverDirectStreams->addObject(stream);
    stream->read(static_cast<int64_t>(ZVHyperPeer::kCheckBlockLength),
        NSelectorMake(this, &ZVHyperConnection::serverDirectStreamRead));
}

void ZVHyperConnection::dropServerDirectStream(NIOStream* stream)
{
    stream->stop();
    if (NSmartPtr<NSocket> socket = socketOfStream(stream)) {
        socket->close();
        const uint64_t index = m_acceptedSockets->indexOfObject(socket);
        if (index < m_acceptedSockets->count()) {
            m_acceptedSockets->removeObjectAtIndex(index);
            m_acceptedBy->removeObjectAtIndex(index);
        }
    }
    m_serverDirectStreams->removeObject(stream);
}

void ZVHyperConnection::serverDirectStreamRead(NIOStream* stream, NData* data, int32_t result)
{
    NSmartPtr<NIOStream> held(stream);
    if (m_handedOut || m_cancelled) {
        dropServerDirectStream(stream);
        return;
    }
    const NString* peerUID = m_peerInfo ? m_peerInfo->machineUID() : nullptr;
    if (result == 0 && data && ZVHyperPeer::verifyCheckBlock(m_cryptor, data, m_token, peerUID) >= 0) {
        NSmartPtr<NMutableData> block = ZVHyperPeer::makeCheckBlock(m_cryptor, m_machineUID, m_token);
        if (block) {
            NLog(kTag, this, kNLogDebug, "server direct stream writing new");
            stream->write(
                block->bytes(), block->length(), NSelectorMake(this, &ZVHyperConnection::serverDirectStreamWritten));
            return;
        }
    }
    if (result == 0)
        NLog(kTag, this, kNLogDebug, "encryption check fail");
    // Anyone may connect to an entry point: a failed check ends that socket only, and the agent
    // waits on for the client until the overall timer.
    NLog(kTag, this, kNLogDebug, "server direct stream read fail");
    dropServerDirectStream(stream);
}

void ZVHyperConnection::serverDirectStreamWritten(NIOStream* stream, int32_t result)
{
    NSmartPtr<NIOStream> held(stream);
    if (result != 0 || m_handedOut || m_cancelled) {
        if (result != 0)
            NLog(kTag, this, kNLogDebug, "server direct stream write fail");
        dropServerDirectStream(stream);
        return;
    }
    NSmartPtr<NSocket> socket = socketOfStream(stream);
    if (!socket) {
        dropServerDirectStream(stream);
        return;
    }
    const uint64_t index = m_acceptedSockets->indexOfObject(socket);
    m_acceptedEntryPoint = index < m_acceptedBy->count()
        ? NSmartPtr<NServerSocket>(queryInterfaceAs<NServerSocket>(m_acceptedBy->objectAtIndex(index).get()))
        : nullptr;
    if (!m_acceptedEntryPoint)
        NLog(kTag, this, kNLogDebug, "server direct stream written %N, nudp, we're ready",
            socket->localEndpoint().get());
    else
        NLog(kTag, this, kNLogDebug, "server direct stream written %N, listener tcp %N, we're ready",
            socket->localEndpoint().get(), m_acceptedEntryPoint->localEndpoint().get());
    stream->stop();
    m_serverDirectStreams->removeObject(stream);
    established(NSocketInputStream::create(socket), NSocketOutputStream::create(socket),
        queryInterfaceAs<NSocketNUDP>(socket.get()) ? kModeNUDP : kModeTCP);
}

// ---- both roles ----

int32_t ZVHyperConnection::startUDPDiscovery()
{
    if (m_discovery)
        return -1;
    NSmartPtr<NMutableArray> targets = m_proto->udpEndpoints();
    if (targets->count() < 2) {
        NLog(kTag, this, kNLogDebug, "less than 2 UDP endpoints, not starting UDP.");
        return -1;
    }
    NLog(kTag, this, kNLogDebug, "have %u UDP endpoints, starting UDP discovery.", uint32_t(targets->count()));
    std::string token = m_token ? m_token->stdString() : std::string();
    NSmartPtr<NData> digest = NSHA::sha256OfBytes(token.data(), token.size());
    NSmartPtr<NString> session = digest->hexString()->lowercaseString();
    m_discovery = nMake<ZVHyperUDP>(
        session, targets, m_settings->udpPorts, m_settings->udpPortsStrict, kDiscoverySeconds * m_timeScale);
    m_discovery->didDiscover.add(this, &ZVHyperConnection::discoveryFinished);
    m_discovery->didFail.add(this, &ZVHyperConnection::discoveryFailed);
    m_discovery->start(m_runLoop);
    return 0;
}

NSmartPtr<NMutableArray> ZVHyperConnection::completedCandidates(NArray* discovered)
{
    NSmartPtr<NMutableArray> list = NMutableArray::arrayWithArray(discovered ? discovered : NArray::emptyArray().get());
    if (m_discovery && m_discovery->localEndpoint())
        list->addObjectsFromArray(
            ZVHyperPeer::localCandidates(m_discovery->localEndpoint(), ZVHyperPeer::interfaceAddresses()));
    return list;
}

void ZVHyperConnection::discoveryFinished(ZVHyperUDP*, int32_t nat, NArray* candidates)
{
    NLog(kTag, this, kNLogDebug, "UDP discovery finished, NAT type %d, candidates:", nat);
    NLog(kTag, this, kNLogDebug, "%N", candidates);
    NSmartPtr<NMutableArray> list = completedCandidates(candidates);
    if (m_cancelled)
        return;
    if (m_client) {
        NLog(kTag, this, kNLogDebug, "sending candidates to agent:");
        NLog(kTag, this, kNLogDebug, "%N", list.get());
        sendCandidates(list, nat);
        return;
    }
    m_ownCandidates = list;
    m_ownDiscoveredNAT = nat;
    answerCandidates();
}

void ZVHyperConnection::discoveryFailed(ZVHyperUDP*)
{
    if (m_cancelled)
        return;
    if (m_client) {
        NLog(kTag, this, kNLogDebug, "client: udp failed, sending zero candidates to agent");
        sendCandidates(NArray::emptyArray(), ZVHyperUDP::kNATUnknown);
        return;
    }
    NLog(kTag, this, kNLogDebug, "server: udp failed, sending empty candidates");
    m_ownCandidates = NArray::emptyArray();
    m_ownDiscoveredNAT = ZVHyperUDP::kNATUnknown;
    answerCandidates();
}

void ZVHyperConnection::sendCandidates(NArray* udpCandidates, int32_t nat)
{
    if (!m_proto)
        return;
    NSmartPtr<NMutableArray> tcp = NMutableArray::array();
    bool tcpAllowed = false;
    // The agent offers entry points only when the client can prove itself on them.
    if (!m_client && m_settings->tcpEnabled && m_cryptor
        && ZVHyperPeer::tcpEntryPointsAllowed(m_peerInfo, m_ownExternal) && m_entryPoints->count() == 0) {
        openTCPEntryPoints(tcp);
        tcpAllowed = true;
    }
    NSmartPtr<NMutableArray> all = ZVHyperPeer::buildCandidates(udpCandidates, tcpAllowed, tcp);
    if (m_settings->extraCandidates) {
        all->addObjectsFromArray(m_settings->extraCandidates);
        NLog(kTag, this, kNLogDebug, "new all candidates: %N", all.get());
    }
    m_ownUDPEndpoints = endpoints(all, "udp");
    m_ownNAT = nat;
    NLog(kTag, this, kNLogDebug, "candidates %N, nat %d", all.get(), nat);
    if (m_settings->udpEnabled && m_discovery) {
        createP2P();
        if (m_p2p)
            m_p2p->startPartyWait();
    }
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    payload->setObject(all, NSTR("candidates"));
    payload->setObject(NNumber::numberWithInt(nat), NSTR("nat"));
    m_proto->sendMessage(m_client ? ZVHyperMessage::request(NSTR("candidates"), payload)
                                  : ZVHyperMessage::response(NSTR("candidates"), payload),
        nullptr);
    m_proto->readMessage(nullptr);
}

void ZVHyperConnection::createP2P()
{
    if (m_p2pCreated)
        return;
    m_p2pCreated = true;
    m_p2p = nMake<ZVHyperP2P>(m_runLoop, m_token, m_discovery ? m_discovery->socket() : nullptr, m_machineUID,
        m_peerInfo ? m_peerInfo->machineUID() : nullptr, m_cryptor, 16);
    m_p2p->acked.add(this, &ZVHyperConnection::p2pAcked);
    m_p2p->didFail.add(this, &ZVHyperConnection::p2pFailed);
}

void ZVHyperConnection::p2pAcked(ZVHyperP2P* p2p, NSocketEndpoint* endpoint)
{
    if (!m_client) {
        NLog(kTag, this, kNLogDebug, "we have P2P acked as server %N", endpoint);
        return;
    }
    if (m_cancelled || m_handedOut || !m_proto)
        return;
    NLog(kTag, this, kNLogDebug, "we have P2P acked as client, sending p2p %N", endpoint);
    // The punch ends; its socket stays open for the NUDP connection.
    p2p->stop();
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    if (endpoint && endpoint->address())
        payload->setObject(endpoint->address()->stringValue(), NSTR("remoteAddress"));
    payload->setObject(NNumber::numberWithInt64(endpoint ? endpoint->port() : 0), NSTR("remotePort"));
    const bool nudp = m_settings->udpEnabled && m_peerInfo && m_peerInfo->supportsNUDP();
    payload->setObject(nudp ? NSTR("nudp") : NSTR("udt"), NSTR("udp_protocol"));
    m_proto->sendMessage(ZVHyperMessage::request(NSTR("p2p"), payload), nullptr);
    m_proto->readMessage(nullptr);
}

void ZVHyperConnection::p2pFailed(ZVHyperP2P*)
{
    if (m_cancelled || m_handedOut)
        return;
    if (m_client)
        connectTCP();
    else
        NLog(kTag, this, kNLogDebug, "P2P failed, waiting client");
}

void ZVHyperConnection::stopUDP()
{
    if (m_p2p) {
        m_p2p->acked.removeTarget(this);
        m_p2p->didFail.removeTarget(this);
        m_p2p->stop();
        m_p2p = nullptr;
    }
    if (m_nudpSocket) {
        if (!m_client) {
            NLog(kTag, this, kNLogDebug, "stopping UDP accept");
            m_nudpSocket->cancelAccept();
        } else {
            NLog(kTag, this, kNLogDebug, "stopping UDP connect");
            m_nudpSocket->cancelConnect();
            m_directTimer.cancel();
        }
    }
}

void ZVHyperConnection::stopTCP()
{
    if (m_client) {
        if (m_tcpClientSockets->count() > 0) {
            NLog(kTag, this, kNLogDebug, "stopping TCP client sockets");
            for (uint64_t i = 0; i < m_tcpClientSockets->count(); ++i) {
                if (auto* socket = queryInterfaceAs<NSocket>(m_tcpClientSockets->objectAtIndex(i).get())) {
                    socket->cancelConnect();
                    socket->close();
                }
            }
            m_tcpClientSockets->removeAllObjects();
        }
        m_directTimer.cancel();
        return;
    }
    for (uint64_t i = 0; i < m_entryPoints->count(); ++i) {
        if (auto* server = queryInterfaceAs<NServerSocket>(m_entryPoints->objectAtIndex(i).get())) {
            server->cancelAccept();
            server->close();
        }
    }
    m_entryPoints->removeAllObjects();
}

void ZVHyperConnection::established(NInputStream* input, NOutputStream* output, int32_t mode)
{
    if (m_handedOut)
        return;
    NLog(kTag, this, kNLogDebug, "established server");
    m_mode = mode;
    stopUDP();
    stopTCP();
    if (mode != kModeTunnel)
        dropProto();
    handOut(input, output);
}

void ZVHyperConnection::handOut(NInputStream* input, NOutputStream* output)
{
    m_handedOut = true;
    m_overallTimer.cancel();
    m_directTimer.cancel();
    // The other direct attempts lose: their sockets close now.
    closeDirectStreams(m_clientDirectStreams);
    closeDirectStreams(m_serverDirectStreams);
    NSmartPtr<ZVHyperConnection> self(this);
    connected.invokeAll(this, input, output);
}

void ZVHyperConnection::dropProto()
{
    if (!m_proto)
        return;
    m_proto->didFail.removeTarget(this);
    m_proto->didReadMessage.removeTarget(this);
    m_proto->didWriteMessage.removeTarget(this);
    m_proto->cancel();
    m_proto = nullptr;
}

void ZVHyperConnection::fail(int32_t code)
{
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "hyper failed");
    m_overallTimer.cancel();
    NSmartPtr<ZVHyperConnection> self(this);
    failed.invokeAll(this, code);
}

void ZVHyperConnection::failByTimer(NRunLoop*, int64_t)
{
    NLog(kTag, this, kNLogDebug, "hyper failed by timer");
    m_overallTimer.cancel();
    NSmartPtr<ZVHyperConnection> self(this);
    cancel();
    failed.invokeAll(this, kNResultTimeout);
}

void ZVHyperConnection::closeDirectStreams(NMutableArray* streams)
{
    NSmartPtr<NMutableArray> list = NMutableArray::arrayWithArray(streams);
    streams->removeAllObjects();
    for (uint64_t i = 0; i < list->count(); ++i) {
        if (auto* stream = queryInterfaceAs<NIOStream>(list->objectAtIndex(i).get())) {
            stream->stop();
            if (NSmartPtr<NSocket> socket = stream->socket())
                socket->close();
        }
    }
}

void ZVHyperConnection::cancel()
{
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "cancel");
    m_overallTimer.cancel();
    dropProto();
    if (m_discovery) {
        m_discovery->didDiscover.removeTarget(this);
        m_discovery->didFail.removeTarget(this);
        m_discovery->stop();
        m_discovery = nullptr;
    }
    stopUDP();
    stopTCP();
    m_directTimer.cancel();
    closeDirectStreams(m_clientDirectStreams);
    closeDirectStreams(m_serverDirectStreams);
    m_cancelled = true;
}
