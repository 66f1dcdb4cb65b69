#include "cloud/zurar/ZVHyperUDP.h"

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"

namespace {

constexpr const char kTag[] = "ZVHyperUDP";
constexpr uint64_t kProbeTooBig = 1401;

NSmartPtr<NString> udpCandidate(const NSocketAddress* address, int64_t port)
{
    return NString::stringWithCFormat("udp://%N:%d", address->stringValue().get(), static_cast<int32_t>(port));
}

// A reply's reported address and port; false when either is missing or the address is not numeric.
bool reported(const NDictionary* reply, NSmartPtr<NSocketAddress>& address, int64_t& port)
{
    NSmartPtr<NString> text = reply->objectForKeyAs<NString>(NSTR("ip_address"));
    NSmartPtr<NNumber> number = reply->objectForKeyAs<NNumber>(NSTR("port"));
    address = text ? NSocketAddress::addressWithString(text) : nullptr;
    if (!address || !number)
        return false;
    port = number->int64Value();
    return true;
}

} // namespace

ZVHyperUDP::ZVHyperUDP(
    const NString* session, const NArray* targets, std::vector<uint16_t> ports, bool portsRequired, double failTimeout)
    : m_session(const_cast<NString*>(session))
    , m_targets(targets ? const_cast<NArray*>(targets) : NArray::emptyArray().get())
    , m_ports(std::move(ports))
    , m_portsRequired(portsRequired)
    , m_failTimeout(failTimeout)
{
    if (m_targets->count() == 0)
        NLog(kTag, this, kNLogDebug, "zero target addresses, will fail");
    NLog(kTag, this, kNLogDebug, "available UDP endpoints: %N", m_targets.get());
}

ZVHyperUDP::~ZVHyperUDP()
{
    if (m_stream)
        m_stream->stopReading();
}

int32_t ZVHyperUDP::compareReplies(const NSocketAddress* addressA, int64_t portA, const NSocketAddress* addressB,
    int64_t portB, NMutableArray* candidates)
{
    if (!addressA->isEqual(addressB))
        return 5;
    if (portA == portB) {
        candidates->addObject(udpCandidate(addressB, portB));
        return 1;
    }
    const int64_t step = portB - portA;
    if (step >= 1 && step <= 3) {
        for (int64_t i = 1; i <= 3; ++i)
            candidates->addObject(udpCandidate(addressB, portB + i));
        return 2;
    }
    if (step >= -3 && step <= -1) {
        for (int64_t i = 1; i <= 3; ++i)
            candidates->addObject(udpCandidate(addressB, portB - i));
        return 3;
    }
    candidates->addObject(udpCandidate(addressB, portB));
    candidates->addObject(udpCandidate(addressB, portA));
    return 4;
}

NSmartPtr<NMutableData> ZVHyperUDP::probeDatagram(const NString* session, const NSocketEndpoint* local, int64_t tries)
{
    NSmartPtr<NMutableDictionary> probe = NMutableDictionary::dictionary();
    probe->setOrRemoveObject(const_cast<NString*>(session), NSTR("session"));
    probe->setOrRemoveObject(local->address()->stringValue(), NSTR("src_ip"));
    probe->setObject(NNumber::numberWithInt64(local->port()), NSTR("src_port"));
    probe->setObject(NNumber::numberWithInt64(tries), NSTR("try"));
    probe->setObject(NNumber::numberWithDouble(NDate::currentTime()), NSTR("ts"));
    return NPropertyListWriter::binaryData(probe);
}

int32_t ZVHyperUDP::readReply(const uint8_t* bytes, uint64_t length, const NString* session,
    NSmartPtr<NDictionary>& reply, NSmartPtr<NSocketAddress>& address, int64_t& port)
{
    NSmartPtr<NObject> root = NPropertyList::parseBinary(bytes, length);
    reply = NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(root.get()));
    if (!reply)
        return -1;
    NSmartPtr<NString> replySession = reply->objectForKeyAs<NString>(NSTR("session"));
    if (!replySession || !replySession->isEqual(session))
        return -2;
    return reported(reply, address, port) ? 0 : -3;
}

