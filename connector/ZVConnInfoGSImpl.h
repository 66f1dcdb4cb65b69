// The connection reporter: builds "connection_started", "connection_ongoing" and "connection_finished"
// for one remote session, sends them one at a time over the signed-in gateway session and keeps the
// gateway's ticket and the reconnect token for the reports that follow. Reports are built and sent on
// the main thread, where the gateway session lives; the report calls may come from any thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/threads/NSync.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "settings/ZVConnInfoGS.h"

class ZVConnInfoGSImpl final : public ZVConnInfoGS {
    N_CLASS_NAME(ZVConnInfoGSImpl)
public:
    N_QUERY_INTERFACE(ZVConnInfoGS)

    // An ongoing report goes out only after strictly more than this since the last start or ongoing
    // report (multiplied by the gateway session's delay scale).
    static constexpr uint64_t kOngoingMicroseconds = 60000001;
    static constexpr double kFinishHoldSeconds = 5.0;

    ZVConnInfoGSImpl() = default;

    void reportStarted(const RFBServerSettings* settings, uint32_t options, const NDictionary* connectorInfo,
        const NString* outcome, NObject* extra) override;
    void reportOngoing() override;
    void reportFinished(uint64_t first, uint64_t second, uint8_t flags, NObject* extra) override;

    // The parameters of a "connection_started" for the computer (the new token included).
    static NSmartPtr<NMutableDictionary> startedParameters(const RFBServerSettings* settings, uint32_t options,
        const NDictionary* connectorInfo, const NString* token, const NString* reconnectToken);

    NSmartPtr<NString> token() const;
    NSmartPtr<NString> reconnectToken() const;
    uint64_t pendingCount() const;

    // Main thread.
    void sendStarted(const RFBServerSettings* settings, uint32_t options, const NDictionary* connectorInfo);
    void sendOngoing();
    void sendFinished();
    void startedDone(ZVGSMessage* message, NDictionary* reply);
    void reportDone(ZVGSMessage* message, NDictionary* reply);
    void reportFailed(ZVGSMessage* message, int32_t code);

protected:
    ~ZVConnInfoGSImpl() override;

private:
    bool signedIn() const;
    void enqueue(ZVGSMessage* message, bool started);
    void pump();
    void completed(ZVGSMessage* message);
    void endFinishing();
    void post(std::function<void()> work);

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NMutableArray> m_pending = NMutableArray::array();
    bool m_sending = false;
    NSmartPtr<ZVGSConnection> m_gateway;
    NSmartPtr<NString> m_reconnectToken;
    NSmartPtr<NString> m_token;
    NSmartPtr<NMutableDictionary> m_parameters;
    NSmartPtr<NDictionary> m_info;
    uint64_t m_finishFirst = 0;
    uint64_t m_finishSecond = 0;
    uint8_t m_finishFlags = 0;
    NSmartPtr<NObject> m_finishExtra;
    uint64_t m_lastReport = 0;
    bool m_finishing = false;
    // This reporter while a report is in flight.
    NSmartPtr<ZVConnInfoGSImpl> m_inFlight;
};
