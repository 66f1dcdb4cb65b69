// The NetBIOS scanner: asks every host for its node status (the NBSTAT query of RFC 1002 on UDP
// port 137). A host that answers is alive even when it ignores ping, and its answer names the
// computer, the logged-on user and the MAC address. Three passes over the hosts, each followed by
// a wait that follows the measured round-trip time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NThread.h"
#include "serverlist/netscan/NNetScannerIPRange.h"

class NNetScannerNetBIOS final : public NNetScannerIPRange {
    N_CLASS_NAME(NNetScannerNetBIOS)
public:
    N_QUERY_INTERFACE(NNetScannerIPRange)

    static constexpr uint16_t kPort = 137;
    static constexpr size_t kQueryLength = 50;
    static constexpr size_t kEncodedNameLength = 34;
    static constexpr uint32_t kPasses = 3;

    struct Name {
        std::array<uint8_t, 15> bytes {};
        uint8_t suffix = 0;
        uint16_t flags = 0;
        bool isGroup() const { return (flags & 0x8000) != 0; }
    };
    // A node status answer as far as the datagram holds it.
    struct Answer {
        uint16_t transactionId = 0;
        uint16_t flags = 0;
        uint16_t questions = 0;
        uint16_t answers = 0;
        uint16_t authorities = 0;
        uint16_t additionals = 0;
        uint16_t type = 0;
        uint16_t classCode = 0;
        uint32_t timeToLive = 0;
        uint16_t dataLength = 0;
        uint8_t nameCount = 0;
        std::vector<Name> names;
        bool hasUnitId = false;
        std::array<uint8_t, 6> unitId {};
    };

    NNetScannerNetBIOS();

    bool isAvailable() override;
    void start() override;
    void stop() override;

    // RFC 1001 first-level encoding of the name with its suffix ("*" stands for all names) into
    // buffer, which holds kEncodedNameLength bytes; the encoded length without the final zero (33).
    static size_t encodeName(const char* name, uint8_t* buffer, uint8_t suffix);
    // The query for "*" with the transaction id.
    static std::array<uint8_t, kQueryLength> query(uint16_t transactionId);
    // Null when not even the transaction id is there.
    static std::optional<Answer> parseResponse(const uint8_t* bytes, size_t length);
    // A name's text: up to its first zero byte, bytes outside printable ASCII shown as "?".
    static std::string nameText(const Name& name);
    // Applies the first answer of a host to its record: computer name, user and MAC address.
    static void applyAnswer(const Answer& answer, NNetScannerServer* host);
    // The wait after a pass from the round-trip estimate, 2 to 60 seconds.
    static double passDelay(float srtt, float rttvar, uint32_t pass);

protected:
    ~NNetScannerNetBIOS() override;

private:
    void run();
    int32_t sendQuery(uint32_t ipv4, double epoch);
    void handleAnswer(const Answer& answer, NNetScannerServer* host, double received);

    NSmartPtr<NThread> m_thread;
    NSmartPtr<NSocket> m_socket;
    float m_srtt = 0.0f;
    float m_rttvar = 0.75f;
    // When each host (IPv4, network order) was last asked; the round-trip sample is taken from it.
    std::unordered_map<uint32_t, double> m_sendTimes;
};
