// The cloud agent's relay over the synchronous ZVP client, which it holds for the relay's streams.
#pragma once

#include <cstdint>

#include "connector/ZVConnectorRelay.h"
#include "zvp/wire/ZVPClient.h"

class ZVConnectorRelayImpl final : public ZVConnectorRelay {
    N_CLASS_NAME(ZVConnectorRelayImpl)
public:
    N_QUERY_INTERFACE(ZVConnectorRelay)

    ZVConnectorRelayImpl() = default;

    int32_t open(NInputStream* input, NOutputStream* output, uint16_t port, NSmartPtr<NInputStream>* relayInput,
        NSmartPtr<NOutputStream>* relayOutput) override;

protected:
    ~ZVConnectorRelayImpl() override = default;

private:
    NSmartPtr<ZVPClient> m_client;
};
