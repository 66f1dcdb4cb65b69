#include "cloud/zurar/ZVHyperNATPunch.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"

namespace {
constexpr const char kTag[] = "ZVHyperNATPunch";
constexpr uint8_t kPunchByte = '1';
} // namespace

ZVHyperNATPunch::ZVHyperNATPunch(
    NSocketAddress* address, int64_t firstPort, int64_t portCount, NSocket* socket, int32_t ttl)
    : m_target(NSocketEndpoint::create(address, firstPort))
    , m_firstPort(firstPort)
    , m_portCount(portCount)
    , m_socket(socket)
    , m_ttl(ttl)
{
}

void ZVHyperNATPunch::start(NRunLoop* runLoop)
{
    NLog(kTag, this, kNLogDebug, "starting local NAT punch");
    if (!m_socket || !m_target) {
        end();
        return;
    }
    if (m_socket->ttl(&m_originalTTL) != 0)
        m_originalTTL = -1;
    m_runLoop = runLoop;
    m_nextPort = m_firstPort;
    step();
}

void ZVHyperNATPunch::writable(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<ZVHyperNATPunch> self(this);
    stopWaiting();
    if ((bits & kNRunLoopEventWrite) == 0) {
        NLog(kTag, this, kNLogDebug, "err %d, terminating", static_cast<int32_t>(kNResultFail));
        end();
        return;
    }
    step();
}

void ZVHyperNATPunch::stopWaiting()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_runLoop->removeSource(static_cast<MRunLoopSource*>(m_socket.get()), kNRunLoopKindWrite);
}

void ZVHyperNATPunch::step()
{
    if (m_ended)
        return;
    while (m_nextPort < m_firstPort + m_portCount) {
        if (m_socket->setTTL(m_ttl) != 0)
            NLog(kTag, this, kNLogDebug, "Failed to set UDP TTL to %d", m_ttl);
        m_target->setPort(static_cast<int32_t>(m_nextPort));
        uint64_t sent = 0;
        int32_t written = m_socket->sendTo(&kPunchByte, 1, &sent, m_target);
        if (written == kNResultSocketInProgress && m_runLoop) {
            // The same port again once the socket has room.
            if (!m_writable)
                m_writable = NSelectorMake(this, &ZVHyperNATPunch::writable);
            if (m_runLoop->addSource(static_cast<MRunLoopSource*>(m_socket.get()), m_writable, kNRunLoopKindWrite,
                    "ZVHyperNATPunch write")
                >= 0) {
                m_waiting = true;
                return;
            }
        }
        ++m_nextPort;
        if (written != 0) {
            NLog(kTag, this, kNLogDebug, "err %d, terminating", written);
            end();
            return;
        }
    }
    NLog(kTag, this, kNLogDebug, "finished local NAT punch");
    m_finished = true;
    end();
}

void ZVHyperNATPunch::end()
{
    if (m_ended)
        return;
    m_ended = true;
    stopWaiting();
    if (m_socket && m_originalTTL > 0 && m_socket->setTTL(m_originalTTL) != 0)
        NLog(kTag, this, kNLogDebug, "Failed to set UDP TTL to %d", m_originalTTL);
    didEnd.invokeAll(this);
}
