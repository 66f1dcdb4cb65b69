#include "serverlist/netscan/NNetScannerService.h"

#include <cstdio>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NSync.h"
#include "http/NHTTPHeader.h"
#include "http/NHTTPMessage.h"
#include "http/NHTTPRequest.h"

namespace {

constexpr const char* kTag = "NNetScannerService";
constexpr const char* kTagAMT = "NNetScannerServiceAMT";

} // namespace

NSmartPtr<NNetScannerService> NNetScannerService::create(
    uint32_t protocol, int64_t port, bool valid, uint32_t major, uint32_t minor)
{
    switch (protocol) {
    case kProtocolRFB:
        return nMake<NNetScannerServiceRFB>(port, valid, major, minor);
    case kProtocolSSH:
        return nMake<NNetScannerServiceSSH>(port, valid);
    case kProtocolARD:
        return nMake<NNetScannerServiceARD>(port, valid);
    case kProtocolAMT:
        return nMake<NNetScannerServiceAMT>(port, valid);
    default:
        return nMake<NNetScannerService>(protocol, port, valid);
    }
}

NNetScannerService::NNetScannerService(uint32_t protocol, int64_t port, bool valid)
    : m_protocol(protocol)
    , m_port(port)
    , m_valid(valid)
{
}

void NNetScannerService::setBuffer(const void* bytes, uint64_t length)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    m_buffer.assign(begin, begin + length);
}

NSmartPtr<NString> NNetScannerService::peerText() const
{
    NSmartPtr<NSocketEndpoint> peer = m_socket ? m_socket->peerEndpoint() : nullptr;
    return peer ? peer->description() : NString::stringWithUTF8String("-");
}

NSmartPtr<NString> NNetScannerService::description() const
{
    NSmartPtr<NSocketEndpoint> peer = m_socket ? m_socket->peerEndpoint() : nullptr;
    NSmartPtr<NString> peerDescription = peer ? peer->description() : nullptr;
    std::string text = "[NNetScannerService ";
    if (peerDescription && peerDescription->UTF8String() != nullptr)
        text += peerDescription->UTF8String();
    text += " proto " + std::to_string(m_protocol) + " valid " + (m_valid ? "1" : "0") + "]";
    return NString::stringWithUTF8String(text.c_str());
}

bool NNetScannerService::step(double timeout)
{
    if (m_protocol == kProtocolRDP) {
        m_valid = true;
        m_state = kStateProbed;
        return false;
    }
    if (m_state == kStateConnected)
        m_state = kStateReading;
    const double now = NMonotonicSeconds();
    const uint64_t wanted = expectedLength() > m_buffer.size() ? expectedLength() - m_buffer.size() : 0;
    if (wanted == 0) {
        m_valid = parse();
        m_state = kStateProbed;
        return true;
    }
    uint8_t chunk[64];
    uint64_t received = 0;
    int32_t result = m_socket
        ? m_socket->receive(chunk, wanted < sizeof chunk ? wanted : sizeof chunk, &received, nullptr)
        : kNResultNotReady;
    if (result == kNResultSocketEmpty) {
        if (now - m_lastActivity > timeout) {
            NLog(kTag, this, kNLogDebug, "timeout reading from %N", peerText().get());
            m_state = kStateProbed;
        }
        return false;
    }
    if (result < 0 || received == 0) {
        NLog(kTag, this, kNLogDebug, "error %d reading from %N", result < 0 ? result : kNResultEOF, peerText().get());
        m_state = kStateProbed;
        return true;
    }
    m_buffer.insert(m_buffer.end(), chunk, chunk + received);
    m_lastActivity = now;
    if (m_buffer.size() < expectedLength())
        return true;
    m_valid = parse();
    m_state = kStateProbed;
    return true;
}

NNetScannerServiceRFB::NNetScannerServiceRFB(int64_t port, bool valid, uint32_t major, uint32_t minor)
    : NNetScannerService(kProtocolRFB, port, valid)
    , m_major(major)
    , m_minor(minor)
{
}

bool NNetScannerServiceRFB::parse()
{
    char text[13] = {};
    if (!m_buffer.empty())
        std::memcpy(text, m_buffer.data(), m_buffer.size() < 12 ? m_buffer.size() : 12);
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(text, "RFB %3u.%3u\n", &major, &minor) != 2)
        return false;
    m_major = major;
    m_minor = minor;
    return true;
}

NSmartPtr<NString> NNetScannerServiceRFB::description() const
{
    std::string text = "[NNetScannerServiceRFB " + std::to_string(m_major) + "." + std::to_string(m_minor) + "  valid "
        + (m_valid ? "1" : "0") + "]";
    return NString::stringWithUTF8String(text.c_str());
}

bool NNetScannerServiceSSH::parse()
{
    return m_buffer.size() >= 4 && std::memcmp(m_buffer.data(), "SSH-", 4) == 0;
}

