/*
 * Runs file operations on the local disk on one worker thread, so the code asking for them need
 * not wait. A manager method such as open() or readDir() merely builds a job; start() puts it in
 * the manager's queue, and work() takes jobs from the front and calls run() with the manager's
 * mutex held. Jobs share a table of numbered handles, filled by the opening jobs and emptied by
 * the closing ones. Outcomes are posted through onComplete unless the job has been cancelled.
 * Queued jobs and the worker hold the manager, so stop() has to come before the owner lets go of
 * it.
 */
#include "zvp/files/ZVPFileManagerAsync.h"

#include <algorithm>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "zvp/files/ZVPFTUtils.h"
#include "zvp/files/ZVPFileTree.h"

namespace {
constexpr const char* kTag = "ZVPFileManagerAsync";
// A handle that is not open.
constexpr int32_t kBadHandle = -14;

// The kind is the position in the table plus one: a directory gives 1, a regular file 2, a
// symbolic link 3, a FIFO 7. Reordering the table would change the numbers that reach the
// directory entries. A null or unlisted type gives kUnknown.
uint8_t kindOfType(NString* type)
{
    NString* const types[] = { kNFileManagerFileTypeDirectory, kNFileManagerFileTypeRegular,
        kNFileManagerFileTypeSymbolicLink, kNFileManagerFileTypeSocket, kNFileManagerFileTypeCharacterSpecial,
        kNFileManagerFileTypeBlockSpecial, kNFileManagerFileTypeFIFO };
    for (uint8_t index = 0; type && index < 7; ++index) {
        if (NObjectEquals(type, types[index]))
            return static_cast<uint8_t>(index + 1);
    }
    return ZVPFileDirEntry::kUnknown;
}

// A read or write of an open file, the file-system call without the manager's lock: (result, count).
template <class Job, class Transfer>
void transferAt(Job* job, ZVPFileManagerAsync* manager, uint32_t handle, NRecursiveLock& managerLock, Transfer transfer)
{
    // This strong reference keeps the record, and with it the open file, alive while the mutex is
    // released below. A directory's handle has a record but no file, so it is refused here as a
    // bad handle.
    NSmartPtr<ZVPFileManagerAsyncHandle> record = manager->handle(handle);
    if (!record || !record->m_file) {
        if (!job->isCancelled())
            job->onComplete.post(job, kBadHandle, int64_t(0));
        return;
    }
    // The worker holds the mutex exactly once when it calls run(), so this one unlock really frees
    // it. During a long transfer other threads can then build, start or cancel jobs.
    managerLock.unlock();
    uint64_t count = 0;
    const int32_t result = transfer(record->m_file.get(), &count);
    managerLock.lock();
    // Tested after the mutex is held again. cancel() needs the same mutex, so it cannot slip in
    // between this test and the post: once cancel() has returned, no completion is posted for the
    // job.
    if (!job->isCancelled())
        job->onComplete.post(job, result, static_cast<int64_t>(count));
}

std::string pathOf(NString* path)
{
    return path ? path->stdString() : std::string();
}
} // namespace

// ---- jobs ----

ZVPFileManagerAsyncJob::ZVPFileManagerAsyncJob(ZVPFileManagerAsync* manager, uint64_t id)
    : m_manager(manager)
    , m_id(id)
{
}

// Guarded by the job's own mutex rather than the manager's, so it can also be asked while the
// worker has released the manager's lock.
bool ZVPFileManagerAsyncJob::isCancelled()
{
    NRecursiveLock lock(m_mutex);
    return m_cancelled;
}

void ZVPFileManagerAsyncJob::markCancelled()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
}

void ZVPFileManagerAsyncJob::queue()
{
    m_manager->enqueue(this);
}

ZVPFileManagerAsyncOpen::ZVPFileManagerAsyncOpen(
    ZVPFileManagerAsync* manager, uint64_t id, uint32_t access, uint32_t disposition, NString* path)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_access(access)
    , m_disposition(disposition)
    , m_path(path)
{
}

