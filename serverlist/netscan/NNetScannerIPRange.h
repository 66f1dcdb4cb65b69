// The base of the address-range scanners (ICMP echo, TCP ports, NetBIOS): a shared list of host
// records to work on, one worker thread, and two events: a host answered, the work is done.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/NSync.h"
#include "serverlist/netscan/NNetScanner.h"

class NNetScannerIPRange : public NObject {
    N_CLASS_NAME(NNetScannerIPRange)
public:
    N_QUERY_INTERFACE(NObject)

    NSelectorList<NNetScannerIPRange*, NNetScannerServer*> onServerFound;
    NSelectorList<NNetScannerIPRange*> onFinished;

    // Called before start; the hosts are shared with the caller.
    virtual void setServers(NArray* servers) { m_servers = servers; }
    virtual bool isAvailable() { return true; }
    virtual void start() = 0;
    virtual void stop() = 0;

    // The first host whose first address equals the address; hosts without one are skipped.
    NSmartPtr<NNetScannerServer> findServerByAddress(const NSocketAddress* address) const;

protected:
    ~NNetScannerIPRange() override = default;

    NRecursiveMutex m_mutex;
    NSmartPtr<NArray> m_servers = NArray::emptyArray();
};

// The ICMP echo scanner: marks the hosts that answer ping.
class NNetScannerICMP : public NNetScannerIPRange {
    N_CLASS_NAME(NNetScannerICMP)
public:
    N_QUERY_INTERFACE(NNetScannerIPRange)

    // The first implementation registered under "NNetScannerICMP"; null when none.
    static NSmartPtr<NNetScannerICMP> create() { return NClassFactory::create<NNetScannerICMP>(); }

protected:
    ~NNetScannerICMP() override = default;
};
