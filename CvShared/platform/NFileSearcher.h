// Searches folders on a thread of its own ("NFileSearcherThread") for files whose extension is in a filter list
// and reports the matches in batches. Symbolic links to folders are never entered, so a link loop cannot trap it.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/NSync.h"

class NArray;
class NMutableArray;
class NString;
class NThread;

class NFileSearcher final : public NObject {
    N_CLASS_NAME(NFileSearcher)
public:
    N_QUERY_INTERFACE(NObject)

    NFileSearcher();
    ~NFileSearcher() override;

    void setPaths(NArray* paths);
    NSmartPtr<NArray> paths() const;
    // Extensions without the dot, compared exactly.
    void setFilters(const NArray* filters);
    void addFilter(NString* filter);
    NSmartPtr<NMutableArray> filters() const;
    void setRecursive(bool recursive);
    bool isRecursive() const;
    // Deliver as soon as this many matches are collected; 0 = no size limit.
    void setBatchSize(uint64_t batchSize);
    uint64_t batchSize() const;
    // The longest time between deliveries; never below 0.5 seconds.
    void setInterval(double seconds);
    double interval() const;

    void start();
    void stop();
    bool isSearching() const;

    // Fired on the search thread; filesFound runs with the searcher's lock held.
    NSelectorList<NFileSearcher*> searchStarted;
    NSelectorList<NFileSearcher*> searchFinished;
    NSelectorList<NFileSearcher*, NArray*> filesFound;

private:
    void stopThread(NRecursiveLock& lock);
    void search();
    void searchFolder(
        NString* folder, NArray* filters, bool recursive, uint64_t batchSize, double interval, double& lastDelivery);
    void addResult(NString* path, uint64_t batchSize, double& lastDelivery);
    void deliver();

    mutable NRecursiveMutex m_mutex;
    bool m_running = false;
    bool m_recursive = false;
    uint64_t m_batchSize = 0;
    NSmartPtr<NArray> m_paths;
    NSmartPtr<NMutableArray> m_filters;
    NSmartPtr<NMutableArray> m_results;
    double m_interval = 1.0;
    NSmartPtr<NThread> m_thread;
};