// Access 1 opens for reading and ignores the disposition. Access 2 writes: disposition 0 demands a
// new file, 1 and 3 open for writing without a test, 2 and 4 need a file that is already there.
// Other pairs, such as access 3, give kNResultInvalidArguments.
void ZVPFileManagerAsyncOpen::run(NRecursiveLock& managerLock)
{
    NFileManager* files = m_manager->fileManager();
    managerLock.unlock();
    NSmartPtr<NFileHandle> file;
    int32_t result;
    if (m_access == 1) {
        result = files->openForReading(m_path.get(), file);
    } else if (m_access == 2 && m_disposition == 0) {
        // Made only when nothing is there, in one step: no test-then-open race.
        result = ZVPFileLocal::openNew(pathOf(m_path.get()), file);
    } else if (m_access == 2 && (m_disposition == 1 || m_disposition == 3)) {
        result = files->openForWriting(m_path.get(), file);
    } else if (m_access == 2 && (m_disposition == 2 || m_disposition == 4)) {
        result = files->fileExistsAtPath(m_path.get(), true, nullptr) ? files->openForWriting(m_path.get(), file)
                                                                      : kNResultFileNoSuchFile;
    } else {
        result = kNResultInvalidArguments;
    }
    int64_t size = 0;
    if (result >= 0 && file) {
        // The size is the offset of the file's end. The file is then set back to the start, and a
        // failure of either seek fails the whole open.
        size = file->seekToEndOfFile();
        result = size < 0 ? kNResultFail : file->seekToFileOffset(0);
    } else if (result >= 0) {
        // Success without a file object counts as a failure, so past this point a good result
        // means that there is a file.
        result = kNResultFail;
    }
    managerLock.lock();
    if (isCancelled())
        return;
    if (result < 0) {
        if (file)
            (void)file->closeFile();
        onComplete.post(this, result, 0u, int64_t(0));
        return;
    }
    // The handle is registered only after the cancel test and under the same lock, so a cancelled
    // open leaves no entry in the table that nobody knows the number of.
    const uint32_t handle = m_manager->addHandle(file.get(), nullptr, nullptr);
    onComplete.post(this, kNResultOK, handle, size);
}

ZVPFileManagerAsyncRead::ZVPFileManagerAsyncRead(
    ZVPFileManagerAsync* manager, uint64_t id, uint64_t offset, void* buffer, uint32_t length, uint32_t handle)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_offset(offset)
    , m_buffer(buffer)
    , m_length(length)
    , m_handle(handle)
{
}

// The job holds only the caller's pointer. The buffer has to stay valid until the transfer ends,
// and cancelling does not interrupt a transfer that is already running.
void ZVPFileManagerAsyncRead::run(NRecursiveLock& managerLock)
{
    // At the offset asked for: the window's reads are sequential, but nothing else need be.
    transferAt(this, m_manager.get(), m_handle, managerLock, [&](NFileHandle* file, uint64_t* count) {
        return ZVPFileLocal::readAt(file, m_offset, m_buffer, m_length, count);
    });
}

ZVPFileManagerAsyncWrite::ZVPFileManagerAsyncWrite(
    ZVPFileManagerAsync* manager, uint64_t id, uint64_t offset, const void* data, uint64_t length, uint32_t handle)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_offset(offset)
    , m_data(data)
    , m_length(length)
    , m_handle(handle)
{
}

// Like the read, this uses the caller's memory directly: the data must stay in place and unchanged
// until the transfer is over.
void ZVPFileManagerAsyncWrite::run(NRecursiveLock& managerLock)
{
    transferAt(this, m_manager.get(), m_handle, managerLock, [&](NFileHandle* file, uint64_t* count) {
        return ZVPFileLocal::writeAt(file, m_offset, m_data, m_length, count);
    });
}

ZVPFileManagerAsyncOp::ZVPFileManagerAsyncOp(ZVPFileManagerAsync* manager, uint64_t id, Kind kind, NString* path,
    bool createIntermediates, NString* secondPath, uint32_t handle)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_kind(kind)
    , m_path(path)
    , m_createIntermediates(createIntermediates)
    , m_secondPath(secondPath)
    , m_handle(handle)
{
}