void ZVHyperUDP::start(NRunLoop* runLoop)
{
    NSmartPtr<ZVHyperUDP> self(this);
    m_runLoop = runLoop;
    m_resolved = NMutableArray::array();
    for (uint64_t i = 0; i < m_targets->count(); ++i)
        m_resolved->addObject(NNull::null());
    // Without a target nothing would ever finish: fail at once instead of waiting forever.
    if (m_targets->count() == 0) {
        fail();
        return;
    }
    for (uint64_t i = 0; i < m_targets->count(); ++i) {
        auto* target = queryInterfaceAs<NHostEndpoint>(m_targets->objectAtIndex(i).get());
        int64_t id = target
            ? runLoop->resolveHost(target->host(), NSelectorMake(this, &ZVHyperUDP::didResolve), "ZVHyperUDP resolve")
            : -1;
        m_resolutionIDs.push_back(id);
    }
    // Targets that could not even be asked count as finished.
    for (int64_t id : m_resolutionIDs)
        if (id < 0)
            ++m_resolvedCount;
    if (m_resolvedCount == m_targets->count())
        fail();
}

void ZVHyperUDP::didResolve(int64_t id, NString* host, NArray* addresses)
{
    NSmartPtr<ZVHyperUDP> self(this);
    if (m_done)
        return;
    ++m_resolvedCount;
    if (addresses && addresses->count() != 0) {
        for (uint64_t t = 0; t < m_resolutionIDs.size(); ++t) {
            if (m_resolutionIDs[t] != id)
                continue;
            auto* target = queryInterfaceAs<NHostEndpoint>(m_targets->objectAtIndex(t).get());
            NSmartPtr<NMutableArray> list = NMutableArray::array();
            for (uint64_t a = 0; a < addresses->count(); ++a) {
                auto* address = queryInterfaceAs<NSocketAddress>(addresses->objectAtIndex(a).get());
                if (address == nullptr)
                    continue;
                NLog(kTag, this, kNLogDebug, "resolved %N -> %N", host, address);
                list->addObject(NSocketEndpoint::create(address, target->port()));
            }
            m_resolved->replaceObjectAtIndex(t, list);
            break;
        }
    }
    if (m_resolvedCount < m_targets->count())
        return;
    m_resolutionIDs.clear();
    for (uint64_t t = 0; t < m_resolved->count(); ++t) {
        auto* list = queryInterfaceAs<NArray>(m_resolved->objectAtIndex(t).get());
        for (uint64_t e = 0; list && e < list->count(); ++e) {
            NLog(kTag, this, kNLogDebug, "final endpoint %N", list->objectAtIndex(e).get());
            m_endpoints->addObject(list->objectAtIndex(e));
            m_replies->addObject(NNull::null());
            m_tries.push_back(0);
        }
    }
    bind();
}

