// Several scanners run as one: their host lists are merged into one list, hosts matched by a
// common address or, failing that, by name; Bonjour names and services win.
#pragma once

#include "CvShared/threads/NSync.h"
#include "serverlist/netscan/NNetScanner.h"

class NNetScannerUnion final : public NNetScanner {
    N_CLASS_NAME(NNetScannerUnion)
public:
    N_QUERY_INTERFACE(NNetScanner)

    explicit NNetScannerUnion(const NArray* scanners);

    bool isAvailable() override;
    void start() override;
    bool isScanning() override;
    void stop() override;
    void restart() override;

    // The merged list.
    NSmartPtr<NArray> servers() const
    {
        NRecursiveLock lock(m_mutex);
        return m_servers;
    }
    // Merges host lists, one per scanner (null or a non-array entry is skipped), as the union does.
    static NSmartPtr<NMutableArray> merge(const NArray* results, const std::vector<bool>& fromBonjour);

protected:
    ~NNetScannerUnion() override;

private:
    void scannerStarted(NNetScanner* scanner);
    void scannerFinished(NNetScanner* scanner);
    void scannerUpdated(NNetScanner* scanner, NArray* hosts);
    void rebuild();
    // Starts or restarts every member as one pass: a member that starts and finishes at once (nothing to scan)
    // must not make the union report finished while later members are still to start.
    template <class Each> void startPass(Each each);

    NSmartPtr<NArray> m_scanners;
    // The members report from their own threads (one subnet scanner per interface, each with its engines):
    // the results, the merged list and the count of running members change under this lock, and the listeners
    // hear of them in order under it. Never held while a member starts or stops, whose threads report.
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NMutableArray> m_results;
    NSmartPtr<NMutableArray> m_servers = NMutableArray::array();
    int64_t m_running = 0;
    // Started reported and finished not yet; the pass that starts the members is under way.
    bool m_active = false;
    bool m_starting = false;
};
