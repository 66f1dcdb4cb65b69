#include "cloud/zurar/ZVHyperP2P.h"

#include <cstring>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"

namespace {

constexpr const char kTag[] = "ZVHyperP2P";

bool sameString(const NString* a, const NString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

} // namespace

ZVHyperP2P::ZVHyperP2P(NRunLoop* runLoop, const NString* token, NSocket* socket, const NString* ownMachineID,
    const NString* peerMachineID, NAESCryptor* cipher, uint32_t blockSize)
    : m_runLoop(runLoop)
    , m_token(const_cast<NString*>(token))
    , m_socket(socket)
    , m_ownMachineID(const_cast<NString*>(ownMachineID))
    , m_peerMachineID(const_cast<NString*>(peerMachineID))
    , m_cipher(cipher)
    , m_blockSize(blockSize == 0 ? kNAESBlockSize : blockSize)
    , m_random(NRandomStream::create())
{
}

ZVHyperP2P::~ZVHyperP2P()
{
    if (m_stream)
        m_stream->stopReading();
}

NSmartPtr<NMutableData> ZVHyperP2P::makeDatagram(const NString* machineID, bool isAck, const NString* token,
    NAESCryptor* cipher, uint32_t blockSize, NRandomStream* random)
{
    NSmartPtr<NMutableDictionary> fields = NMutableDictionary::dictionary();
    fields->setOrRemoveObject(const_cast<NString*>(machineID), NSTR("machine_uid"));
    if (isAck)
        fields->setObject(NNumber::trueNumber(), NSTR("is_ack"));
    if (token)
        fields->setObject(const_cast<NString*>(token), NSTR("token"));
    NSmartPtr<NMutableData> plist = NPropertyListWriter::binaryData(fields);
    if (!plist || cipher == nullptr)
        return plist;
    const uint64_t length = plist->length();
    uint64_t total = 4 + length + 1;
    total += (blockSize - total % blockSize) % blockSize;
    std::vector<uint8_t> plain(total);
    for (int i = 0; i < 4; ++i)
        plain[i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(plain.data() + 4, plist->bytes(), length);
    uint64_t filled = 0;
    if (random == nullptr || random->readFully(plain.data() + 4 + length, total - 4 - length, &filled) != 0)
        return nullptr;
    NSmartPtr<NMutableData> sealed = NMutableData::dataWithLength(total);
    if (!cipher->encrypt(plain.data(), total, sealed->mutableBytes()).ok())
        return nullptr;
    return sealed;
}

NSmartPtr<NDictionary> ZVHyperP2P::openDatagram(
    const uint8_t* bytes, uint64_t length, NAESCryptor* cipher, uint32_t blockSize)
{
    if (cipher == nullptr)
        return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(NPropertyList::parseBinary(bytes, length).get()));
    if (blockSize == 0 || length % blockSize != 0) {
        NLog(kTag, nullptr, kNLogDebug, "unaligned datagram, ignoring");
        return nullptr;
    }
    if (length < 4)
        return nullptr;
    std::vector<uint8_t> plain(length);
    if (!cipher->decrypt(bytes, length, plain.data()).ok())
        return nullptr;
    const uint64_t inner = static_cast<uint64_t>(plain[0]) | static_cast<uint64_t>(plain[1]) << 8
        | static_cast<uint64_t>(plain[2]) << 16 | static_cast<uint64_t>(plain[3]) << 24;
    if (inner > length - 4)
        return nullptr;
    NSmartPtr<NObject> root = NPropertyList::parseBinary(plain.data() + 4, inner);
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(root.get()));
}

void ZVHyperP2P::startPartyWait()
{
    if (!m_socket) {
        NLog(kTag, this, kNLogDebug, "not starting party wait, no udp");
        return;
    }
    if (m_stopped)
        return;
    NLog(kTag, this, kNLogDebug, "start party wait");
    if (!m_stream)
        m_stream = nMake<NIOUDPStream>(m_socket);
    startStream();
}

void ZVHyperP2P::startStream()
{
    m_reading = m_stream->startReading(m_runLoop, NSelectorMake(this, &ZVHyperP2P::didReceive)) == 0;
}

