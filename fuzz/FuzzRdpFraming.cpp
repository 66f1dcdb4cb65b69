// What an RDP server sends first: the first byte chooses the reader. 0: a run of TPKT and fast-path PDUs through
// the transport's framing, fed in two parts split where the second byte says; every PDU taken has the length its
// header announced. 1: the X.224 Connection Confirm with its negotiation data. 2: the TSRequest framing. 3: the MCS
// Connect Response with the server's security data.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/mcs.h"
#include "rdp/core/nego.h"
#include "rdp/core/transport.h"
#include "rdp/portability/wStream.h"

namespace {

void checkFraming(const uint8_t* bytes, size_t length, size_t split)
{
    auto transport = transport_new(nullptr);
    auto s = nMake<wStream>(size_t(16));
    split = length == 0 ? 0 : split % (length + 1);
    size_t taken = 0;
    for (int part = 0; part < 2; ++part) {
        const uint8_t* from = bytes + (part == 0 ? 0 : split);
        const uint8_t* to = part == 0 ? bytes + split : bytes + length;
        transport->pending.insert(transport->pending.end(), from, to);
        int got;
        while (true) {
            size_t announced = 0;
            int head = transport_pdu_length(transport->pending.data() + transport->pendingOffset,
                transport->pending.size() - transport->pendingOffset, &announced);
            got = transport_next_pdu(transport.get(), s.get());
            if (got != 1) {
                ZV_FUZZ_CHECK(got == (head < 0 ? -1 : 0));
                break;
            }
            ZV_FUZZ_CHECK(head > 0 && size_t(head) == s->length() && announced == s->length());
            ZV_FUZZ_CHECK(s->length() <= kTransportMaximumPdu && s->length() >= 2);
            taken += s->length();
        }
        if (got < 0)
            return;
    }
    ZV_FUZZ_CHECK(taken + transport->pending.size() - transport->pendingOffset == length);
}

void checkConfirm(const uint8_t* bytes, size_t length)
{
    rdpNego nego;
    if (!nego_read_response(&nego, bytes, length))
        return;
    ZV_FUZZ_CHECK(length >= 11);
    ZV_FUZZ_CHECK(nego.responseKind != NEGO_RESPONSE_FAILURE || nego.state == NEGO_STATE_FAIL);
    ZV_FUZZ_CHECK(nego.responseKind == NEGO_RESPONSE_FAILURE || nego.state == NEGO_STATE_FINAL);
}

void checkTSRequest(const uint8_t* bytes, size_t length)
{
    int total = transport_ts_request_length(bytes, length);
    ZV_FUZZ_CHECK(total <= 0 || (size_t(total) <= length && size_t(total) <= kTSRequestMaximum + 4));
}

void checkConnectResponse(const uint8_t* bytes, size_t length)
{
    rdpServerSecurityData security;
    if (!mcs_read_connect_response(bytes, length, &security))
        return;
    ZV_FUZZ_CHECK(security.serverRandom.size() + security.serverCertificate.size() < length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    switch (choice % 4) {
    case 0: {
        size_t split = input.takeByte();
        checkFraming(input.bytes, input.length, split * 37);
        break;
    }
    case 1:
        checkConfirm(input.bytes, input.length);
        break;
    case 2:
        checkTSRequest(input.bytes, input.length);
        break;
    default:
        checkConnectResponse(input.bytes, input.length);
        break;
    }
    return 0;
}