void ZVHyperUDP::bind()
{
    if (m_endpoints->count() == 0) {
        NLog(kTag, this, kNLogDebug, "no target resolved, failing");
        fail();
        return;
    }
    auto* first = queryInterfaceAs<NSocketEndpoint>(m_endpoints->objectAtIndex(0).get());
    NSmartPtr<NSocketAddress> any = first->address()->family() == NSocketAddress::kFamilyIPv6
        ? NSocketAddress::anyIPv6()
        : NSocketAddress::anyIPv4();
    for (uint16_t port : m_ports) {
        m_socket = NSocket::createBoundUDP(NSocketEndpoint::create(any, port));
        if (m_socket) {
            NLog(kTag, this, kNLogDebug, "selected UDP port %d", static_cast<int32_t>(port));
            break;
        }
    }
    if (!m_ports.empty() && !m_socket)
        NLog(kTag, this, kNLogDebug, "failed to obtain UDP in specified port range");
    if (!m_socket) {
        if (!m_portsRequired) {
            NLog(kTag, this, kNLogDebug, "we don't have UDP port range, using any system allowed");
            m_socket = NSocket::createBoundUDP(NSocketEndpoint::create(any, 0));
        } else {
            NLog(kTag, this, kNLogDebug, "we have UDP port range, but failed to allocate any port, failing");
        }
    }
    if (m_socket) {
        m_localEndpoint = m_socket->localEndpoint();
        if (m_localEndpoint)
            NLog(kTag, this, kNLogDebug, "bound udp %p at %N", m_socket.get(), m_localEndpoint.get());
        else
            NLog(kTag, this, kNLogDebug, "failed to bind udp!");
    }
    if (!m_socket || !m_localEndpoint) {
        fail();
        return;
    }
    m_stream = nMake<NIOUDPStream>(m_socket);
    m_repeatTimer
        = m_runLoop->addTimer(NSelectorMake(this, &ZVHyperUDP::onRepeat), true, "ZVHyperUDP repeat", kRepeatSeconds);
    m_failTimer
        = m_runLoop->addTimer(NSelectorMake(this, &ZVHyperUDP::onFailTimer), false, "ZVHyperUDP fail", m_failTimeout);
    sendProbe(0);
    if (m_stream->startReading(m_runLoop, NSelectorMake(this, &ZVHyperUDP::didReceive)) != 0)
        NLog(kTag, this, kNLogDebug, "datagram read fail");
}

void ZVHyperUDP::sendProbe(uint64_t index)
{
    auto* endpoint = queryInterfaceAs<NSocketEndpoint>(m_endpoints->objectAtIndex(index).get());
    NSmartPtr<NMutableData> probe = probeDatagram(m_session, m_localEndpoint, m_tries[index]);
    ++m_tries[index];
    NLog(kTag, this, kNLogDebug, "target %N, tries %d", endpoint, static_cast<int32_t>(m_tries[index]));
    if (!probe)
        return;
    if (probe->length() >= kProbeTooBig)
        NLog(kTag, this, kNLogDebug, "datagram too big");
    uint64_t sent = 0;
    if (m_socket->sendTo(probe->bytes(), probe->length(), &sent, endpoint) < 0)
        NLog(kTag, this, kNLogDebug, "send datagram fail");
    NLog(kTag, this, kNLogDebug, "target sent");
}

void ZVHyperUDP::onRepeat(NRunLoop*, int64_t)
{
    if (m_tries[m_currentTarget] > kMaxTries - 1) {
        NLog(kTag, this, kNLogDebug, "max tries exceeded for target %d", static_cast<int32_t>(m_currentTarget));
        nextTarget();
    } else {
        sendProbe(m_currentTarget);
    }
}

void ZVHyperUDP::nextTarget()
{
    if (m_currentTarget + 1 >= m_endpoints->count()) {
        NLog(kTag, this, kNLogDebug, "no more targets");
        return;
    }
    ++m_currentTarget;
    sendProbe(m_currentTarget);
}

