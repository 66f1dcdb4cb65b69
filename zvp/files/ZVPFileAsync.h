// The asynchronous file contract that drives both panes of the file-transfer window: an operation
// returns a job at once, the caller adds listeners and starts it, and every outcome reaches the
// listeners on the main thread. A cancelled job reports nothing. The local file manager and the FILE
// channel client implement it alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NString.h"

// What a path-statistics walk counted; the starting folder is among the folders.
struct ZVPFTUtilsStats {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t links = 0;
    uint64_t bytes = 0;
    bool operator==(const ZVPFTUtilsStats&) const = default;
};

// What a job's listener keeps of its target: not the target itself, which may go while a job it
// started is still running, but this mark that the target clears as it goes.
class ZVPFileJobLifeline final : public NObject {
    N_CLASS_NAME(ZVPFileJobLifeline)
public:
    N_QUERY_INTERFACE(NObject)
    bool alive() const { return m_alive.load(); }
    void end() { m_alive.store(false); }

private:
    std::atomic<bool> m_alive { true };
};

// The base of every object that listens to file jobs. Such objects live on the main thread, where
// the outcomes are performed, so that one is never performed while its target is being destroyed.
class ZVPFileJobListener {
public:
    ZVPFileJobListener(const ZVPFileJobListener&) = delete;
    ZVPFileJobListener& operator=(const ZVPFileJobListener&) = delete;
    ZVPFileJobLifeline* jobLifeline() const { return m_jobLifeline.get(); }

protected:
    ZVPFileJobListener() = default;
    ~ZVPFileJobListener() { m_jobLifeline->end(); }

private:
    NSmartPtr<ZVPFileJobLifeline> m_jobLifeline = nMake<ZVPFileJobLifeline>();
};

// The listeners of one kind of outcome. Delegates are added before the job starts and never after,
// so the list needs no lock; each outcome is bound into a selector and queued on the main run loop,
// never run on the reporting thread. The queued outcome holds the listener's lifeline rather than
// the listener, and reaches it only while it is still there.
template <class... Args> class ZVPFileJobCallbackList {
public:
    template <class T> void add(T* target, void (T::*method)(Args...))
    {
        static_assert(std::is_base_of_v<ZVPFileJobListener, T>, "a file job's listener is a ZVPFileJobListener");
        m_delegates.push_back({ NSelectorMake(target, method), target->jobLifeline() });
    }
    void post(Args... args) const
    {
        for (const auto& delegate : m_delegates) {
            NSmartPtr<NSelector> bound = delegate.callback->bind(args...);
            NSmartPtr<ZVPFileJobLifeline> lifeline = delegate.lifeline;
            NSelector::performOnRunLoop(NSelector::withFunction([bound, lifeline] {
                if (lifeline->alive())
                    bound->perform();
            }).get(),
                nullptr, false);
        }
    }
    bool empty() const { return m_delegates.empty(); }

private:
    struct Delegate {
        NSmartPtr<NCallback<Args...>> callback;
        NSmartPtr<ZVPFileJobLifeline> lifeline;
    };
    std::vector<Delegate> m_delegates;
};

class MZVPFileJob : public virtual MObject {
    N_CLASS_NAME(MZVPFileJob)
public:
    virtual void start() = 0;
};

class MZVPFileCancellator : public virtual MObject {
    N_CLASS_NAME(MZVPFileCancellator)
public:
    virtual bool isCancelled() = 0;
};

class MZVPFTUtilsStatsProgress : public virtual MObject {
    N_CLASS_NAME(MZVPFTUtilsStatsProgress)
public:
    virtual void report(ZVPFTUtilsStats stats) = 0;
};

// (job, result, handle or 0, size or 0)
class MZVPFileJobOpen : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobOpen)
public:
    ZVPFileJobCallbackList<MZVPFileJobOpen*, int32_t, uint32_t, int64_t> onComplete;
};

// (job, result, bytes read)
class MZVPFileJobRead : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobRead)
public:
    ZVPFileJobCallbackList<MZVPFileJobRead*, int32_t, int64_t> onComplete;
};

// (job, result, bytes written)
class MZVPFileJobWrite : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobWrite)
public:
    ZVPFileJobCallbackList<MZVPFileJobWrite*, int32_t, int64_t> onComplete;
};

// (job, result, object): remotely the text of the server's status reply, or null.
class MZVPFileJobWithResult : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobWithResult)
public:
    ZVPFileJobCallbackList<MZVPFileJobWithResult*, int32_t, NObject*> onComplete;
};

// (job, result, handle or 0)
class MZVPFileJobOpenDir : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobOpenDir)
public:
    ZVPFileJobCallbackList<MZVPFileJobOpenDir*, int32_t, uint32_t> onComplete;
};

// (job, result, ZVPFileDirEntry list, possibly empty, or null)
class MZVPFileJobReadDir : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobReadDir)
public:
    ZVPFileJobCallbackList<MZVPFileJobReadDir*, int32_t, NArray*> onComplete;
};

// Progress (job, counts so far), then (job, result, counts, last path or object).
class MZVPFileJobPathStats : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobPathStats)
public:
    ZVPFileJobCallbackList<MZVPFileJobPathStats*, ZVPFTUtilsStats> onProgress;
    ZVPFileJobCallbackList<MZVPFileJobPathStats*, int32_t, ZVPFTUtilsStats, NObject*> onComplete;
};

// (job, result, icon id or -1, encoded picture or null, object)
class MZVPFileJobGetIcon : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobGetIcon)
public:
    ZVPFileJobCallbackList<MZVPFileJobGetIcon*, int32_t, int64_t, NData*, NObject*> onComplete;
};

