// Relays a port of a cloud computer over its agent's peer connection, in place of the agent's own protocol.
// The agent speaks the own protocol, whose client stands above the connector: an interface of the class
// registry ("ZVConnectorRelay") that the own protocol implements.
#pragma once

#include <cstdint>

#include "CvShared/io/NStream.h"

class ZVConnectorRelay : public NObject {
    N_CLASS_NAME(ZVConnectorRelay)
public:
    N_QUERY_INTERFACE(NObject)

    // Once: greets the agent over the peer connection's streams and has it relay PORT. The relay's streams come
    // back in relayInput and relayOutput and work while this object lives. Negative on failure.
    virtual int32_t open(NInputStream* input, NOutputStream* output, uint16_t port, NSmartPtr<NInputStream>* relayInput,
        NSmartPtr<NOutputStream>* relayOutput)
        = 0;

protected:
    ~ZVConnectorRelay() override = default;
};