// One class serves five operations, chosen by m_kind. Creating, deleting and moving post the first
// path along with the result, on failure too; closing posts a null object.
void ZVPFileManagerAsyncOp::run(NRecursiveLock& managerLock)
{
    NFileManager* files = m_manager->fileManager();
    int32_t result = kNResultOK;
    NObject* object = nullptr;
    switch (m_kind) {
    case kCloseFile:
    case kCloseDirectory: {
        NSmartPtr<ZVPFileManagerAsyncHandle> record = m_manager->handle(m_handle);
        // A handle must be closed by the call that fits it: close() for a record with a file,
        // closeDir() for one without. The wrong call gives kBadHandle and leaves the handle open.
        const bool matches = record && (m_kind == kCloseFile ? record->m_file != nullptr : record->m_file == nullptr);
        if (!matches) {
            result = kBadHandle;
            break;
        }
        if (record->m_file)
            result = record->m_file->closeFile();
        // The entry goes even when closeFile() reported an error, so the number is not valid for a
        // second attempt.
        m_manager->removeHandle(m_handle);
        break;
    }
    case kCreateDirectory:
        result = files->createDirectoryAtPath(m_path.get(), m_createIntermediates, nullptr);
        object = m_path.get();
        break;
    case kDelete:
        // Deleting may take long, so the mutex is released meanwhile. m_path belongs to the job,
        // which the worker keeps alive during run().
        managerLock.unlock();
        result = files->removeItemAtPath(m_path.get());
        managerLock.lock();
        object = m_path.get();
        break;
    case kMove:
        result = files->moveItemAtPath(m_path.get(), m_secondPath.get());
        object = m_path.get();
        break;
    }
    if (!isCancelled())
        onComplete.post(this, result, object);
}

ZVPFileManagerAsyncOpenDir::ZVPFileManagerAsyncOpenDir(ZVPFileManagerAsync* manager, uint64_t id, NString* path)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_path(path)
{
}

void ZVPFileManagerAsyncOpenDir::run(NRecursiveLock& managerLock)
{
    NFileManager* files = m_manager->fileManager();
    managerLock.unlock();
    NSmartPtr<NDirectoryEnumerator> enumerator;
    int32_t result = files->enumeratorAtPath(m_path.get(), enumerator);
    // An enumerator is required for success: a handle with neither file nor enumerator could not
    // be read.
    if (result >= 0 && !enumerator)
        result = kNResultFail;
    managerLock.lock();
    if (isCancelled())
        return;
    if (result < 0) {
        onComplete.post(this, result, 0u);
        return;
    }
    onComplete.post(this, kNResultOK, m_manager->addHandle(nullptr, enumerator.get(), m_path.get()));
}

ZVPFileManagerAsyncReadDir::ZVPFileManagerAsyncReadDir(
    ZVPFileManagerAsync* manager, uint64_t id, uint32_t handle, uint64_t maximum)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_handle(handle)
    , m_maximum(maximum)
{
}

// Reads one batch and leaves the enumerator where it stopped, so the next job on the handle goes
// on from there. With four names and a maximum of 2, two jobs return two entries each and the
// third posts kNResultEOF with an empty list. The manager's lock is kept throughout.
void ZVPFileManagerAsyncReadDir::run(NRecursiveLock&)
{
    NSmartPtr<ZVPFileManagerAsyncHandle> record = m_manager->handle(m_handle);
    if (!record || !record->m_enumerator) {
        if (!isCancelled())
            onComplete.post(this, kBadHandle, nullptr);
        return;
    }
    auto list = nMake<NMutableArray>();
    NDirectoryEnumerator* enumerator = record->m_enumerator.get();
    NSmartPtr<NObject> next = m_maximum > 0 ? enumerator->nextObject() : nullptr;
    // A maximum of 0 also ends here: it reports the end without moving the enumerator.
    if (!next) {
        if (!isCancelled())
            onComplete.post(this, kNResultEOF, list.get());
        return;
    }
    const std::string folder = pathOf(record->m_path.get());
    for (;;) {
        auto* name = queryInterfaceAs<NString>(next.get());
        if (name) {
            // The type, size and attributes asked of the enumerator belong to the name it returned
            // last, so they must be read before the next nextObject().
            NSmartPtr<NString> type = enumerator->fileType();
            NSmartPtr<NDictionary> attributes = enumerator->fileAttributes();
            NSmartPtr<NNumber> hidden = attributes ? attributes->numberForKey(kNFileManagerHidden) : nullptr;
            bool linkTargetValid = false;
            uint8_t linkTargetKind = 0;
            if (NObjectEquals(type.get(), kNFileManagerFileTypeSymbolicLink)) {
                // What the link itself leads to, wherever its text points.
                NSmartPtr<NString> targetType;
                if (ZVPFileLocal::linkTargetType(folder + "/" + name->stdString(), &targetType)) {
                    linkTargetValid = true;
                    linkTargetKind = kindOfType(targetType.get());
                }
            }
            // The date pointers come from temporary smart pointers, which live until this whole
            // statement ends; that is long enough for the entry to take its own references.
            list->addObject(nMake<ZVPFileDirEntry>(kindOfType(type.get()), enumerator->fileSize(), name,
                hidden && hidden->int64Value() != 0, linkTargetValid, linkTargetKind,
                attributes ? attributes->dateForKey(kNFileManagerFileCreationDate).get() : nullptr,
                attributes ? attributes->dateForKey(kNFileManagerFileModificationDate).get() : nullptr)
                                .get());
        }
        // The limit is tested before advancing. Fetching first would take a name from the
        // enumerator that neither this batch nor the next one would contain.
        if (list->count() >= m_maximum)
            break;
        next = enumerator->nextObject();
        if (!next)
            break;
    }
    if (!isCancelled())
        onComplete.post(this, kNResultOK, list.get());
}

