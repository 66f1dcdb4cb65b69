// The poller over epoll: level-triggered, an eventfd as the wake-up channel and timerfds as
// poller timers. It keeps its own map of registrations, so that an event of a descriptor
// it no longer knows (epoll keeps a registration alive while a duplicate of a closed
// descriptor exists) is dropped instead of reaching a source that has gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "CvShared/threads/NSocketPoll.h"

class NSocketPollEpoll final : public NSocketPoll {
    N_CLASS_NAME(NSocketPollEpoll)
public:
    N_QUERY_INTERFACE(NSocketPoll)

    NSocketPollEpoll();

    bool canHandle(const MObject* object) const override;
    int32_t addSource(MRunLoopSourceNative* source, uint32_t kinds) override;
    int32_t setSourceEvents(MRunLoopSourceNative* source, uint32_t kinds) override;
    int32_t removeSource(MRunLoopSourceNative* source) override;
    int32_t waitForEvents(
        NSocketPollEvent* events, size_t capacity, int64_t* count, int64_t timeoutMicroseconds) override;
    int waitDescriptor() const override { return m_epoll; }
    bool canWakeUp() const override { return true; }
    void wakeUp() override;
    bool supportsTimers() const override { return true; }
    int32_t addTimer(uint64_t* id, bool repeats, void* userValue, double interval) override;
    int32_t removeTimer(uint64_t id) override;

protected:
    ~NSocketPollEpoll() override;

private:
    // One watched descriptor; epoll knows it by a key that is never reused.
    struct Registration {
        int fd;
        uint32_t kinds;
        MRunLoopSourceNative* readSource;
        MRunLoopSourceNative* writeSource;
        bool isPipe;
    };
    struct Timer {
        int fd;
        uint64_t id;
        bool repeats;
        void* userValue;
    };

    uint64_t* findKey(MRunLoopSourceNative* source);
    void forget(uint64_t key);
    bool dropStaleEntry(int fd);
    int32_t apply(MRunLoopSourceNative* source, uint32_t kinds);
    size_t collect(uint64_t key, uint32_t kernelEvents, NSocketPollEvent* events, size_t room);
    uint32_t sourceBits(const Registration& registration, uint32_t kind, uint32_t kernelEvents) const;
    void dropTimer(uint64_t key);

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_wakePending { false };
    uint64_t m_nextKey = 1;
    uint64_t m_nextTimerId = 1;
    std::unordered_map<int, uint64_t> m_keyByDescriptor;
    std::unordered_map<MRunLoopSourceNative*, uint64_t> m_keyBySource;
    std::unordered_map<uint64_t, Registration> m_registrations;
    std::unordered_map<uint64_t, Timer> m_timers;
};
