// The file manager's tasks: every request one pane makes of a file system runs as a task that drives
// jobs of that side's file interface and reports its event texts, its state and its progress. Tasks
// live on the main thread; the jobs' outcomes reach them there as queued calls.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "zvp/files/ZVPFileAsync.h"

// What a task needs of the remote side beyond the common file contract.
class MZVFXFileClient : public MZVPFileAsync {
    N_CLASS_NAME(MZVFXFileClient)
public:
    virtual NSmartPtr<MZVPFileJobShares> shares() = 0;
    // The local paths into the remote folder, or the remote paths into the local folder.
    virtual NSmartPtr<MZVPFileJobSession> sendSession(NArray* sources, NString* destination) = 0;
    virtual NSmartPtr<MZVPFileJobSession> receiveSession(NArray* sources, NString* destination) = 0;
    virtual int32_t sessionProgress(MZVPFileJob* job, ZVPFileSessionProgress* out) = 0;
    virtual char16_t pathSeparator() = 0;
};

class ZVFXTask : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(ZVFXTask)
public:
    N_QUERY_INTERFACE(NObject)
    enum State {
        kStateSuccess = 0,
        kStateFail = 1,
        kStateRunning = 2,
        kStatePreparing = 3,
        kStateCopying = 4,
    };

    virtual void start() = 0;
    virtual void cancel(bool quiet);
    virtual int state() const;
    // Null for a task that is never shown.
    virtual NSmartPtr<NString> name() const = 0;
    // A fraction, or -1 when the task has no measurable progress.
    virtual float progress() const { return -1.0f; }
    virtual NSmartPtr<NString> progressString() const;

    bool isLocal() const { return m_isLocal; }
    bool keepWhenFinished() const { return m_keepWhenFinished; }
    bool finished() const { return m_finished; }
    int32_t result() const { return m_result; }
    NString* subject() const { return m_subject.get(); }
    NString* separator() const { return m_separator.get(); }

    // (task, event text) for the file manager's event log.
    NSelectorList<ZVFXTask*, NString*> onEvent;
    // (task) whenever its state, results or progress may have changed.
    NSelectorList<ZVFXTask*> onStateChanged;

protected:
    ZVFXTask(bool isLocal, NString* separator, bool keepWhenFinished);

    void postEvent(const std::string& text);
    void fireStateChanged();
    // The path as the user reads it, joined with the side's separator.
    std::string display(NString* path) const;
    // The base progress text of a finished task, or "Running".
    std::string baseProgressString() const;
    void markCanceled();
    // A cancel that is not quiet: the task ends as cancelled and tells so with the event text.
    void endCanceled(const char* event);
    // Stops the job, when one runs.
    static void stopJob(MZVPFileAsync* files, NSmartPtr<MZVPFileJob>& job);

    NSmartPtr<NString> m_separator;
    bool m_isLocal;
    bool m_keepWhenFinished;
    bool m_finished = false;
    int32_t m_result = 0;
    NSmartPtr<NString> m_subject;
};

class ZVFXBrowseDirTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXBrowseDirTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    // Entries a listing may hold: a peer could stream entries for ever.
    static constexpr uint64_t kMaximumEntries = 1000000;
    static constexpr uint32_t kBatch = 1000;

    ZVFXBrowseDirTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;

    NString* path() const { return m_path.get(); }
    NArray* entries() const { return m_entries.get(); }

    void onOpenDir(MZVPFileJobOpenDir* job, int32_t result, uint32_t handle);
    void onReadDir(MZVPFileJobReadDir* job, int32_t result, NArray* entries);
    void onCloseDir(MZVPFileJobWithResult* job, int32_t result, NObject* text);

private:
    void readNext();
    void closeDir();

    MZVPFileAsync* m_files;
    NSmartPtr<NString> m_path;
    NSmartPtr<MZVPFileJob> m_job;
    uint32_t m_handle = 0;
    NSmartPtr<NMutableArray> m_entries;
};

class ZVFXCreateDirTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXCreateDirTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    ZVFXCreateDirTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;

    NString* path() const { return m_path.get(); }

    void onCreateDir(MZVPFileJobWithResult* job, int32_t result, NObject* text);

private:
    MZVPFileAsync* m_files;
    NSmartPtr<NString> m_path;
    NSmartPtr<MZVPFileJob> m_job;
};

class ZVFXDeleteItemsTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXDeleteItemsTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    ZVFXDeleteItemsTask(bool isLocal, MZVPFileAsync* files, NString* separator, NArray* paths);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;
    NSmartPtr<NString> progressString() const override;

    uint64_t remaining() const { return m_remaining; }

    void onDelete(MZVPFileJobWithResult* job, int32_t result, NObject* text);

private:
    MZVPFileAsync* m_files;
    NSmartPtr<NArray> m_paths;
    NSmartPtr<NMutableArray> m_jobs;
    uint64_t m_remaining;
};

class ZVFXRenameTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXRenameTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    ZVFXRenameTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* source, NString* destination);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;

    NString* destination() const { return m_destination.get(); }

    void onMove(MZVPFileJobWithResult* job, int32_t result, NObject* text);

private:
    MZVPFileAsync* m_files;
    NSmartPtr<NString> m_source;
    NSmartPtr<NString> m_destination;
    NSmartPtr<MZVPFileJob> m_job;
};

class ZVFXStatsTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXStatsTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    ZVFXStatsTask(bool isLocal, MZVPFileAsync* files, NString* separator, NArray* paths);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;
    NSmartPtr<NString> progressString() const override;

    // Path to {"isRunning", "files", "folders", "symlinks", "bytes", "status"}.
    NDictionary* statistics() const { return m_statistics.get(); }

    void onStatsProgress(MZVPFileJobPathStats* job, ZVPFTUtilsStats counts);
    void onStats(MZVPFileJobPathStats* job, int32_t result, ZVPFTUtilsStats counts, NObject* last);

private:
    NString* pathOfJob(MZVPFileJob* job) const;

    MZVPFileAsync* m_files;
    NSmartPtr<NArray> m_paths;
    NSmartPtr<NMutableArray> m_jobs;
    uint64_t m_remaining;
    NSmartPtr<NMutableDictionary> m_statistics;
};

class ZVFXSharesTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXSharesTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    explicit ZVFXSharesTask(MZVFXFileClient* client);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override;

    // ZVPFileClientShare, null until success.
    NArray* shares() const { return m_shares.get(); }

    void onShares(MZVPFileJobShares* job, int32_t result, NArray* shares);

private:
    MZVFXFileClient* m_client;
    NSmartPtr<MZVPFileJob> m_job;
    NSmartPtr<NArray> m_shares;
};

class ZVFXGetIconTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXGetIconTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    ZVFXGetIconTask(bool isLocal, MZVPFileAsync* files, NString* separator, NString* path);
    void start() override;
    void cancel(bool quiet) override;
    NSmartPtr<NString> name() const override { return nullptr; }

    NString* path() const { return m_path.get(); }
    int64_t cacheID() const { return m_cacheID; }
    NData* iconData() const { return m_iconData.get(); }

    void onIcon(MZVPFileJobGetIcon* job, int32_t result, int64_t cacheID, NData* data, NObject* text);

private:
    MZVPFileAsync* m_files;
    NSmartPtr<NString> m_path;
    NSmartPtr<MZVPFileJob> m_job;
    int64_t m_cacheID = -1;
    NSmartPtr<NData> m_iconData;
};

namespace ZVFXText {
// The user-visible text of an English wording, looked up with the file manager's comment.
std::string localized(const char* text);
// printf-style formatting into a string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace ZVFXText
