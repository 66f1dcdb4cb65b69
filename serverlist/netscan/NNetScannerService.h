// One service of a found host: a protocol and a port, marked valid once its probe recognised the
// service. Each service is its own probe: once the port scanner has connected its socket it calls
// step again and again, never blocking, until the service is probed.
#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"

class NHTTPMessage;

class NNetScannerService : public NObject {
    N_CLASS_NAME(NNetScannerService)
public:
    N_QUERY_INTERFACE(NObject)

    enum State : uint32_t {
        kStateNew = 0,
        kStateConnecting = 1,
        kStateConnected = 2,
        kStateSending = 3,
        kStateReading = 4,
        kStateProbed = 5,
        kStateClosed = 6,
    };
    enum Protocol : uint32_t {
        kProtocolRFB = 0,
        kProtocolSSH = 1,
        kProtocolRDP = 2,
        kProtocolARD = 3,
        kProtocolAMT = 4,
        kProtocolAgent = 5,
        kProtocolOMRATCP = 6,
        kProtocolOMRAUDP = 7,
    };

    // A new service of the kind for the protocol (RFB, SSH, ARD and AMT have their own), in state new.
    static NSmartPtr<NNetScannerService> create(
        uint32_t protocol, int64_t port, bool valid, uint32_t major = 0, uint32_t minor = 0);

    // Number of banner bytes to read.
    virtual uint64_t expectedLength() const { return 0; }
    // Whether the bytes read identify the service.
    virtual bool parse() { return false; }
    // Advances the probe by one non-blocking step; true when something happened (bytes moved, an
    // error ended the probe, or the probe completed).
    virtual bool step(double timeout);

    NSmartPtr<NString> description() const override;

    uint32_t state() const { return m_state; }
    void setState(uint32_t state) { m_state = state; }
    uint32_t protocol() const { return m_protocol; }
    int64_t port() const { return m_port; }
    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }
    NSocket* socket() const { return m_socket.get(); }
    void setSocket(NSocket* socket) { m_socket = socket; }
    double lastActivity() const { return m_lastActivity; }
    void setLastActivity(double seconds) { m_lastActivity = seconds; }
    const std::vector<uint8_t>& buffer() const { return m_buffer; }
    // Puts bytes in the banner buffer as a read would (for parse without a socket).
    void setBuffer(const void* bytes, uint64_t length);

    NString* serviceName() const { return m_serviceName.get(); }
    NString* domain() const { return m_domain.get(); }
    NString* serviceType() const { return m_serviceType.get(); }
    NDictionary* txtRecord() const { return m_txtRecord.get(); }
    void setServiceName(NString* name) { m_serviceName = name; }
    void setDomain(NString* domain) { m_domain = domain; }
    void setServiceType(NString* type) { m_serviceType = type; }
    void setTxtRecord(NDictionary* record) { m_txtRecord = record; }

    NNetScannerService(uint32_t protocol, int64_t port, bool valid);

protected:
    ~NNetScannerService() override = default;

    // The peer endpoint's text for messages.
    NSmartPtr<NString> peerText() const;

    NSmartPtr<NSocket> m_socket;
    // Read by the subnet scanner's merge on the engines' threads while the port engine probes.
    std::atomic<uint32_t> m_state = kStateNew;
    uint32_t m_protocol;
    int64_t m_port;
    std::vector<uint8_t> m_buffer;
    double m_lastActivity = 0;
    std::atomic<bool> m_valid;
    NSmartPtr<NString> m_serviceName;
    NSmartPtr<NString> m_domain;
    NSmartPtr<NString> m_serviceType;
    NSmartPtr<NDictionary> m_txtRecord;
};

// VNC: the 12-byte ProtocolVersion banner of RFC 6143.
class NNetScannerServiceRFB final : public NNetScannerService {
    N_CLASS_NAME(NNetScannerServiceRFB)
public:
    N_QUERY_INTERFACE(NNetScannerService)

    NNetScannerServiceRFB(int64_t port, bool valid, uint32_t major, uint32_t minor);

    uint64_t expectedLength() const override { return 12; }
    bool parse() override;
    NSmartPtr<NString> description() const override;

    uint32_t major() const { return m_major; }
    uint32_t minor() const { return m_minor; }

private:
    uint32_t m_major;
    uint32_t m_minor;
};

// SSH: the identification string of RFC 4253 starts with "SSH-".
class NNetScannerServiceSSH final : public NNetScannerService {
    N_CLASS_NAME(NNetScannerServiceSSH)
public:
    N_QUERY_INTERFACE(NNetScannerService)

    explicit NNetScannerServiceSSH(int64_t port, bool valid)
        : NNetScannerService(kProtocolSSH, port, valid)
    {
    }
    uint64_t expectedLength() const override { return 4; }
    bool parse() override;
};

// Intel AMT: an HTTP GET of "/wsman" answered 401 by a "Server" naming Intel.
class NNetScannerServiceAMT final : public NNetScannerService {
    N_CLASS_NAME(NNetScannerServiceAMT)
public:
    N_QUERY_INTERFACE(NNetScannerService)

    // A peer that keeps sending is cut off after this much answer, and after this many time-outs.
    static constexpr uint64_t kMaxAnswerBytes = 16 * 1024;
    static constexpr double kMaxProbeTimeouts = 3.0;

    NNetScannerServiceAMT(int64_t port, bool valid);

    bool step(double timeout) override;

    // Feeds one answer byte to the response parser, as the reading step does; false once the probe ended
    // (recognised, a parse error, or the answer grew past its bound).
    bool feedAnswerByte(uint8_t byte);
    // Starts a fresh response parser, as the end of the request does.
    void beginAnswer();
    NString* amtVersion() const { return m_amtVersion.get(); }

protected:
    ~NNetScannerServiceAMT() override;

private:
    bool timedOut(double now, double timeout);

    std::vector<uint8_t> m_request;
    NSmartPtr<NHTTPMessage> m_response;
    NSmartPtr<NString> m_amtVersion;
    uint64_t m_answerBytes = 0;
    double m_probeStart = 0;
};

// Apple Remote Desktop: carries the version found by the subnet scanner's UDP query.
class NNetScannerServiceARD final : public NNetScannerService {
    N_CLASS_NAME(NNetScannerServiceARD)
public:
    N_QUERY_INTERFACE(NNetScannerService)

    explicit NNetScannerServiceARD(int64_t port, bool valid)
        : NNetScannerService(kProtocolARD, port, valid)
    {
    }
    void setVersion(uint8_t major, uint8_t minor, uint8_t patch)
    {
        m_version[0] = major;
        m_version[1] = minor;
        m_version[2] = patch;
    }
    uint8_t versionPart(size_t index) const { return index < 3 ? m_version[index] : 0; }
    // "major.minor.patch".
    NSmartPtr<NString> versionText() const;

private:
    uint8_t m_version[3] = {};
};
