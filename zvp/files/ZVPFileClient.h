// The FILE channel's client: the remote side of the file contract. Every operation makes a job; a
// started job enters the job table and sends its request; the server's replies, in any order, are
// matched to their jobs by id, and each job's listeners hear the outcome on the main thread. Jobs that
// are in the table when the channel closes or fails complete with the failure; a job started while the
// channel is not open completes at once with -120.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "zvp/files/ZVPFileAsync.h"
#include "zvp/files/ZVPFileMessages.h"
#include "zvp/files/ZVPFileTree.h"
#include "zvp/session/ZVPChannelClients.h"

class ZVPFileClient;

// What the client knows of every job: its id, the done flag (set once cancelled or finished, never
// cleared) and the owning client.
class ZVPFileClientJob : public NObject, public MZVPFileCancellator {
    N_CLASS_NAME(ZVPFileClientJob)
public:
    N_QUERY_INTERFACE(NObject, MZVPFileCancellator)
    ZVPFileClientJob(ZVPFileClient* client, uint64_t id);

    bool isCancelled() override;
    uint64_t id() const { return m_id; }
    // Sets the done flag; false when it was set already.
    bool markDone();
    // Queues the failure outcome of the job's interface on the main thread.
    virtual void postFailure(int32_t result) = 0;
    virtual MZVPFileJob* job() = 0;

protected:
    // Adds the job to the client's table and sends the request.
    void startWith(ZVPFileMessage* request);

    NRecursiveMutex m_mutex;
    const uint64_t m_id;
    bool m_done = false;
    NSmartPtr<ZVPFileClient> m_client;
};

#define ZVP_FILE_CLIENT_JOB(Name, Interface)                                                                           \
    class Name final : public ZVPFileClientJob, public Interface {                                                     \
        N_CLASS_NAME(Name)                                                                                             \
    public:                                                                                                            \
        N_QUERY_INTERFACE(ZVPFileClientJob, Interface, MZVPFileJob)                                                    \
        void start() override;                                                                                         \
        void postFailure(int32_t result) override;                                                                     \
        MZVPFileJob* job() override { return this; }

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobShares, MZVPFileJobShares)
ZVPFileClientJobShares(ZVPFileClient* client, uint64_t id);
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobOpen, MZVPFileJobOpen)
ZVPFileClientJobOpen(ZVPFileClient* client, uint64_t id, NString* path, uint32_t access, uint32_t disposition);
ZVPFileMessageOpen m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobRead, MZVPFileJobRead)
ZVPFileClientJobRead(
    ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, void* buffer, uint32_t length);
void* const m_buffer;
const uint32_t m_length;
ZVPFileMessageRead m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobWrite, MZVPFileJobWrite)
ZVPFileClientJobWrite(
    ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, const void* data, uint64_t length);
ZVPFileMessageWrite m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobClose, MZVPFileJobWithResult)
ZVPFileClientJobClose(ZVPFileClient* client, uint64_t id, uint32_t handle);
ZVPFileMessageClose m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobOpenDir, MZVPFileJobOpenDir)
ZVPFileClientJobOpenDir(ZVPFileClient* client, uint64_t id, NString* path);
ZVPFileMessageOpenDir m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobReadDir, MZVPFileJobReadDir)
ZVPFileClientJobReadDir(ZVPFileClient* client, uint64_t id, uint32_t handle, uint32_t count);
ZVPFileMessageReadDir m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobCloseDir, MZVPFileJobWithResult)
ZVPFileClientJobCloseDir(ZVPFileClient* client, uint64_t id, uint32_t handle);
ZVPFileMessageCloseDir m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobCreateDir, MZVPFileJobWithResult)
ZVPFileClientJobCreateDir(ZVPFileClient* client, uint64_t id, NString* path, bool createIntermediates);
ZVPFileMessageCreateDir m_request;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobDelete, MZVPFileJobWithResult)
ZVPFileClientJobDelete(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobMove, MZVPFileJobWithResult)
ZVPFileClientJobMove(ZVPFileClient* client, uint64_t id, NString* source, NString* destination);
NSmartPtr<NString> m_source;
NSmartPtr<NString> m_destination;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobGetIcon, MZVPFileJobGetIcon)
ZVPFileClientJobGetIcon(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobPathStats, MZVPFileJobPathStats)
ZVPFileClientJobPathStats(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
}
;

