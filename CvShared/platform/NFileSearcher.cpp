#include "CvShared/platform/NFileSearcher.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"

namespace {

constexpr double kShortestInterval = 0.5;

bool extensionMatches(const NArray* filters, const NString* path)
{
    NSmartPtr<NString> extension = path->pathExtension();
    return extension && filters->containsObject(extension);
}

} // namespace

NFileSearcher::NFileSearcher()
    : m_filters(NMutableArray::array())
    , m_results(NMutableArray::array())
{
    NLog("FileSearcher", this, kNLogDebug, "ctor.");
}

NFileSearcher::~NFileSearcher()
{
    NLog("FileSearcher", this, kNLogDebug, "dtor.");
    // The thread goes first: the event lists are not locked, and it fires them.
    NRecursiveLock lock(m_mutex);
    stopThread(lock);
    searchStarted.removeAll();
    searchFinished.removeAll();
    filesFound.removeAll();
}

void NFileSearcher::setPaths(NArray* paths)
{
    NRecursiveLock lock(m_mutex);
    m_paths = paths;
}

NSmartPtr<NArray> NFileSearcher::paths() const
{
    NRecursiveLock lock(m_mutex);
    return m_paths;
}

void NFileSearcher::setFilters(const NArray* filters)
{
    NRecursiveLock lock(m_mutex);
    m_filters = filters != nullptr ? NMutableArray::arrayWithArray(filters) : NMutableArray::array();
}

void NFileSearcher::addFilter(NString* filter)
{
    NRecursiveLock lock(m_mutex);
    if (filter != nullptr)
        m_filters->addObject(filter);
}

NSmartPtr<NMutableArray> NFileSearcher::filters() const
{
    NRecursiveLock lock(m_mutex);
    return m_filters;
}

void NFileSearcher::setRecursive(bool recursive)
{
    NRecursiveLock lock(m_mutex);
    m_recursive = recursive;
}

bool NFileSearcher::isRecursive() const
{
    NRecursiveLock lock(m_mutex);
    return m_recursive;
}

void NFileSearcher::setBatchSize(uint64_t batchSize)
{
    NRecursiveLock lock(m_mutex);
    m_batchSize = batchSize;
}

uint64_t NFileSearcher::batchSize() const
{
    NRecursiveLock lock(m_mutex);
    return m_batchSize;
}

void NFileSearcher::setInterval(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_interval = seconds < kShortestInterval ? kShortestInterval : seconds;
}

double NFileSearcher::interval() const
{
    NRecursiveLock lock(m_mutex);
    return m_interval;
}

void NFileSearcher::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_running)
        return;
    NLog("FileSearcher", this, kNLogDebug, "start.");
    stopThread(lock);
    m_running = true;
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { search(); }), "NFileSearcherThread", false);
    m_thread->start();
}

void NFileSearcher::stop()
{
    NLog("FileSearcher", this, kNLogDebug, "stop.");
    NRecursiveLock lock(m_mutex);
    stopThread(lock);
    m_running = false;
}

bool NFileSearcher::isSearching() const
{
    NRecursiveLock lock(m_mutex);
    return m_thread && !NThread::isCancelled(m_thread) && !NThread::isFinished(m_thread);
}

// The search thread takes the lock for its results, so the lock is let go while waiting for it.
void NFileSearcher::stopThread(NRecursiveLock& lock)
{
    if (!m_thread)
        return;
    NLog("FileSearcher", this, kNLogDebug, "stopping search thread.");
    NSmartPtr<NThread> thread = m_thread;
    thread->cancel();
    lock.unlock();
    thread->join();
    lock.lock();
    if (m_thread == thread)
        m_thread = nullptr;
    NLog("FileSearcher", this, kNLogDebug, "search thread stopped.");
}

void NFileSearcher::deliver()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NArray> batch = NArray::arrayWithArray(m_results);
    filesFound.invokeAll(this, batch);
    m_results->removeAllObjects();
}

