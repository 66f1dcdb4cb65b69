// A copy of files and folder trees between the two sides as one task of the file manager: it drives a
// single tree-transfer job of the FILE channel client, relays each item to the event log and polls the
// job's progress record twice a second.
#pragma once

#include "CvShared/threads/NTimer.h"
#include "features/filetransfer/ZVFXTask.h"

using ZVFXSessionProgress = ZVPFileSessionProgress;

enum ZVFXSessionPurpose : uint32_t {
    kZVFXSessionPurposeTransfer = 0,
    kZVFXSessionPurposeQuickLook = 1,
    kZVFXSessionPurposeOpen = 2,
};

class ZVFXSessionTask final : public ZVFXTask {
    N_CLASS_NAME(ZVFXSessionTask)
public:
    N_QUERY_INTERFACE(ZVFXTask)
    static constexpr double kPollInterval = 0.5;

    // isLocal: a send session (local to remote); otherwise a receive session.
    ZVFXSessionTask(bool isLocal, MZVFXFileClient* client, NArray* sources, NString* destination, uint32_t purpose);
    ~ZVFXSessionTask() override;

    void start() override;
    void cancel(bool quiet) override;
    int state() const override;
    NSmartPtr<NString> name() const override;
    float progress() const override;
    NSmartPtr<NString> progressString() const override;

    uint32_t purpose() const { return m_purpose; }
    const ZVFXSessionProgress& sessionProgress() const { return m_progress; }

    void onTimer(NTimer* timer);
    void onSessionItem(MZVPFileJobSession* job, uint64_t operation, NString* item);
    void onSessionResult(MZVPFileJobWithResult* job, int32_t result, NObject* item);

private:
    const char* directionWord() const { return m_isLocal ? "Transmit" : "Receive"; }
    void stopTimer();

    MZVFXFileClient* m_client;
    NSmartPtr<NArray> m_sources;
    NSmartPtr<NString> m_destination;
    uint32_t m_purpose;
    NSmartPtr<MZVPFileJobSession> m_job;
    NSmartPtr<NTimer> m_timer;
    ZVFXSessionProgress m_progress;
};