NSmartPtr<NString> NNetScannerServiceARD::versionText() const
{
    return NString::stringWithCFormat("%d.%d.%d", m_version[0], m_version[1], m_version[2]);
}

NNetScannerServiceAMT::NNetScannerServiceAMT(int64_t port, bool valid)
    : NNetScannerService(kProtocolAMT, port, valid)
{
}

NNetScannerServiceAMT::~NNetScannerServiceAMT() = default;

bool NNetScannerServiceAMT::timedOut(double now, double timeout)
{
    // Measured from the last activity, so that a slow peer that keeps sending is not cut off, but
    // never longer than a few time-outs in all: a peer that drips bytes would hold the probe forever.
    if (now - m_lastActivity > timeout || now - m_probeStart > kMaxProbeTimeouts * timeout) {
        NLog(kTagAMT, this, kNLogDebug, "timeout reading from %N", peerText().get());
        m_state = kStateProbed;
        return true;
    }
    return false;
}

void NNetScannerServiceAMT::beginAnswer()
{
    m_state = kStateReading;
    m_response = NHTTPMessage::newResponseParser();
    m_answerBytes = 0;
}

bool NNetScannerServiceAMT::feedAnswerByte(uint8_t byte)
{
    if (!m_response)
        beginAnswer();
    if (++m_answerBytes > kMaxAnswerBytes) {
        m_state = kStateProbed;
        return false;
    }
    uint64_t consumed = 0;
    if (m_response->appendBytes(&byte, 1, &consumed, 0) < 0) {
        m_state = kStateProbed;
        return false;
    }
    if (!m_response->isComplete())
        return true;
    NLog(kTagAMT, this, kNLogDebug, "complete");
    NSmartPtr<NHTTPHeader> header = m_response->header();
    NSmartPtr<NString> server = header ? header->valueForField(NSTR("Server")) : nullptr;
    const char* text = server ? server->UTF8String() : nullptr;
    if (m_response->statusCode() != 401 || text == nullptr || std::strstr(text, "Intel") == nullptr)
        return true; // not AMT: wait for the time-out or the peer's close
    m_state = kStateProbed;
    m_valid = true;
    if (const char* blank = std::strrchr(text, ' '))
        m_amtVersion = NString::stringWithUTF8String(blank + 1);
    return false;
}

bool NNetScannerServiceAMT::step(double timeout)
{
    const double now = NMonotonicSeconds();
    if (m_state == kStateConnected) {
        m_state = kStateSending;
        m_probeStart = now;
        NSmartPtr<NSocketEndpoint> peer = m_socket ? m_socket->peerEndpoint() : nullptr;
        NSmartPtr<NString> host = peer && peer->address() ? peer->address()->stringValue() : nullptr;
        bool bracketed = peer && peer->address() && peer->address()->family() == NSocketAddress::kFamilyIPv6;
        NSmartPtr<NString> url = NString::stringWithCFormat(bracketed ? "http://[%N]:%d/wsman" : "http://%N:%d/wsman",
            host.get(), static_cast<int>(peer ? peer->port() : m_port));
        NSmartPtr<NURL> parsed = NURL::URLWithString(url);
        NSmartPtr<NHTTPRequest> request = parsed ? NHTTPRequest::requestWithURL(parsed) : nullptr;
        NSmartPtr<NData> bytes = request ? request->serializedData(false) : nullptr;
        if (!bytes) {
            m_state = kStateProbed;
            return true;
        }
        const auto* begin = static_cast<const uint8_t*>(bytes->bytes());
        m_request.assign(begin, begin + bytes->length());
    }
    if (m_state == kStateSending) {
        uint64_t sent = 0;
        int32_t result
            = m_socket ? m_socket->send(m_request.data(), m_request.size(), &sent, nullptr) : kNResultNotReady;
        if (result == kNResultSocketInProgress) {
            timedOut(now, timeout);
            return false;
        }
        if (result < 0) {
            m_state = kStateProbed;
            return true;
        }
        m_lastActivity = now;
        m_request.erase(m_request.begin(), m_request.begin() + static_cast<ptrdiff_t>(sent));
        if (m_request.empty())
            beginAnswer();
        return true;
    }
    if (m_state == kStateReading) {
        uint8_t byte = 0;
        uint64_t received = 0;
        int32_t result = m_socket ? m_socket->receive(&byte, 1, &received, nullptr) : kNResultNotReady;
        if (result == kNResultSocketEmpty) {
            timedOut(now, timeout);
            return false;
        }
        if (result < 0 || received == 0) {
            m_state = kStateProbed;
            return true;
        }
        m_lastActivity = now;
        feedAnswerByte(byte);
        // Even an endless stream of bytes ends within the bound on the probe's length.
        if (m_state == kStateReading && now - m_probeStart > kMaxProbeTimeouts * timeout)
            timedOut(now, timeout);
        return true;
    }
    return false;
}
