// What an RD Gateway sends: with the first byte 0, the OUT channel's packet stream cut into reads at the second
// byte's interval and taken by the tunnel (what it reads out must be the data packets' bytes, in order, and a
// fault must leave a result); with 1, one packet through every reader, data packets written again; with 2, the
// HTTP answers of the channels' authentication legs, one after another, and the NTLM challenge in them.
#include <string>
#include <vector>

#include "CvShared/io/NDataInputStream.h"
#include "fuzz/FuzzSupport.h"
#include "rdp/core/rdg.h"
#include "rdp/core/settings.h"

namespace {

void checkStream(const uint8_t* bytes, size_t length, size_t step)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    auto rdg = rdg_new(settings);
    std::string expected;
    // The model: the framing alone, the data packets' bytes up to the first fault or close.
    bool ended = false;
    for (size_t at = 0; at < length && !ended;) {
        int n = rdg_packet_length(bytes + at, length - at);
        if (n <= 0)
            break;
        const uint8_t* data = nullptr;
        size_t count = 0;
        const uint16_t type = rdg_packet_type(bytes + at);
        if (type == PKT_TYPE_DATA && rdg_read_data(bytes + at, size_t(n), &data, &count))
            expected.append(reinterpret_cast<const char*>(data), count);
        else if (type != PKT_TYPE_KEEPALIVE && type != PKT_TYPE_SERVICE_MESSAGE && type != PKT_TYPE_REAUTH_MESSAGE)
            ended = true;
        at += size_t(n);
    }
    std::string got;
    for (size_t at = 0; at < length && rdg->result == 0 && !rdg->closed; at += step) {
        const size_t piece = std::min(step, length - at);
        rdg->pending.insert(rdg->pending.end(), bytes + at, bytes + at + piece);
        while (rdg->result == 0 && !rdg->closed) {
            int n = rdg_packet_length(
                rdg->pending.data() + rdg->pendingOffset, rdg->pending.size() - rdg->pendingOffset);
            if (n <= 0)
                break; // a bad length: the tunnel's reader fails here, the model stopped here too
            std::vector<uint8_t> packet(rdg->pending.begin() + long(rdg->pendingOffset),
                rdg->pending.begin() + long(rdg->pendingOffset) + n);
            rdg->pendingOffset += size_t(n);
            int status = rdg_process_packet(rdg.get(), packet.data(), packet.size());
            ZV_FUZZ_CHECK((status < 0) == (rdg->result != 0));
            ZV_FUZZ_CHECK(status != 0 || rdg->closed);
        }
        uint8_t buffer[4096];
        int count;
        while ((count = rdg_read(rdg.get(), buffer, sizeof(buffer))) > 0)
            got.append(reinterpret_cast<char*>(buffer), size_t(count));
    }
    // After a fault what was received but not yet read is lost with the tunnel; otherwise all of it came out.
    ZV_FUZZ_CHECK(expected.compare(0, got.size(), got) == 0);
    ZV_FUZZ_CHECK(rdg->result != 0 || got == expected);
    freerdp_settings_free(settings);
}

void checkPacket(const uint8_t* bytes, size_t length)
{
    if (rdg_packet_length(bytes, length) != int(length))
        return;
    RdgHandshakeResponse handshake;
    RdgTunnelResponse tunnel;
    RdgTunnelAuthResponse auth;
    RdgChannelResponse channel;
    std::u16string message;
    uint32_t status = 0;
    rdg_read_handshake_response(bytes, length, &handshake);
    if (rdg_read_tunnel_response(bytes, length, &tunnel))
        ZV_FUZZ_CHECK(tunnel.consentMessage.size() * 2 <= length);
    rdg_read_tunnel_auth_response(bytes, length, &auth);
    rdg_read_channel_response(bytes, length, &channel);
    if (rdg_read_service_message(bytes, length, &message))
        ZV_FUZZ_CHECK(message.size() * 2 <= length);
    rdg_read_close_status(bytes, length, &status);
    const uint8_t* data = nullptr;
    size_t count = 0;
    if (rdg_read_data(bytes, length, &data, &count)) {
        ZV_FUZZ_CHECK(data >= bytes + 10 && data + count <= bytes + length);
        std::vector<uint8_t> again;
        rdg_write_data(again, data, count);
        ZV_FUZZ_CHECK(again.size() == count + 10);
        ZV_FUZZ_CHECK(rdg_read_data(again.data(), again.size(), &data, &count));
    }
}

void checkAnswers(const uint8_t* bytes, size_t length)
{
    auto input = NDataInputStream::inputStreamWithBytes(bytes, length);
    input->setTimeout(0.01);
    for (int leg = 0; leg < 3; ++leg) {
        std::vector<std::string> challenges;
        const int32_t status = rdg_read_http_response(input.get(), &challenges, leg < 2);
        if (status == 0)
            break;
        std::vector<uint8_t> token;
        if (rdg_ntlm_challenge(challenges, &token))
            ZV_FUZZ_CHECK(token.size() <= length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    if (choice == 0) {
        const size_t step = size_t(input.takeByte()) + 1;
        checkStream(input.bytes, input.length, step);
    } else if (choice == 1) {
        checkPacket(input.bytes, input.length);
    } else {
        checkAnswers(input.bytes, input.length);
    }
    return 0;
}
