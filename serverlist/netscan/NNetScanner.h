// The scanner engine's abstract scanner with its three events, and the record of one found host
// with the services found on it.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "serverlist/netscan/NNetScannerService.h"

class NNetScanner : public NObject {
    N_CLASS_NAME(NNetScanner)
public:
    N_QUERY_INTERFACE(NObject)

    // A scan started; the scanner's complete current host list (NNetScannerServer); a scan ended by itself.
    NSelectorList<NNetScanner*> onStarted;
    NSelectorList<NNetScanner*, NArray*> onServersUpdated;
    NSelectorList<NNetScanner*> onFinished;

    virtual bool isAvailable() = 0;
    virtual void start() = 0;
    virtual bool isScanning() = 0;
    virtual void stop() = 0;
    virtual void restart() = 0;

protected:
    ~NNetScanner() override = default;
};

// The Bonjour scanner's interface: it never finishes by itself, and its names and services win in a union.
class NNetScannerBonjour : public NNetScanner {
    N_CLASS_NAME(NNetScannerBonjour)
public:
    N_QUERY_INTERFACE(NNetScanner)

    // The first registered implementation that is available, else a new one of the first; null when none.
    static NSmartPtr<NNetScannerBonjour> create();
    // The protocol of a DNS-SD service type (a trailing "." is ignored), -1 for types not listed.
    static int32_t protocolForType(const NString* type);
    // The key=value strings of a TXT record; null for a record of less than two bytes.
    static NSmartPtr<NMutableDictionary> parseTXTRecord(const uint8_t* bytes, uint64_t length);

    // The domain suffix of cloud host names, with its leading dot: a service whose TXT record names a
    // "uid" is the host uid + suffix. The application sets it from its cloud configuration.
    static NSmartPtr<NString> cloudDomainSuffix();
    static void setCloudDomainSuffix(NString* suffix);

    void restart() override { }
    // Stops the scan; the types apply from the next start. 0, or -1 for an empty array.
    virtual int32_t setServiceTypes(NArray* types) = 0;

protected:
    NNetScannerBonjour();
    ~NNetScannerBonjour() override = default;

    NSmartPtr<NArray> m_serviceTypes;
};

// One found host. Every host has a name or at least one address.
class NNetScannerServer final : public NObject {
    N_CLASS_NAME(NNetScannerServer)
public:
    N_QUERY_INTERFACE(NObject)

    // A numeric IPv4 or IPv6 text becomes the only address; any other text the name.
    explicit NNetScannerServer(const NString* hostText);
    explicit NNetScannerServer(NSocketAddress* address);
    explicit NNetScannerServer(const NArray* addresses);

    NSmartPtr<NString> name() const;
    void setName(NString* name);
    NSmartPtr<NArray> addresses() const;
    NSmartPtr<NSocketAddress> firstAddress() const;

    void addService(NNetScannerService* service);
    void addServices(const NArray* services);
    // Adds the service unless one of the same protocol and port exists. An existing one is replaced
    // when override is set, or when it is an RFB service with no version read; true when added.
    bool addOrReplaceService(NNetScannerService* service, bool override);
    NSmartPtr<NNetScannerService> serviceWith(uint32_t protocol, int64_t port) const;
    NSmartPtr<NNetScannerService> serviceWithProtocol(uint32_t protocol) const;
    void removeServiceWithProtocol(uint32_t protocol);
    void removeService(NNetScannerService* service);
    NSmartPtr<NString> firstServiceName() const;

    bool pingReplied() const;
    void setPingReplied(bool replied);
    bool netbiosReplied() const;
    void setNetbiosReplied(bool replied);
    bool isOnline() const;
    void setOnline(bool online);
    bool isResolving() const;
    void setResolving(bool resolving);
    NSmartPtr<NString> netbiosName() const;
    void setNetbiosName(NString* name);
    NSmartPtr<NData> macAddress() const;
    void setMacAddress(NData* address);
    NSmartPtr<NString> netbiosUser() const;
    void setNetbiosUser(NString* user);
    uint32_t pingAttempts() const;
    double lastPingTime() const;
    // One more echo request, sent now (monotonic seconds).
    void countPingAttempt();

    // Without the record's lock: the live array, and the address list set outright.
    NSmartPtr<NMutableArray> services() const { return m_services; }
    void setSingleAddress(NSocketAddress* address);
    void setAddresses(const NArray* addresses);
    // The name when set, else the text of the first address, else null.
    NSmartPtr<NString> hostText() const;

    NSmartPtr<NString> description() const override;

protected:
    ~NNetScannerServer() override = default;

private:
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NString> m_name;
    NSmartPtr<NMutableArray> m_services = NMutableArray::array();
    NSmartPtr<NMutableArray> m_addresses;
    bool m_pingReplied = false;
    uint32_t m_pingAttempts = 0;
    double m_lastPingTime = 0;
    bool m_netbiosReplied = false;
    NSmartPtr<NString> m_netbiosName;
    NSmartPtr<NData> m_macAddress;
    NSmartPtr<NString> m_netbiosUser;
    bool m_online = false;
    bool m_resolving = true;
};