void ZVHyperP2P::startConnectAttempts(const NArray* candidates)
{
    if (m_stopped)
        return;
    m_attemptsRequested = true;
    NLog(kTag, this, kNLogDebug, "startConnectAttempts to: %N", candidates);
    m_restartTimer.cancel();
    m_restartTimer = m_runLoop->addTimer(
        NSelectorMake(this, &ZVHyperP2P::onRestartTimer), false, "ZVHyperP2P restart", kRestartSeconds);
    if (candidates)
        m_candidates->addObjectsFromArray(candidates);
    startResending();
}

void ZVHyperP2P::startResending()
{
    if (!m_attemptsRequested || m_resendTimer.id() >= 0 || !m_socket || m_candidates->count() == 0 || m_stopped)
        return;
    NLog(kTag, this, kNLogDebug, "starting connect attempts");
    sendToCandidates();
    m_resendTimer
        = m_runLoop->addTimer(NSelectorMake(this, &ZVHyperP2P::onResend), true, "ZVHyperP2P resend", kResendSeconds);
}

void ZVHyperP2P::onResend(NRunLoop*, int64_t)
{
    sendToCandidates();
}

void ZVHyperP2P::sendToCandidates()
{
    NSmartPtr<NMutableData> datagram
        = makeDatagram(m_ownMachineID, m_heardPeer, m_token, m_cipher, m_blockSize, m_random);
    if (!datagram)
        return;
    NSmartPtr<NSocketEndpoint> local = m_socket->localEndpoint();
    for (uint64_t i = 0; i < m_candidates->count(); ++i) {
        auto* candidate = queryInterfaceAs<NSocketEndpoint>(m_candidates->objectAtIndex(i).get());
        if (candidate == nullptr)
            continue;
        if (!local || !local->address() || !candidate->address()
            || candidate->address()->family() != local->address()->family()) {
            NLog(kTag, this, kNLogDebug, "Wrong socket address family %N", candidate);
            continue;
        }
        uint64_t sent = 0;
        if (m_socket->sendTo(datagram->bytes(), datagram->length(), &sent, candidate) < 0)
            NLog(kTag, this, kNLogDebug, "send datagram fail");
    }
}

void ZVHyperP2P::didReceive(NIOUDPStream*, NSocketEndpoint* source, NData* data, int32_t result)
{
    NSmartPtr<ZVHyperP2P> self(this);
    if (result == 0 && data != nullptr && source != nullptr) {
        NSmartPtr<NDictionary> fields = openDatagram(data->bytes(), data->length(), m_cipher, m_blockSize);
        if (fields) {
            NSmartPtr<NString> machine = fields->objectForKeyAs<NString>(NSTR("machine_uid"));
            NSmartPtr<NNumber> ackNumber = fields->objectForKeyAs<NNumber>(NSTR("is_ack"));
            const bool ack = ackNumber && ackNumber->boolValue();
            NSmartPtr<NString> token = fields->objectForKeyAs<NString>(NSTR("token"));
            NLog(kTag, this, kNLogDebug, "from %N machine %N ack %d", source, machine.get(), ack ? 1 : 0);
            if (!sameString(machine, m_peerMachineID) || !sameString(token, m_token)) {
                NLog(kTag, this, kNLogDebug, "wrong machine uid");
            } else {
                if (!m_candidates->containsObject(source)) {
                    if (m_learnt < kMaxLearntEndpoints) {
                        NLog(kTag, this, kNLogDebug, "This is new endpoint, not in candidates, adding");
                        ++m_learnt;
                        m_candidates->addObject(source);
                        startResending();
                    } else {
                        NLog(kTag, this, kNLogDebug, "too many new endpoints, not adding %N", source);
                    }
                }
                m_heardPeer = true;
                if (ack) {
                    NLog(kTag, this, kNLogDebug, "acked ep");
                    m_restartTimer.cancel();
                    m_ackedEndpoint = source;
                    acked.invokeAll(this, source);
                }
            }
        }
    }
    if (!m_stopped && m_stream)
        startStream();
}

void ZVHyperP2P::onRestartTimer(NRunLoop*, int64_t)
{
    NSmartPtr<ZVHyperP2P> self(this);
    m_restartTimer.cancel();
    stop();
    didFail.invokeAll(this);
}

void ZVHyperP2P::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_restartTimer.cancel();
    m_resendTimer.cancel();
    if (m_stream)
        m_stream->stopReading();
    m_reading = false;
    NLog(kTag, this, kNLogDebug, "stopped P2P");
}