ZVPFileManagerAsyncPathStats::ZVPFileManagerAsyncPathStats(ZVPFileManagerAsync* manager, uint64_t id, NString* path)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_path(path)
{
}

// The walk runs without the manager's lock and is given this job, through which it calls report()
// with interim figures.
void ZVPFileManagerAsyncPathStats::run(NRecursiveLock& managerLock)
{
    managerLock.unlock();
    ZVPFTUtilsStats stats;
    NSmartPtr<NString> last;
    const int32_t result = ZVPFTUtils::pathStats(m_path.get(), &stats, &last, this);
    managerLock.lock();
    if (!isCancelled())
        onComplete.post(this, result, stats, last.get());
}

// Holds the job's mutex while testing m_cancelled and posting, so markCancelled() cannot fall
// between the two.
void ZVPFileManagerAsyncPathStats::report(ZVPFTUtilsStats stats)
{
    NRecursiveLock lock(m_mutex);
    m_latest = stats;
    const uint64_t now = m_manager->now();
    // Zero means that nothing has gone out yet, so the first report always passes. After one at
    // 5000000, a report at 6000000 is dropped and one at 7000000 goes out.
    if (m_lastProgress != 0 && now - m_lastProgress < kProgressInterval)
        return;
    // A clock reading of 0 is stored as 1, or it would look like "nothing sent yet" and let the
    // next report through at once.
    m_lastProgress = now == 0 ? 1 : now;
    if (!m_cancelled)
        onProgress.post(this, stats);
}

ZVPFileManagerAsyncGetIcon::ZVPFileManagerAsyncGetIcon(ZVPFileManagerAsync* manager, uint64_t id, NString* path)
    : ZVPFileManagerAsyncJob(manager, id)
    , m_path(path)
{
}

void ZVPFileManagerAsyncGetIcon::run(NRecursiveLock& managerLock)
{
    NSmartPtr<NFileIconExtractor> extractor = m_manager->iconExtractor();
    // Must be released: the extraction may wait for the main thread, and the main thread may
    // itself be waiting for this mutex in a call such as cancel().
    managerLock.unlock();
    bool known = false;
    uint32_t id = 0;
    NSmartPtr<NData> image = extractor ? extractor->iconDataForFileWithId(m_path.get(), &known, &id) : nullptr;
    managerLock.lock();
    // The icon's id is passed on only together with an image. Without one the result is
    // kNResultFail and the id is -1.
    if (!isCancelled())
        onComplete.post(
            this, image ? kNResultOK : kNResultFail, image ? int64_t(id) : int64_t(-1), image.get(), m_path.get());
}

// ---- the manager ----

ZVPFileManagerAsync::ZVPFileManagerAsync(NFileManager* fileManager)
    : m_fileManager(fileManager)
{
}

ZVPFileManagerAsync::~ZVPFileManagerAsync() = default;

