// The gateway connector: "clientconnect" over the shared gateway session, then the connection racer
// on a thread of its own ("Zurar") whose run loop serves the delivered streams for as long as the
// connector lives.
#pragma once

#include <cstdint>

#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "connector/ZVConnectorGS.h"

class ZVConnectorGSImpl final : public ZVConnectorGS {
    N_CLASS_NAME(ZVConnectorGSImpl)
public:
    N_QUERY_INTERFACE(ZVConnectorGS)

    // The request failed for want of an access code: the computer's agent is outdated.
    static constexpr int32_t kResultAgentOutdated = -10117;
    static constexpr int32_t kResultResolveFailed = -10054;
    static constexpr int32_t kResultNoTunnels = -10003;

    ZVConnectorGSImpl() = default;

    void connect(const NString* machineUID, const NString* gatewayURL, const NString* connectToken,
        bool fileTransferOnly, bool tcpEnabled, bool udpEnabled) override;
    void removeAllListeners() override;
    void cancel() override;
    NSmartPtr<ZVHyperConnection> hyperConnection() override;
    void sendClientConnect() override;

    // The trimmed machine UID the request names.
    NSmartPtr<NString> machineUID() const;
    NSmartPtr<ZVGSMessage> request() const;
    bool threadRunning() const;
    // Test hook: the racer's timers are multiplied by it.
    void setTimeScale(double scale) { m_timeScale = scale; }

    // Gateway message and racer events.
    void replied(ZVGSMessage* message, NDictionary* reply);
    void requestFailed(ZVGSMessage* message, int32_t code);
    void hyperConnected(ZVHyperConnection* hyper, NInputStream* input, NOutputStream* output);
    void hyperFailed(ZVHyperConnection* hyper, int32_t code);

protected:
    ~ZVConnectorGSImpl() override;

private:
    void fail(int32_t code);
    void threadBody();
    // Ends the "Zurar" thread: stops its loop, cancels it and waits without the lock.
    void stopThread(NRecursiveLock& lock);

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NString> m_machineUID;
    bool m_tcpEnabled = true;
    bool m_udpEnabled = false;
    NSmartPtr<ZVGSConnection> m_gateway;
    NSmartPtr<ZVHyperConnection> m_hyper;
    NSmartPtr<ZVGSMessage> m_request;
    bool m_cancelled = false;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    double m_timeScale = 1.0;
};