void ZVHyperUDP::didReceive(NIOUDPStream*, NSocketEndpoint* source, NData* data, int32_t result)
{
    NSmartPtr<ZVHyperUDP> self(this);
    if (m_done)
        return;
    bool goOn = true;
    if (result == 0 && data != nullptr && source != nullptr) {
        NSmartPtr<NDictionary> reply;
        NSmartPtr<NSocketAddress> address;
        int64_t port = 0;
        int32_t read = readReply(data->bytes(), data->length(), m_session, reply, address, port);
        if (read == -1) {
            NLog(kTag, this, kNLogDebug, "datagram read fail");
        } else if (read == -2) {
            NLog(kTag, this, kNLogDebug, "got datagram with wrong session");
        } else {
            NLog(kTag, this, kNLogDebug, "got datagram from %N", source);
            uint64_t index = m_endpoints->count();
            for (uint64_t i = 0; i < m_endpoints->count(); ++i)
                if (m_endpoints->objectAtIndex(i)->isEqual(source)) {
                    index = i;
                    break;
                }
            if (index == m_endpoints->count()) {
                NLog(kTag, this, kNLogDebug, "unknown target %N", source);
            } else if (read != 0) {
                // Every comparison needs both values: a reply without them tells nothing.
                NLog(kTag, this, kNLogDebug, "reply without address or port, ignoring");
            } else {
                NLog(kTag, this, kNLogDebug, "it is reply %N", reply.get());
                m_replies->replaceObjectAtIndex(index, reply->mutableCopy());
                goOn = analyse(index);
            }
        }
    }
    if (goOn && !m_done)
        m_stream->startReading(m_runLoop, NSelectorMake(this, &ZVHyperUDP::didReceive));
}

bool ZVHyperUDP::analyse(uint64_t index)
{
    int64_t newest = -1;
    for (uint64_t i = m_replies->count(); i-- > 0;)
        if (queryInterfaceAs<NDictionary>(m_replies->objectAtIndex(i).get()) != nullptr) {
            newest = static_cast<int64_t>(i);
            break;
        }
    auto* replyB = queryInterfaceAs<NDictionary>(m_replies->objectAtIndex(newest).get());
    NSmartPtr<NSocketAddress> addressB;
    int64_t portB = 0;
    reported(replyB, addressB, portB);
    if (portB == m_localEndpoint->port()) {
        NSmartPtr<NArray> own = interfaceAddresses();
        for (uint64_t i = 0; own && i < own->count(); ++i) {
            if (own->objectAtIndex(i)->isEqual(addressB)) {
                stop();
                NSmartPtr<NArray> candidates = NArray::arrayWithObject(udpCandidate(addressB, portB));
                didDiscover.invokeAll(this, 0, candidates);
                return false;
            }
        }
    }
    for (int64_t i = newest - 1; i >= 0; --i) {
        auto* replyA = queryInterfaceAs<NDictionary>(m_replies->objectAtIndex(i).get());
        if (replyA == nullptr)
            continue;
        NSmartPtr<NSocketAddress> addressA;
        int64_t portA = 0;
        reported(replyA, addressA, portA);
        NSmartPtr<NMutableArray> candidates = NMutableArray::array();
        int32_t kind = compareReplies(addressA, portA, addressB, portB, candidates);
        if (kind <= 3 || m_currentTarget + 1 >= m_endpoints->count()) {
            stop();
            didDiscover.invokeAll(this, kind, candidates);
            return false;
        }
        break;
    }
    if (m_currentTarget != index)
        sendProbe(m_currentTarget);
    else
        nextTarget();
    return true;
}

NSmartPtr<NArray> ZVHyperUDP::interfaceAddresses()
{
    if (m_interfaceAddresses)
        return m_interfaceAddresses;
    return ZVHyperPeer::interfaceAddresses();
}

void ZVHyperUDP::onFailTimer(NRunLoop*, int64_t)
{
    NSmartPtr<ZVHyperUDP> self(this);
    m_failTimer.cancel();
    fail();
}

void ZVHyperUDP::fail()
{
    stop();
    didFail.invokeAll(this);
}

void ZVHyperUDP::stop()
{
    m_done = true;
    m_repeatTimer.cancel();
    if (m_failTimer.id() >= 0) {
        NLog(kTag, this, kNLogDebug, "fail timer stopped");
        m_failTimer.cancel();
    }
    for (int64_t id : m_resolutionIDs)
        if (id >= 0 && m_runLoop)
            m_runLoop->cancelResolve(id);
    m_resolutionIDs.clear();
    if (m_stream)
        m_stream->stopReading();
}
