// The subnet scanner: the hosts of a range, a network, one address or a given list of host
// records, examined by the address-range engines (ICMP echo, NetBIOS, ports with probes, and an
// Apple Remote Desktop engine when one is registered) over the same host records. Every answer is
// merged into a result record of its host, and all result records are reported after each merge.
#pragma once

#include <map>

#include "CvShared/core/NDictionary.h"
#include "CvShared/sockets/NSocketAddressResolver.h"
#include "net/NSocketHostResolver.h"
#include "serverlist/netscan/NNetScannerIPRange.h"
#include "serverlist/netscan/NNetScannerPort.h"

class NNetScannerSubnet final : public NNetScanner {
    N_CLASS_NAME(NNetScannerSubnet)
public:
    N_QUERY_INTERFACE(NNetScanner)

    enum Mode : uint32_t { kModeRange = 0, kModeNetwork = 1, kModeHost = 2, kModeList = 3 };
    static constexpr uint32_t kMaxHosts = 2000;

    NNetScannerSubnet(NString* first, NString* last);
    NNetScannerSubnet(NString* address, int32_t maskBits);
    explicit NNetScannerSubnet(NString* address);
    NNetScannerSubnet(NArray* servers, NDictionary* knownAddresses);

    void setICMPEnabled(bool enabled);
    void setNetBIOSEnabled(bool enabled);
    void setPortScanEnabled(bool enabled, bool onlyAliveHosts);
    void setReverseLookupEnabled(bool enabled);
    void setRFBProbe(bool enabled, uint32_t port);
    void setSSHProbe(bool enabled, uint32_t port);
    void setRDPProbe(bool enabled, uint32_t port);
    void setAMTProbe(bool enabled, uint32_t port);
    void setARDProbe(bool enabled, uint32_t port);
    // The port scanner's connect and probe time-out, for the engines of the next start.
    void setPortTimeout(double seconds);

    bool isAvailable() override { return true; }
    void start() override;
    bool isScanning() override;
    void stop() override;
    void restart() override;

    // The host records of the current scan (built at start in every mode but the host list).
    NSmartPtr<NArray> servers();
    // The host list a range of IPv4 values (host order) gives, cut after kMaxHosts + 1 addresses.
    NSmartPtr<NMutableArray> hostList(uint32_t first, uint32_t last) const;
    // The first and last value of a network's hosts; false when it has none (prefix 31 or 32).
    static bool networkBounds(uint32_t address, int32_t maskBits, uint32_t* first, uint32_t* last);

protected:
    ~NNetScannerSubnet() override;

private:
    void resolveText(NString* text, NSmartPtr<NSocketAddress>* address, NSmartPtr<NSocketAddressResolver>* resolver);
    void resolved(NSocketAddressResolver* resolver, NString* host, NArray* addresses);
    void reverseResolved(NSocketHostResolver* resolver, NSocketAddress* address, NString* name);
    void continueWithAddresses();
    void startEngines();
    // Sets up, subscribes and starts an engine; false when it is not available.
    bool startEngine(NNetScannerIPRange* engine, bool checkAvailable);
    void finishEmpty();
    void checkForEnd();
    void merge(NNetScannerServer* host, bool online, bool netbios);
    void report();
    void stopLocked();

    void icmpFound(NNetScannerIPRange* engine, NNetScannerServer* host);
    void netbiosFound(NNetScannerIPRange* engine, NNetScannerServer* host);
    void portFound(NNetScannerIPRange* engine, NNetScannerServer* host);
    void engineFinished(NNetScannerIPRange* engine);

    NRecursiveMutex m_mutex;
    uint32_t m_mode;
    NSmartPtr<NString> m_startText;
    NSmartPtr<NString> m_endText;
    NSmartPtr<NSocketAddress> m_startAddress;
    NSmartPtr<NSocketAddress> m_endAddress;
    NSmartPtr<NSocketAddressResolver> m_startResolver;
    NSmartPtr<NSocketAddressResolver> m_endResolver;
    uint32_t m_resolvedCount = 0;
    uint32_t m_resolvedOkCount = 0;
    int32_t m_maskBits = 0;
    NSmartPtr<NArray> m_servers = NArray::emptyArray();
    NSmartPtr<NDictionary> m_knownAddresses;
    NSmartPtr<NNetScannerIPRange> m_icmpScanner;
    NSmartPtr<NNetScannerIPRange> m_netbiosScanner;
    NSmartPtr<NNetScannerPort> m_portScanner;
    NSmartPtr<NNetScannerIPRange> m_ardScanner;
    uint32_t m_maxHosts = kMaxHosts;
    bool m_useICMP = true;
    bool m_useNetBIOS = false;
    bool m_usePortScan = true;
    bool m_portScanOnlyAlive = false;
    bool m_reverseLookup = true;
    bool m_rfbProbe = false;
    uint32_t m_rfbPort = 5900;
    bool m_sshProbe = false;
    uint32_t m_sshPort = 22;
    bool m_rdpProbe = false;
    uint32_t m_rdpPort = 3389;
    bool m_amtProbe = false;
    uint32_t m_amtPort = 16992;
    bool m_ardProbe = false;
    uint32_t m_ardPort = 3283;
    double m_portTimeout = NNetScannerPort::kTimeout;
    bool m_running = false;
    bool m_probing = false;
    bool m_icmpRunning = false;
    bool m_netbiosRunning = false;
    bool m_portRunning = false;
    bool m_ardRunning = false;
    // Host record of m_servers to its result record, in the order found.
    std::vector<std::pair<NSmartPtr<NNetScannerServer>, NSmartPtr<NNetScannerServer>>> m_found;
    uint32_t m_pendingReverseLookups = 0;
    // The forward look-ups of host-list records and the reverse look-ups of result records.
    std::map<NSocketAddressResolver*, std::pair<NSmartPtr<NSocketAddressResolver>, NSmartPtr<NNetScannerServer>>>
        m_recordResolvers;
    std::map<NSocketHostResolver*, std::pair<NSmartPtr<NSocketHostResolver>, NSmartPtr<NNetScannerServer>>>
        m_reverseResolvers;
};
