// The local side of the file-transfer window: the asynchronous file contract over the local file
// system, so that the local pane is driven exactly like the remote one. One worker thread runs the
// started jobs one at a time in the order they were started; outcomes reach the main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>

#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NFileIconExtractor.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "zvp/files/ZVPFileAsync.h"

class ZVPFileManagerAsync;

// One open file or directory of the manager.
class ZVPFileManagerAsyncHandle final : public NObject {
    N_CLASS_NAME(ZVPFileManagerAsyncHandle)
public:
    N_QUERY_INTERFACE(NObject)
    ZVPFileManagerAsyncHandle(uint32_t id, NFileHandle* file, NDirectoryEnumerator* enumerator, NString* path)
        : m_id(id)
        , m_file(file)
        , m_enumerator(enumerator)
        , m_path(path)
    {
    }
    const uint32_t m_id;
    const NSmartPtr<NFileHandle> m_file;
    const NSmartPtr<NDirectoryEnumerator> m_enumerator;
    const NSmartPtr<NString> m_path;
};

class ZVPFileManagerAsyncJob : public NObject, public MZVPFileCancellator {
    N_CLASS_NAME(ZVPFileManagerAsyncJob)
public:
    N_QUERY_INTERFACE(NObject, MZVPFileCancellator)
    ZVPFileManagerAsyncJob(ZVPFileManagerAsync* manager, uint64_t id);

    bool isCancelled() override;
    void markCancelled();
    uint64_t id() const { return m_id; }
    // Runs on the worker with the manager's lock held; the blocking calls release it.
    virtual void run(NRecursiveLock& managerLock) = 0;

protected:
    void queue();

    NRecursiveMutex m_mutex;
    const NSmartPtr<ZVPFileManagerAsync> m_manager;
    const uint64_t m_id;
    bool m_cancelled = false;
};

#define ZVP_FILE_MANAGER_JOB(Name, Interface)                                                                          \
    class Name final : public ZVPFileManagerAsyncJob, public Interface {                                               \
        N_CLASS_NAME(Name)                                                                                             \
    public:                                                                                                            \
        N_QUERY_INTERFACE(ZVPFileManagerAsyncJob, Interface, MZVPFileJob)                                              \
        void start() override { queue(); }                                                                             \
        void run(NRecursiveLock& managerLock) override;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncOpen, MZVPFileJobOpen)
ZVPFileManagerAsyncOpen(
    ZVPFileManagerAsync* manager, uint64_t id, uint32_t access, uint32_t disposition, NString* path);
const uint32_t m_access;
const uint32_t m_disposition;
const NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncRead, MZVPFileJobRead)
ZVPFileManagerAsyncRead(
    ZVPFileManagerAsync* manager, uint64_t id, uint64_t offset, void* buffer, uint32_t length, uint32_t handle);
const uint64_t m_offset;
void* const m_buffer;
const uint32_t m_length;
const uint32_t m_handle;
}
;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncWrite, MZVPFileJobWrite)
ZVPFileManagerAsyncWrite(
    ZVPFileManagerAsync* manager, uint64_t id, uint64_t offset, const void* data, uint64_t length, uint32_t handle);
const uint64_t m_offset;
const void* const m_data;
const uint64_t m_length;
const uint32_t m_handle;
}
;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncOp, MZVPFileJobWithResult)
enum Kind : uint32_t { kCloseFile = 0, kCloseDirectory = 1, kCreateDirectory = 2, kDelete = 3, kMove = 4 };
ZVPFileManagerAsyncOp(ZVPFileManagerAsync* manager, uint64_t id, Kind kind, NString* path, bool createIntermediates,
    NString* secondPath, uint32_t handle);
const Kind m_kind;
const NSmartPtr<NString> m_path;
const bool m_createIntermediates;
const NSmartPtr<NString> m_secondPath;
const uint32_t m_handle;
}
;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncOpenDir, MZVPFileJobOpenDir)
ZVPFileManagerAsyncOpenDir(ZVPFileManagerAsync* manager, uint64_t id, NString* path);
const NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncReadDir, MZVPFileJobReadDir)
ZVPFileManagerAsyncReadDir(ZVPFileManagerAsync* manager, uint64_t id, uint32_t handle, uint64_t maximum);
const uint32_t m_handle;
const uint64_t m_maximum;
}
;