#undef ZVP_FILE_CLIENT_JOB

// A tree transfer, either way. The progress record and the rate samples are under the job's mutex;
// the receiving state (the tree being built) belongs to the client's dispatcher and is under the
// client's mutex.
class ZVPFileClientSessionJob final : public ZVPFileClientJob, public MZVPFileJobSession {
    N_CLASS_NAME(ZVPFileClientSessionJob)
public:
    N_QUERY_INTERFACE(ZVPFileClientJob, MZVPFileJobSession, MZVPFileJobWithResult, MZVPFileJob)
    enum Direction : uint64_t { kSend = 0, kReceive = 1 };
    static constexpr uint64_t kRateInterval = 2000000;

    ZVPFileClientSessionJob(ZVPFileClient* client, uint64_t id, NObject* local, NArray* remote, Direction direction);

    void start() override;
    void postFailure(int32_t result) override;
    MZVPFileJob* job() override { return this; }

    Direction direction() const { return m_direction; }
    // Sending: the local paths; receiving: the local folder.
    NSmartPtr<NArray> localItems() const;
    NSmartPtr<NString> localFolder() const;
    NSmartPtr<NArray> remoteItems() const { return m_remote; }

    ZVPFileSessionProgress progress();
    void setProgress(const ZVPFileSessionProgress& progress);
    void setTotals(const ZVPFTUtilsStats& totals);
    void countFile();
    void countFolder();
    void countLink();
    // Adds transferred bytes and takes a rate sample.
    void addBytes(uint64_t count);
    void setItem(NString* item);
    // The clock of the rate samples, microseconds; the uptime unless a test sets its own.
    void setClock(uint64_t (*clock)());

    // ---- receiving, under the client's mutex ----
    ZVPFileTreeWriter m_writer;
    std::string m_currentFolder;
    uint64_t m_written = 0;
    uint64_t m_expected = 0;

private:
    const Direction m_direction;
    const NSmartPtr<NObject> m_local;
    const NSmartPtr<NArray> m_remote;
    uint64_t (*m_clock)() = nullptr;
    uint64_t m_lastSampleTime = 0;
    uint64_t m_bytesAtLastSample = 0;
    ZVPFileSessionProgress m_progress;
};

// Registered as "ZVPFileClient" for the session's "MZVPFileClient".
class ZVPFileClient : public MZVPFileClient, public MZVPFileAsync {
    N_CLASS_NAME(ZVPFileClient)
public:
    N_QUERY_INTERFACE(MZVPFileClient, MZVPFileAsync)
    // The channel's stream priority: file traffic yields to the interactive channels.
    static constexpr int64_t kChannelPriority = 1;
    // A sent file travels in pieces of this size, and no piece is queued while the channel's stream
    // holds the watermark or more; the wait for it to drain is this long and repeats.
    static constexpr uint64_t kSessionPiece = 262144;
    static constexpr uint64_t kSessionWatermark = 131072;
    static constexpr int64_t kSessionDrainWait = 10000;

    enum State { kCreated, kStarting, kWaiting, kReady, kFailed, kStopped };

    ZVPFileClient();
    ~ZVPFileClient() override;

    // The session's seam.
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override;
    void stop() override;
    bool isBusy() override { return hasActiveJobs(); }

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

