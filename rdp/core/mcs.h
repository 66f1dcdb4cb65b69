// What standard RDP security needs of MCS before the key exchange: the Connect Initial with the client's core,
// security and network data, and the server's security data out of the Connect Response (its encryption method
// and level, its random and its certificate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class wStream;
struct rdpSettings;

struct rdpServerSecurityData {
    uint32_t encryptionMethod = 0;
    uint32_t encryptionLevel = 0;
    std::vector<uint8_t> serverRandom;
    std::vector<uint8_t> serverCertificate;
};

// The whole TPKT PDU of the Connect Initial.
bool mcs_write_connect_initial(const rdpSettings* settings, uint32_t selectedProtocol, wStream* s);
// One whole TPKT PDU of the Connect Response: true with the server's security data (its certificate empty when
// the server sent none), false for a malformed PDU or a refused connection.
bool mcs_read_connect_response(const uint8_t* pdu, size_t length, rdpServerSecurityData* security);