class ZVPFileManagerAsyncPathStats final : public ZVPFileManagerAsyncJob,
                                           public MZVPFileJobPathStats,
                                           public MZVPFTUtilsStatsProgress {
    N_CLASS_NAME(ZVPFileManagerAsyncPathStats)
public:
    N_QUERY_INTERFACE(ZVPFileManagerAsyncJob, MZVPFileJobPathStats, MZVPFTUtilsStatsProgress, MZVPFileJob)
    // Progress goes out at most once in this many microseconds.
    static constexpr uint64_t kProgressInterval = 2000000;
    ZVPFileManagerAsyncPathStats(ZVPFileManagerAsync* manager, uint64_t id, NString* path);
    void start() override { queue(); }
    void run(NRecursiveLock& managerLock) override;
    void report(ZVPFTUtilsStats stats) override;

private:
    ZVPFTUtilsStats m_latest;
    uint64_t m_lastProgress = 0;
    const NSmartPtr<NString> m_path;
};

ZVP_FILE_MANAGER_JOB(ZVPFileManagerAsyncGetIcon, MZVPFileJobGetIcon)
ZVPFileManagerAsyncGetIcon(ZVPFileManagerAsync* manager, uint64_t id, NString* path);
const NSmartPtr<NString> m_path;
}
;

#undef ZVP_FILE_MANAGER_JOB

class ZVPFileManagerAsync final : public NObject, public MZVPFileAsync {
    N_CLASS_NAME(ZVPFileManagerAsync)
public:
    N_QUERY_INTERFACE(NObject, MZVPFileAsync)
    explicit ZVPFileManagerAsync(NFileManager* fileManager);
    ~ZVPFileManagerAsync() override;

    NSmartPtr<MZVPFileJobOpen> open(NString* path, uint32_t access, uint32_t disposition) override;
    NSmartPtr<MZVPFileJobRead> read(uint32_t handle, uint64_t offset, void* buffer, uint32_t length) override;
    NSmartPtr<MZVPFileJobWrite> write(uint32_t handle, uint64_t offset, const void* data, uint64_t length) override;
    NSmartPtr<MZVPFileJobWithResult> close(uint32_t handle) override;
    NSmartPtr<MZVPFileJobOpenDir> openDir(NString* path) override;
    NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t handle, uint32_t maximum) override;
    NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t handle) override;
    NSmartPtr<MZVPFileJobWithResult> createDir(NString* path, bool createIntermediates) override;
    NSmartPtr<MZVPFileJobWithResult> deleteItem(NString* path) override;
    NSmartPtr<MZVPFileJobWithResult> moveItem(NString* source, NString* destination) override;
    NSmartPtr<MZVPFileJobPathStats> pathStats(NString* path) override;
    NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) override;
    void cancel(MZVPFileJob* job) override;
    // Ends the worker once the jobs already queued have run; later jobs never run. The owner calls it
    // before letting go of the manager.
    void stop();

    uint64_t queuedCount();
    uint64_t handleCount();
    // The clock of the progress throttle, microseconds; the uptime unless a test sets its own.
    void setClock(uint64_t (*clock)());

    // ---- for the jobs, under the manager's mutex ----
    void enqueue(ZVPFileManagerAsyncJob* job);
    NSmartPtr<ZVPFileManagerAsyncHandle> handle(uint32_t id);
    uint32_t addHandle(NFileHandle* file, NDirectoryEnumerator* enumerator, NString* path);
    void removeHandle(uint32_t id);
    NFileManager* fileManager() const { return m_fileManager.get(); }
    NSmartPtr<NFileIconExtractor> iconExtractor();
    uint64_t now();
    NRecursiveMutex& mutex() { return m_mutex; }

private:
    void work();

    NRecursiveMutex m_mutex;
    std::condition_variable_any m_condition;
    const NSmartPtr<NFileManager> m_fileManager;
    std::deque<NSmartPtr<ZVPFileManagerAsyncJob>> m_queue;
    NSmartPtr<NThread> m_worker;
    bool m_stopped = false;
    uint64_t m_nextJobId = 1;
    std::vector<NSmartPtr<ZVPFileManagerAsyncHandle>> m_handles;
    uint32_t m_nextHandleId = 1;
    NSmartPtr<NFileIconExtractor> m_iconExtractor;
    uint64_t (*m_clock)() = nullptr;
};
