// Opens the byte streams to a computer reached through the cloud gateway: asks the gateway to broker
// a peer connection to the computer's agent and delivers that connection's streams through its
// events. An interface of the class registry ("ZVConnectorGS"); the remote connector creates one per
// connection attempt.
#pragma once

#include <cstdint>

#include "CvShared/core/ZVListenerList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "connector/ZVHyperConnection.h"

class ZVConnectorGS : public NObject {
    N_CLASS_NAME(ZVConnectorGS)
public:
    N_QUERY_INTERFACE(NObject)

    // Starts the attempt; the outcome arrives through `connected` or `failed`, possibly before this
    // returns and on any thread.
    virtual void connect(const NString* machineUID, const NString* gatewayURL, const NString* connectToken,
        bool fileTransferOnly, bool tcpEnabled, bool udpEnabled)
        = 0;
    virtual void removeAllListeners() = 0;
    // Only the first call has an effect; no event fires afterwards.
    virtual void cancel() = 0;
    // Retained; null until a peer connection has been started.
    virtual NSmartPtr<ZVHyperConnection> hyperConnection() = 0;
    virtual void sendClientConnect() = 0;

    // The connector, the input stream and the output stream of the peer connection.
    ZVListenerList<ZVConnectorGS*, NInputStream*, NOutputStream*> connected;
    // The connector and a negative result code.
    ZVListenerList<ZVConnectorGS*, int32_t> failed;

protected:
    ~ZVConnectorGS() override = default;
};