// Like the other methods that return a job, this takes the next job number under the lock and
// touches no file. Nothing happens until the job's start().
NSmartPtr<MZVPFileJobOpen> ZVPFileManagerAsync::open(NString* path, uint32_t access, uint32_t disposition)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOpen>(this, m_nextJobId++, access, disposition, path);
}

NSmartPtr<MZVPFileJobRead> ZVPFileManagerAsync::read(uint32_t handle, uint64_t offset, void* buffer, uint32_t length)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncRead>(this, m_nextJobId++, offset, buffer, length, handle);
}

NSmartPtr<MZVPFileJobWrite> ZVPFileManagerAsync::write(
    uint32_t handle, uint64_t offset, const void* data, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncWrite>(this, m_nextJobId++, offset, data, length, handle);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileManagerAsync::close(uint32_t handle)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOp>(
        this, m_nextJobId++, ZVPFileManagerAsyncOp::kCloseFile, nullptr, false, nullptr, handle);
}

NSmartPtr<MZVPFileJobOpenDir> ZVPFileManagerAsync::openDir(NString* path)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOpenDir>(this, m_nextJobId++, path);
}

NSmartPtr<MZVPFileJobReadDir> ZVPFileManagerAsync::readDir(uint32_t handle, uint32_t maximum)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncReadDir>(this, m_nextJobId++, handle, maximum);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileManagerAsync::closeDir(uint32_t handle)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOp>(
        this, m_nextJobId++, ZVPFileManagerAsyncOp::kCloseDirectory, nullptr, false, nullptr, handle);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileManagerAsync::createDir(NString* path, bool createIntermediates)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOp>(
        this, m_nextJobId++, ZVPFileManagerAsyncOp::kCreateDirectory, path, createIntermediates, nullptr, 0);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileManagerAsync::deleteItem(NString* path)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOp>(this, m_nextJobId++, ZVPFileManagerAsyncOp::kDelete, path, false, nullptr, 0);
}

NSmartPtr<MZVPFileJobWithResult> ZVPFileManagerAsync::moveItem(NString* source, NString* destination)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncOp>(
        this, m_nextJobId++, ZVPFileManagerAsyncOp::kMove, source, false, destination, 0);
}

NSmartPtr<MZVPFileJobPathStats> ZVPFileManagerAsync::pathStats(NString* path)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncPathStats>(this, m_nextJobId++, path);
}

NSmartPtr<MZVPFileJobGetIcon> ZVPFileManagerAsync::getIcon(NString* path)
{
    NRecursiveLock lock(m_mutex);
    return nMake<ZVPFileManagerAsyncGetIcon>(this, m_nextJobId++, path);
}

// A waiting job is taken out of the queue and never runs. A running one is no longer in the queue;
// it finishes its work, but the mark keeps it from posting its completion.
void ZVPFileManagerAsync::cancel(MZVPFileJob* job)
{
    NRecursiveLock lock(m_mutex);
    auto* own = job ? queryInterfaceAs<ZVPFileManagerAsyncJob>(job) : nullptr;
    if (own == nullptr) {
        NLog(kTag, this, kNLogDebug, "Job %p not found to cancel", job);
        return;
    }
    own->markCancelled();
    auto found = std::find_if(m_queue.begin(), m_queue.end(), [&](const auto& entry) { return entry.get() == own; });
    if (found != m_queue.end())
        m_queue.erase(found);
}

// The worker thread is created with the first job. It needs the mutex held here, so it cannot look
// at the queue before this method has finished.
void ZVPFileManagerAsync::enqueue(ZVPFileManagerAsyncJob* job)
{
    NRecursiveLock lock(m_mutex);
    if (m_stopped) {
        // Nothing runs after a stop; keeping the job would only tie it and the manager together.
        NLog(kTag, this, kNLogDebug, "job %llu started after stop", static_cast<unsigned long long>(job->id()));
        return;
    }
    m_queue.emplace_back(job);
    if (!m_worker) {
        // The worker holds the manager until it ends, which stop brings about.
        NSmartPtr<ZVPFileManagerAsync> self(this);
        m_worker = NThread::threadWithSelector(NSelector::withFunction([self] { self->work(); }).get(), kTag, false);
        m_worker->start();
    }
    m_condition.notify_all();
}

