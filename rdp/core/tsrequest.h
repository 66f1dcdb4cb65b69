// The CredSSP messages (MS-CSSP) as BER: the TSRequest that carries the SPNEGO tokens, the public-key proof, the
// encrypted credentials, the server's error code and the client nonce, and the TSCredentials with the password
// credentials. NLA drives them; they only code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CvShared/core/NObject.h"

class wStream;

// A TSRequest longer than this is refused before it is read: CredSSP messages are a few kilobytes.
inline constexpr size_t kTSRequestMaxLength = 65536;

struct TSRequest {
    uint32_t version = 6;
    std::vector<uint8_t> negoToken;
    std::vector<uint8_t> authInfo;
    std::vector<uint8_t> pubKeyAuth;
    // An NTSTATUS; 0 is none.
    uint32_t errorCode = 0;
    std::vector<uint8_t> clientNonce;
};

// Whether the [4] errorCode element is written to a peer of this version (0 while unknown).
bool credssp_ts_request_carries_error_code(const TSRequest& request, uint32_t peerVersion);
// The encoded size of the whole TSRequest.
size_t credssp_sizeof_ts_request(const TSRequest& request, uint32_t peerVersion);
// Writes the TSRequest at the position; the caller made room for credssp_sizeof_ts_request bytes.
void credssp_write_ts_request(wStream* s, const TSRequest& request, uint32_t peerVersion);
// A new stream of exactly the encoded size, at position 0 with length the size.
NSmartPtr<wStream> credssp_encode_ts_request(const TSRequest& request, uint32_t peerVersion);

// Reads one TSRequest at the position. A zero *peerVersion takes the message's version; a known one must match.
// The errorCode is read only from version 3 on, the clientNonce only from version 5 on. False for a malformed
// message, a length past the bytes left or a changed version; the position then is undefined.
bool credssp_read_ts_request(wStream* s, TSRequest& request, uint32_t* peerVersion);

// How many bytes the TSRequest starting with these bytes has in all: 0 while its header is incomplete, -1 when the
// bytes start no TSRequest (another tag, a length form other than short, 0x81 or 0x82) or announce more than
// kTSRequestMaxLength.
long credssp_ts_request_pdu_length(const uint8_t* bytes, size_t available);

// TSCredentials with TSPasswordCreds: the texts are UTF-16 units, written without a terminator. The copies the
// record holds are wiped when it goes.
struct TSPasswordCreds {
    std::u16string domainName;
    std::u16string userName;
    std::u16string password;

    TSPasswordCreds() = default;
    TSPasswordCreds(const TSPasswordCreds&) = delete;
    TSPasswordCreds& operator=(const TSPasswordCreds&) = delete;
    ~TSPasswordCreds();
};

size_t credssp_sizeof_ts_credentials(
    std::u16string_view domainName, std::u16string_view userName, std::u16string_view password);
// A new stream of exactly the encoded size (credType 1, password credentials), wiped when it goes.
NSmartPtr<wStream> credssp_encode_ts_credentials(
    std::u16string_view domainName, std::u16string_view userName, std::u16string_view password);
// Reads password credentials (credType 1); any other type or a malformed message is false.
bool credssp_read_ts_credentials(wStream* s, TSPasswordCreds& credentials);