    NSmartPtr<MZVPFileJobShares> shares();
    // Tree transfers: the local items into the remote folder, or the remote items into the local folder.
    NSmartPtr<MZVPFileJobSession> sendItems(NArray* localItems, NString* remoteFolder);
    NSmartPtr<MZVPFileJobSession> receiveItems(NArray* remoteItems, NString* localFolder);
    // A copy of the transfer's progress record; -9 for a job that is no tree transfer.
    int32_t sessionProgress(MZVPFileJob* job, ZVPFileSessionProgress* out);
    // The limit of the last server capabilities; 0 before them.
    uint16_t serverLimit();
    // A copy of the last server capabilities.
    ZVPFileMessageServerCaps serverCaps();
    bool hasActiveJobs();
    uint64_t jobCount();
    uint64_t bytesSent();
    uint64_t bytesReceived();
    State state();

    // For the jobs.
    void addJob(ZVPFileClientJob* job);
    void finishJob(ZVPFileClientJob* job);
    NSmartPtr<ZVPFileClientJob> findJob(uint64_t id);
    NSmartPtr<ZVPFileClientSessionJob> findSessionJob(uint64_t id);
    // The starts of the two kinds of tree transfer.
    void startSendSession(ZVPFileClientSessionJob* job);
    void startReceiveSession(ZVPFileClientSessionJob* job);
    void sendMessage(ZVPFileMessage* message);
    // Adds and sends when the channel can carry the request; otherwise the job completes at once
    // with -120 (not open yet, or stopped) or the channel's failure.
    void startJob(ZVPFileClientJob* job, ZVPFileMessage* request);

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

private:
    int32_t dispatch(uint8_t type, uint64_t id, const uint8_t* bytes, uint64_t length, NReadByteBuffer* reader,
        bool* capsArrived, bool* unexpected);
    int32_t dispatchStatus(uint64_t id, NReadByteBuffer* reader);
    // The job of the id for a reply of the class: 0 with the job (null when done: finished already), or -1.
    template <class Job> int32_t replyJob(uint64_t id, NSmartPtr<Job>* out);
    void onChannelFailure(ZVPClientModule* module, int32_t code, NString* text);
    uint64_t takeJobId();
    bool canSend(ZVPFileClientJob* job);

    // ---- tree transfers ----
    // Messages 62, 64 to 68; each answers 0 once decoded.
    int32_t dispatchSession(uint8_t type, uint64_t id, NReadByteBuffer* reader);
    void reportStatus(uint64_t id, int32_t result);
    // A received tree that cannot go on: the server hears the code, the listeners once.
    void failReceive(ZVPFileClientSessionJob* job, int32_t code);
    int32_t receiveItem(ZVPFileClientSessionJob* job, const ZVPFileMessageSessionItem& item);
    int32_t receiveData(ZVPFileClientSessionJob* job, const uint8_t* bytes, uint64_t length);
    // The current file, which must be whole, is closed; -103 (and the file removed) when it is short.
    int32_t closeReceivedFile(ZVPFileClientSessionJob* job);
    void transferThread();
    void sendTree(ZVPFileClientSessionJob* job, NRecursiveLock& lock);
    int32_t sendItem(NString* top, const std::string& relative, ZVPFileClientSessionJob* job, NRecursiveLock& lock);
    int32_t sendFileData(NFileHandle* file, uint64_t size, ZVPFileClientSessionJob* job, NRecursiveLock& lock);
    void stopTransferThread();

    State m_state = kCreated;
    int32_t m_failure = 0;
    ZVPFileMessageServerCaps m_serverCaps;
    uint64_t m_nextJobId = 0;
    std::vector<NSmartPtr<ZVPFileClientJob>> m_jobs;
    uint64_t m_bytesSent = 0;
    uint64_t m_bytesReceived = 0;
    std::condition_variable_any m_wake;
    std::vector<NSmartPtr<ZVPFileClientSessionJob>> m_sendQueue;
    NSmartPtr<NThread> m_transferThread;
    std::vector<uint8_t> m_readBuffer;
};
