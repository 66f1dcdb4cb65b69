/*
 * Opens a relay to a port over a given pair of streams, using a client created for the purpose and
 * kept in m_client after open returns.
 */
#include "zvp/tunnel/ZVConnectorRelayImpl.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

N_REGISTER_CLASS(ZVConnectorRelayImpl, ZVConnectorRelay)

namespace {

constexpr const char* kTag = "ZVConnectorRelayImpl";

} // namespace

int32_t ZVConnectorRelayImpl::open(NInputStream* input, NOutputStream* output, uint16_t port,
    NSmartPtr<NInputStream>* relayInput, NSmartPtr<NOutputStream>* relayOutput)
{
    m_client = NClassFactory::create<ZVPClient>();
    if (!m_client) {
        NLog(kTag, this, kNLogWarn, "no ZVP client is linked");
        return kNResultFail;
    }
    m_client->setStreams(input, output, nullptr);
    // The hello must succeed before the relay is started; a negative result skips startRelay and
    // is returned as it is.
    int32_t result = m_client->hello(false);
    if (result >= 0)
        result = m_client->startRelay(port, true, relayInput, relayOutput);
    return result;
}
