// What an RDP server sends during the connection sequence and an active session: the first byte chooses the
// reader. 0: the MCS Connect Response with every server data block. 1: an MCS domain PDU. 2: a licensing PDU.
// 3: a Demand Active body. 4: a share data PDU body. 5: a Save Session Info body. 6: a Server Redirection body.
// 7: a message-channel PDU. 8: a whole PDU through the state dispatcher in the state the next byte picks. Sends go
// to a transport that has no connection, so every answer fails cleanly.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/capabilities.h"
#include "rdp/core/connection.h"
#include "rdp/core/info.h"
#include "rdp/core/license.h"
#include "rdp/core/mcs.h"
#include "rdp/core/settings.h"
#include "rdp/portability/wStream.h"

namespace {

struct Fixture {
    rdpSettings* settings = freerdp_settings_new(nullptr);
    NSmartPtr<RdpCoreConnection> rdp = rdp_new(settings);
    ~Fixture()
    {
        rdp = nullptr;
        freerdp_settings_free(settings);
    }
};

NSmartPtr<wStream> streamOf(const uint8_t* bytes, size_t length)
{
    return wStream::wStreamWithBuffer(const_cast<uint8_t*>(bytes), length, false);
}

void checkConnectResponse(const uint8_t* bytes, size_t length)
{
    rdpServerData data;
    if (!mcs_read_connect_response_data(bytes, length, &data))
        return;
    ZV_FUZZ_CHECK(data.security.serverRandom.size() + data.security.serverCertificate.size() < length);
    ZV_FUZZ_CHECK(data.channelIds.size() * 2 < length);
}

void checkDomainPdu(const uint8_t* bytes, size_t length)
{
    McsDomainMessage message;
    if (!mcs_read_domain_pdu(bytes, length, &message) || message.data == nullptr)
        return;
    ZV_FUZZ_CHECK(message.data >= bytes && message.data + message.dataLength <= bytes + length);
}

const RdpConnectionState kStates[] = { CONNECTION_STATE_MCS_CONNECT, CONNECTION_STATE_MCS_ATTACH_USER,
    CONNECTION_STATE_MCS_CHANNEL_JOIN, CONNECTION_STATE_LICENSING, CONNECTION_STATE_CAPABILITY,
    CONNECTION_STATE_FINALIZATION, CONNECTION_STATE_ACTIVE };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    Fixture fixture;
    if (fixture.settings == nullptr)
        return 0;
    RdpCoreConnection* rdp = fixture.rdp.get();
    // A copy the readers may decrypt or rewrite in place.
    std::vector<uint8_t> bytes(input.bytes, input.bytes + input.length);
    switch (choice % 9) {
    case 0:
        checkConnectResponse(bytes.data(), bytes.size());
        break;
    case 1:
        checkDomainPdu(bytes.data(), bytes.size());
        break;
    case 2:
        license_recv(rdp, bytes.data(), bytes.size(), SEC_LICENSE_PKT);
        break;
    case 3: {
        RdpDemandActive demand;
        if (rdp_read_demand_active(streamOf(bytes.data(), bytes.size()).get(), fixture.settings, &demand))
            for (const auto& capability : demand.capabilities)
                ZV_FUZZ_CHECK(capability.second.size() < bytes.size());
        break;
    }
    case 4:
        rdp_recv_data_pdu(rdp, streamOf(bytes.data(), bytes.size()).get());
        break;
    case 5:
        rdp_info_read_save_session_info(rdp, streamOf(bytes.data(), bytes.size()).get());
        break;
    case 6: {
        RdpRedirection redirection;
        if (rdp_read_server_redirection(streamOf(bytes.data(), bytes.size()).get(), &redirection))
            ZV_FUZZ_CHECK(redirection.password.size() + redirection.loadBalanceInfo.size() < bytes.size());
        break;
    }
    case 7:
        rdp->serverData.messageChannelId = 1008;
        rdp_recv_message_channel_pdu(rdp, bytes.data(), bytes.size());
        break;
    default: {
        const uint8_t state = bytes.empty() ? 0 : bytes[0];
        rdp->state = kStates[state % (sizeof(kStates) / sizeof(kStates[0]))];
        rdp->serverData.messageChannelId = state & 0x80 ? 1008 : 0;
        rdp->userId = 1007;
        if (!bytes.empty())
            bytes.erase(bytes.begin());
        auto s = nMake<wStream>(bytes.size() + 1);
        s->growToLength(bytes.size());
        if (!bytes.empty())
            std::memcpy(s->buffer(), bytes.data(), bytes.size());
        s->setPosition(0);
        rdp_client_recv_by_state(rdp, s.get());
        break;
    }
    }
    return 0;
}
