// One gateway session per access token, for clients that speak for several accounts at once: the
// first request for a token makes the session, later ones share it, and a sweep every 60 seconds
// drops sessions unused and older than 300 seconds. The registry module "ZVGSConnectionManager".
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NTimer.h"
#include "cloud/gateway/ZVGSConnection.h"

class ZVGSConnManagerEntry final : public NObject {
    N_CLASS_NAME(ZVGSConnManagerEntry)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<ZVGSConnection> session;
    int64_t useCount = 0;
    uint64_t created = 0; // monotonic microseconds

protected:
    ~ZVGSConnManagerEntry() override = default;
};

class ZVGSConnectionManager final : public NObject {
    N_CLASS_NAME(ZVGSConnectionManager)
public:
    N_QUERY_INTERFACE(NObject)

    ZVGSConnectionManager();

    static NSmartPtr<ZVGSConnectionManager> shared();

    // The session of the token; created is set when it was made now and still needs its init.
    NSmartPtr<ZVGSConnection> acquire(const NString* token, bool* created);
    void release(const NString* token);
    using NObject::release;
    void stopAll();
    // A message of a pooled session, cancelled when its session is dropped.
    void addMessage(ZVGSMessage* message);
    uint64_t count();

    // Test hooks: the clock the entries are stamped and swept by, and the delay scale of the sweep.
    void setClockForTesting(uint64_t (*clock)());
    void setDelayScale(double scale);
    void sweep();

protected:
    ~ZVGSConnectionManager() override;

private:
    void schedule();
    uint64_t now() const;

    NRecursiveMutex m_mutex;
    NSmartPtr<NMutableDictionary> m_entries = NMutableDictionary::dictionary();
    NSmartPtr<NTimer> m_sweepTimer;
    NSmartPtr<NMutableArray> m_messages = NMutableArray::array();
    uint64_t (*m_clock)() = nullptr;
    double m_delayScale = 1.0;
};