void NFileSearcher::addResult(NString* path, uint64_t batchSize, double& lastDelivery)
{
    NRecursiveLock lock(m_mutex);
    m_results->addObject(path);
    if (batchSize != 0 && m_results->count() == batchSize) {
        deliver();
        lastDelivery = NMonotonicSeconds();
    }
}

void NFileSearcher::searchFolder(
    NString* start, NArray* filters, bool recursive, uint64_t batchSize, double interval, double& lastDelivery)
{
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    NSmartPtr<NMutableArray> stack = NMutableArray::arrayWithSingleObject(start);
    while (!NThread::isCurrentThreadCancelled() && stack->count() > 0) {
        NSmartPtr<NString> folder = stack->lastString();
        stack->removeLastObject();
        if (!folder)
            continue;
        NSmartPtr<NError> error;
        NSmartPtr<NMutableArray> names = files->contentsOfDirectoryAtPath(folder, &error);
        if (!names) {
            NLog("FileSearcher", this, kNLogDebug, "error [%d], skipping dir [%N].", error ? error->code() : 0,
                folder.get());
            continue;
        }
        for (uint64_t i = 0; i < names->count(); ++i) {
            NSmartPtr<NString> name = names->objectAtIndex(i).as<NString>();
            if (!name)
                continue;
            NSmartPtr<NString> full = folder->stringByAppendingPathComponent(name);
            bool isFolder = false;
            // Not following links: a link to a folder is examined as an entry, never entered.
            const bool exists = files->fileExistsAtPath(full, false, &isFolder);
            if (recursive && exists && isFolder) {
                NSmartPtr<NString> extension = full->pathExtension();
                const bool isBundle = extension && extension->lowercaseString()->isEqual(NSTR("app"));
                if (!isBundle)
                    stack->addObject(full);
            }
            if (extensionMatches(filters, full))
                addResult(full, batchSize, lastDelivery);
        }
        if (NMonotonicSeconds() > lastDelivery + interval) {
            NRecursiveLock lock(m_mutex);
            if (m_results->count() > 0)
                deliver();
            lastDelivery = NMonotonicSeconds();
        }
    }
}

void NFileSearcher::search()
{
    double lastDelivery = NMonotonicSeconds();
    NSmartPtr<NArray> paths;
    NSmartPtr<NArray> filters;
    double interval = 0;
    uint64_t batchSize = 0;
    bool recursive = false;
    {
        NRecursiveLock lock(m_mutex);
        paths = m_paths;
        filters = NArray::arrayWithArray(m_filters);
        interval = m_interval;
        batchSize = m_batchSize;
        recursive = m_recursive;
    }
    NLog("FileSearcher", this, kNLogDebug, "paths [%N].", paths.get());
    NLog("FileSearcher", this, kNLogDebug, "filters [%N].", filters.get());
    searchStarted.invokeAll(this);
    if (!paths || paths->count() == 0)
        NLog("FileSearcher", this, kNLogDebug, "no paths to search.");
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    for (uint64_t i = 0; paths && i < paths->count() && !NThread::isCurrentThreadCancelled(); ++i) {
        NSmartPtr<NString> path = paths->objectAtIndex(i).as<NString>();
        if (!path)
            continue;
        NLog("FileSearcher", this, kNLogDebug, "processing path [%N].", path.get());
        bool isFolder = false;
        if (!files->fileExistsAtPath(path, &isFolder)) {
            NLog("FileSearcher", this, kNLogDebug, "path does not exists.");
            continue;
        }
        if (!isFolder) {
            NLog("FileSearcher", this, kNLogDebug, "search path is not a dir.");
            if (extensionMatches(filters, path))
                addResult(path, batchSize, lastDelivery);
            continue;
        }
        searchFolder(path, filters, recursive, batchSize, interval, lastDelivery);
    }
    {
        NRecursiveLock lock(m_mutex);
        if (m_results->count() > 0)
            deliver();
        m_running = false;
    }
    searchFinished.invokeAll(this);
}