// (job, result, ZVPFileClientShare list or null)
class MZVPFileJobShares : public MZVPFileJob {
    N_CLASS_NAME(MZVPFileJobShares)
public:
    ZVPFileJobCallbackList<MZVPFileJobShares*, int32_t, NArray*> onComplete;
};

// A tree transfer: (job, result, item or null) at the end, and (job, kind: 0 folder, 1 file, 2 symbolic
// link, path relative to the parent of the top item) as each item starts.
class MZVPFileJobSession : public MZVPFileJobWithResult {
    N_CLASS_NAME(MZVPFileJobSession)
public:
    ZVPFileJobCallbackList<MZVPFileJobSession*, uint64_t, NString*> onItem;
};

// Where a tree transfer stands; a plain value the window polls.
struct ZVPFileSessionProgress {
    uint64_t filesDone = 0;
    uint64_t foldersDone = 0;
    uint64_t linksDone = 0;
    uint64_t bytesDone = 0;
    uint64_t filesTotal = 0;
    uint64_t foldersTotal = 0;
    uint64_t linksTotal = 0;
    uint64_t bytesTotal = 0;
    // 1 once the totals are known.
    uint32_t state = 0;
    NSmartPtr<NString> item;
    // Bytes per second over the last sampling interval; 0 before the second sample.
    uint64_t rate = 0;
};

// One item of a directory listing; immutable.
class ZVPFileDirEntry final : public NObject {
    N_CLASS_NAME(ZVPFileDirEntry)
public:
    N_QUERY_INTERFACE(NObject)
    enum Kind : uint8_t {
        kUnknown = 0,
        kDirectory = 1,
        kRegular = 2,
        kSymbolicLink = 3,
        kSocket = 4,
        kCharacterDevice = 5,
        kBlockDevice = 6,
        kFIFO = 7,
    };

    ZVPFileDirEntry(uint8_t kind, int64_t size, NString* name, bool hidden, bool linkTargetValid,
        uint8_t linkTargetKind, NDate* creationDate, NDate* modificationDate);

    NSmartPtr<NString> description() const override;

    uint8_t kind() const { return m_kind; }
    int64_t size() const { return m_size; }
    NString* name() const { return m_name.get(); }
    bool hidden() const { return m_hidden; }
    bool linkTargetValid() const { return m_linkTargetValid; }
    uint8_t linkTargetKind() const { return m_linkTargetKind; }
    NDate* creationDate() const { return m_creationDate.get(); }
    NDate* modificationDate() const { return m_modificationDate.get(); }

private:
    const uint8_t m_kind;
    const int64_t m_size;
    const NSmartPtr<NString> m_name;
    const bool m_hidden;
    const bool m_linkTargetValid;
    const uint8_t m_linkTargetKind;
    const NSmartPtr<NDate> m_creationDate;
    const NSmartPtr<NDate> m_modificationDate;
};

// One top-level place of a file side: the path given to the file interface, the path shown to the
// user, the name and the flags below.
class ZVPFileClientShare final : public NObject {
    N_CLASS_NAME(ZVPFileClientShare)
public:
    N_QUERY_INTERFACE(NObject)
    enum Flags : uint32_t {
        kReadable = 1,
        kWritable = 2,
        kConfigured = 4,
        kHome = 16,
        kDesktop = 32,
        kDocuments = 64,
        kDownloads = 128,
        kMusic = 256,
        kPictures = 512,
        kVideos = 1024,
    };

    ZVPFileClientShare(NString* path, NString* nativePath, NString* name, uint32_t flags)
        : m_path(path)
        , m_nativePath(nativePath)
        , m_name(name)
        , m_flags(flags)
    {
    }

    NSmartPtr<NString> description() const override;

    NString* path() const { return m_path.get(); }
    NString* nativePath() const { return m_nativePath.get(); }
    NString* name() const { return m_name.get(); }
    uint32_t flags() const { return m_flags; }

private:
    NSmartPtr<NString> m_path;
    NSmartPtr<NString> m_nativePath;
    NSmartPtr<NString> m_name;
    uint32_t m_flags;
};

// The operations of one side. Each returns a new job, retained for the caller, that does nothing until
// started.
class MZVPFileAsync : public virtual MObject {
    N_CLASS_NAME(MZVPFileAsync)
public:
    // access: 1 read, 2 write; disposition: 0 new file, 1 and 3 create or truncate, 2 and 4 existing.
    virtual NSmartPtr<MZVPFileJobOpen> open(NString* path, uint32_t access, uint32_t disposition) = 0;
    // The buffer stays valid and unused until the job has reported.
    virtual NSmartPtr<MZVPFileJobRead> read(uint32_t handle, uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual NSmartPtr<MZVPFileJobWrite> write(uint32_t handle, uint64_t offset, const void* data, uint64_t length) = 0;
    virtual NSmartPtr<MZVPFileJobWithResult> close(uint32_t handle) = 0;
    virtual NSmartPtr<MZVPFileJobOpenDir> openDir(NString* path) = 0;
    virtual NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t handle, uint32_t maximum) = 0;
    virtual NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t handle) = 0;
    virtual NSmartPtr<MZVPFileJobWithResult> createDir(NString* path, bool createIntermediates) = 0;
    // Folders go with their contents.
    virtual NSmartPtr<MZVPFileJobWithResult> deleteItem(NString* path) = 0;
    virtual NSmartPtr<MZVPFileJobWithResult> moveItem(NString* source, NString* destination) = 0;
    virtual NSmartPtr<MZVPFileJobPathStats> pathStats(NString* path) = 0;
    virtual NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) = 0;
    // The job reports nothing after this; the caller gets no notice.
    virtual void cancel(MZVPFileJob* job) = 0;
};
