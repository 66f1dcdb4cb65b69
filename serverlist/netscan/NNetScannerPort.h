// The port scanner: connects to the service ports of each host, at most ten at a time, and runs
// the service probes on the connections that open. Each valid service's host is reported, while
// that service is the host's only one in the probed state.
#pragma once

#include "CvShared/threads/NThread.h"
#include "serverlist/netscan/NNetScannerIPRange.h"

class NNetScannerPort final : public NNetScannerIPRange {
    N_CLASS_NAME(NNetScannerPort)
public:
    N_QUERY_INTERFACE(NNetScannerIPRange)

    static constexpr uint32_t kMaxConnections = 10;
    static constexpr double kTimeout = 5.0;

    // With onlyAliveHosts only hosts that answered ICMP or NetBIOS are probed.
    explicit NNetScannerPort(bool onlyAliveHosts);

    void start() override;
    void stop() override;
    // No more hosts will be marked as answering.
    void setDiscoveryDone();

    // The time-out of a connect and of each probe.
    void setTimeout(double seconds);
    // The most services in progress at once during the scan.
    uint32_t maxInProgress() const;

protected:
    ~NNetScannerPort() override = default;

private:
    void run();
    // Advances one service; sets busy and pending as the scan loop needs them.
    void advance(NNetScannerServer* host, NNetScannerService* service, double now, bool* busy, bool* pending);
    void stepProbe(NNetScannerServer* host, NNetScannerService* service, bool* busy);
    // Reports a valid probed service's host, then closes the service.
    void finishProbe(NNetScannerServer* host, NNetScannerService* service, bool* busy);
    void close(NNetScannerService* service);

    NSmartPtr<NThread> m_thread;
    const bool m_onlyAliveHosts;
    bool m_discoveryDone = false;
    uint32_t m_maxConnections = kMaxConnections;
    double m_timeout = kTimeout;
    uint32_t m_active = 0;
    uint32_t m_maxActive = 0;
};
