// CredSSP messages from an RDP server: the TSRequest reader for a peer of the version the first byte chooses (0:
// not yet known), or, with its top bit set, the TSCredentials reader. What reads is written again and must read
// back the same.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/tsrequest.h"
#include "rdp/portability/wStream.h"

namespace {

void checkTSRequest(const uint8_t* bytes, size_t length, uint32_t peerVersion)
{
    wStream s(const_cast<uint8_t*>(bytes), length, false);
    TSRequest request;
    uint32_t version = peerVersion;
    long total = credssp_ts_request_pdu_length(bytes, length);
    if (!credssp_read_ts_request(&s, request, &version))
        return;
    // What reads has a header the transport's framing accepts, within the bytes given.
    ZV_FUZZ_CHECK(total > 0 && size_t(total) <= length && size_t(total) == s.position());
    ZV_FUZZ_CHECK(peerVersion == 0 || version == peerVersion);
    auto written = credssp_encode_ts_request(request, version);
    ZV_FUZZ_CHECK(written && written->length() == credssp_sizeof_ts_request(request, version));
    TSRequest again;
    uint32_t againVersion = version;
    ZV_FUZZ_CHECK(credssp_read_ts_request(written, again, &againVersion));
    ZV_FUZZ_CHECK(written->position() == written->length());
    ZV_FUZZ_CHECK(again.version == request.version && again.negoToken == request.negoToken
        && again.authInfo == request.authInfo && again.pubKeyAuth == request.pubKeyAuth
        && again.clientNonce == request.clientNonce);
    ZV_FUZZ_CHECK(
        again.errorCode == (credssp_ts_request_carries_error_code(request, version) ? request.errorCode : 0u));
}

void checkTSCredentials(const uint8_t* bytes, size_t length)
{
    wStream s(const_cast<uint8_t*>(bytes), length, false);
    TSPasswordCreds credentials;
    if (!credssp_read_ts_credentials(&s, credentials))
        return;
    auto written = credssp_encode_ts_credentials(credentials.domainName, credentials.userName, credentials.password);
    ZV_FUZZ_CHECK(written);
    TSPasswordCreds again;
    ZV_FUZZ_CHECK(credssp_read_ts_credentials(written, again));
    ZV_FUZZ_CHECK(again.domainName == credentials.domainName && again.userName == credentials.userName
        && again.password == credentials.password);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    if (choice & 0x80)
        checkTSCredentials(input.bytes, input.length);
    else
        checkTSRequest(input.bytes, input.length, choice & 7);
    return 0;
}