void ZVPFileManagerAsync::work()
{
    NRecursiveLock lock(m_mutex);
    for (;;) {
        // A stop is honoured once the queue is empty: what was started before it still runs.
        while (!m_queue.empty()) {
            // The local reference keeps the job alive once it has left the queue; the caller may
            // have dropped its own by then.
            NSmartPtr<ZVPFileManagerAsyncJob> job = m_queue.front();
            m_queue.pop_front();
            job->run(lock);
        }
        if (NThread::isCurrentThreadCancelled())
            return;
        // Waiting gives up the mutex. The queue and the cancel flag were both tested under it, and
        // enqueue() and stop() change them under it, so no wake-up is lost. A wake-up without
        // cause just goes round the loop again.
        m_condition.wait(lock);
    }
}

void ZVPFileManagerAsync::stop()
{
    NSmartPtr<NThread> worker;
    {
        // The lock covers only this block: the worker needs the mutex to finish its jobs, so
        // joining it with the mutex held would never end.
        NRecursiveLock lock(m_mutex);
        m_stopped = true;
        worker = m_worker;
        if (worker)
            worker->cancel();
        m_condition.notify_all();
    }
    if (worker) {
        // A job may be waiting for the main thread (file icons are drawn there): stopped from the main thread,
        // the run loop is served until the worker has ended, or both would wait for each other.
        if (NMainThreadDispatcher::isMainThread()) {
            NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
            while (loop && !NThread::isFinished(worker.get()))
                loop->runForInterval(0.005);
        }
        worker->join();
    }
    NRecursiveLock lock(m_mutex);
    // Lets go of the thread, whose function holds the manager. A second stop() finds no worker and
    // has nothing to wait for.
    m_worker = nullptr;
    m_queue.clear();
}

uint64_t ZVPFileManagerAsync::queuedCount()
{
    NRecursiveLock lock(m_mutex);
    return m_queue.size();
}

uint64_t ZVPFileManagerAsync::handleCount()
{
    NRecursiveLock lock(m_mutex);
    return m_handles.size();
}

// Null brings back the uptime. Set it before any path statistics run, as now() reads the pointer
// without the mutex.
void ZVPFileManagerAsync::setClock(uint64_t (*clock)())
{
    NRecursiveLock lock(m_mutex);
    m_clock = clock;
}

// Taking the manager's mutex here could deadlock: report() calls this holding the job's mutex,
// while cancel() takes the manager's mutex first and the job's second.
uint64_t ZVPFileManagerAsync::now()
{
    // Read without the manager's lock: the walk reports while the worker has released it.
    return m_clock ? m_clock() : NUptimeMicroseconds();
}

// Searches the table in order and returns a strong reference, or null for an unknown or closed
// handle.
NSmartPtr<ZVPFileManagerAsyncHandle> ZVPFileManagerAsync::handle(uint32_t id)
{
    NRecursiveLock lock(m_mutex);
    for (const auto& record : m_handles) {
        if (record->m_id == id)
            return record;
    }
    return nullptr;
}

// Callers pass either a file or an enumerator with its path, and which one is null tells the two
// sorts of handle apart. Numbers start at 1; failed opens post 0.
uint32_t ZVPFileManagerAsync::addHandle(NFileHandle* file, NDirectoryEnumerator* enumerator, NString* path)
{
    NRecursiveLock lock(m_mutex);
    const uint32_t id = m_nextHandleId++;
    m_handles.push_back(nMake<ZVPFileManagerAsyncHandle>(id, file, enumerator, path));
    return id;
}

void ZVPFileManagerAsync::removeHandle(uint32_t id)
{
    NRecursiveLock lock(m_mutex);
    auto found
        = std::find_if(m_handles.begin(), m_handles.end(), [&](const auto& record) { return record->m_id == id; });
    if (found != m_handles.end())
        m_handles.erase(found);
}

// Created on first use and then shared by the later icon jobs. If creation fails, null is returned
// and the next call tries again.
NSmartPtr<NFileIconExtractor> ZVPFileManagerAsync::iconExtractor()
{
    NRecursiveLock lock(m_mutex);
    if (!m_iconExtractor) {
        m_iconExtractor = NFileIconExtractor::create();
        if (m_iconExtractor)
            m_iconExtractor->setIconSize(32, 32);
    }
    return m_iconExtractor;
}
