// The FILE channel's client: the remote side of the file contract. Every operation makes a job; a
// started job enters the job table and sends its request; the server's replies, in any order, are
// matched to their jobs by id, and each job's listeners hear the outcome on the main thread. Jobs that
// are in the table when the channel closes or fails complete with the failure; a job started while the
// channel is not open completes at once with -120.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/NSync.h"
#include "zvp/ZVPChannelClients.h"
#include "zvp/ZVPFileAsync.h"
#include "zvp/ZVPFileMessages.h"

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
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobOpen, MZVPFileJobOpen)
ZVPFileClientJobOpen(ZVPFileClient* client, uint64_t id, NString* path, uint32_t access, uint32_t disposition);
ZVPFileMessageOpen m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobRead, MZVPFileJobRead)
ZVPFileClientJobRead(ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, void* buffer, uint32_t length);
void* const m_buffer;
const uint32_t m_length;
ZVPFileMessageRead m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobWrite, MZVPFileJobWrite)
ZVPFileClientJobWrite(
    ZVPFileClient* client, uint64_t id, uint32_t handle, uint64_t offset, const void* data, uint64_t length);
ZVPFileMessageWrite m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobClose, MZVPFileJobWithResult)
ZVPFileClientJobClose(ZVPFileClient* client, uint64_t id, uint32_t handle);
ZVPFileMessageClose m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobOpenDir, MZVPFileJobOpenDir)
ZVPFileClientJobOpenDir(ZVPFileClient* client, uint64_t id, NString* path);
ZVPFileMessageOpenDir m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobReadDir, MZVPFileJobReadDir)
ZVPFileClientJobReadDir(ZVPFileClient* client, uint64_t id, uint32_t handle, uint32_t count);
ZVPFileMessageReadDir m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobCloseDir, MZVPFileJobWithResult)
ZVPFileClientJobCloseDir(ZVPFileClient* client, uint64_t id, uint32_t handle);
ZVPFileMessageCloseDir m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobCreateDir, MZVPFileJobWithResult)
ZVPFileClientJobCreateDir(ZVPFileClient* client, uint64_t id, NString* path, bool createIntermediates);
ZVPFileMessageCreateDir m_request;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobDelete, MZVPFileJobWithResult)
ZVPFileClientJobDelete(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobMove, MZVPFileJobWithResult)
ZVPFileClientJobMove(ZVPFileClient* client, uint64_t id, NString* source, NString* destination);
NSmartPtr<NString> m_source;
NSmartPtr<NString> m_destination;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobGetIcon, MZVPFileJobGetIcon)
ZVPFileClientJobGetIcon(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
};

ZVP_FILE_CLIENT_JOB(ZVPFileClientJobPathStats, MZVPFileJobPathStats)
ZVPFileClientJobPathStats(ZVPFileClient* client, uint64_t id, NString* path);
NSmartPtr<NString> m_path;
};

#undef ZVP_FILE_CLIENT_JOB

// Registered as "ZVPFileClient" for the session's "MZVPFileClient".
class ZVPFileClient : public MZVPFileClient, public MZVPFileAsync {
    N_CLASS_NAME(ZVPFileClient)
public:
    N_QUERY_INTERFACE(MZVPFileClient, MZVPFileAsync)
    // The channel's stream priority: file traffic yields to the interactive channels.
    static constexpr int64_t kChannelPriority = 1;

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

    State m_state = kCreated;
    int32_t m_failure = 0;
    ZVPFileMessageServerCaps m_serverCaps;
    uint64_t m_nextJobId = 0;
    std::vector<NSmartPtr<ZVPFileClientJob>> m_jobs;
    uint64_t m_bytesSent = 0;
    uint64_t m_bytesReceived = 0;
};
