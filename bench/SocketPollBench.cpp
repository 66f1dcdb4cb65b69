// The socket poller against a bare epoll_wait + eventfd loop doing the same work: the latency of a
// wake-up from another thread, the events handled per second with 1000 idle and 10 active socket
// pairs registered, and the cost of registering and removing sources when thousands are held.
#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/threads/NSocketPoll.h"
#include "CvShared/threads/NSync.h"

namespace {

// Hands one socket descriptor to NSocketPoll as a run loop source. It stores the number only and
// has no destructor that closes it, so Pairs remains the owner and must outlive the sources.
class Source final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(Source)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative, MRunLoopSource)
    explicit Source(int fd)
        : m_fd(fd)
    {
    }
    int32_t descriptor() const override { return m_fd; }
    // Public so that the event loop below can read from the socket directly after casting the
    // event's source back.
    int m_fd;
};

// The reference: what any epoll loop with an eventfd wake channel does.
class BareEpoll {
public:
    BareEpoll()
    {
        // Key 0 marks the wake channel, so add() must be given nonzero keys; callers pass index +
        // 1.
        epoll_event event { EPOLLIN, { .u64 = 0 } };
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    }
    ~BareEpoll()
    {
        close(m_wake);
        close(m_epoll);
    }
    // The registration is level-triggered, as EPOLLET is not set: a socket with unread bytes is
    // reported again by the next wait, so callers must read what they are told about.
    void add(int fd, uint64_t key)
    {
        epoll_event event { EPOLLIN | EPOLLRDHUP, { .u64 = key } };
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
    void remove(int fd) { epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr); }
    void wakeUp()
    {
        // An eventfd adds up what is written to it, so several wake-ups before the next read merge
        // into one.
        uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
    }
    // Returns the number of socket events, moved to the front of the array. A wake-up is drained
    // and left out, so a wait ended by a wake-up alone returns 0. The array must have room for 64
    // entries. If epoll_wait fails with -1, the loop is skipped and the result is also 0.
    int wait(epoll_event* events, int timeoutMilliseconds)
    {
        int count = epoll_wait(m_epoll, events, 64, timeoutMilliseconds);
        int ready = 0;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == 0) {
                // Reading resets the eventfd counter to zero; without it the level-triggered wake
                // event would end every later wait at once.
                uint64_t value;
                (void)!read(m_wake, &value, sizeof value);
            } else {
                events[ready++] = events[i];
            }
        }
        return ready;
    }

private:
    // Both descriptors are opened by these initializers, which run before the constructor body
    // registers one with the other.
    int m_epoll = epoll_create1(EPOLL_CLOEXEC);
    int m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

// Owns both ends of the socket pairs. The benchmarks register the local end and write to the
// remote end. Declared first in each benchmark, it is destroyed last, so the descriptors stay open
// while a poller still holds them.
struct Pairs {
    explicit Pairs(int count)
    {
        for (int i = 0; i < count; ++i) {
            int fds[2];
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
            local.push_back(fds[0]);
            remote.push_back(fds[1]);
        }
    }
    ~Pairs()
    {
        for (int fd : local)
            close(fd);
        for (int fd : remote)
            close(fd);
    }
    std::vector<int> local;
    std::vector<int> remote;
};

// A waiter thread sleeps in the poller; each iteration wakes it and waits until it has returned.
template <class Wait, class Wake> void measureWakeUp(benchmark::State& state, Wait wait, Wake wake)
{
    std::atomic<uint64_t> returned { 0 };
    std::atomic<bool> stop { false };
    std::thread waiter([&] {
        while (!stop.load(std::memory_order_acquire)) {
            wait();
            returned.fetch_add(1, std::memory_order_release);
            returned.notify_one();
        }
    });
    // The count of returns already accounted for. An iteration ends once the waiter's count
    // differs from it, so the time covers the wake-up, the return from the poller and the
    // notification back.
    uint64_t seen = 0;
    for (auto _ : state) {
        wake();
        // The atomic wait may return although the value is unchanged, so the count is loaded and
        // compared again.
        for (uint64_t now = returned.load(std::memory_order_acquire); now == seen;
             now = returned.load(std::memory_order_acquire))
            returned.wait(now, std::memory_order_acquire);
        seen = returned.load(std::memory_order_acquire);
    }
    // The flag is set before the last wake-up: a waiter that is asleep, or about to sleep, is
    // released by the wake-up and then sees the flag. In the other order it could go back to sleep
    // and join() would never return.
    stop.store(true, std::memory_order_release);
    wake();
    waiter.join();
}

void BM_WakeUpLatency_NSocketPoll(benchmark::State& state)
{
    auto poll = NSocketPoll::create();
    NSocketPollEvent events[64];
    measureWakeUp(
        state, [&] { poll->waitForEvents(events, 64, nullptr, -1); }, [&] { poll->wakeUp(); });
}

void BM_WakeUpLatency_BareEpoll(benchmark::State& state)
{
    BareEpoll epoll;
    epoll_event events[64];
    measureWakeUp(
        state, [&] { epoll.wait(events, -1); }, [&] { epoll.wakeUp(); });
}

constexpr int kIdle = 1000;
constexpr int kActive = 10;

// Every iteration: one byte to each active pair, then waits until all ten were seen and drained.
void BM_EventsIdleAndActive_NSocketPoll(benchmark::State& state)
{
    Pairs pairs(kIdle + kActive);
    auto poll = NSocketPoll::create();
    std::vector<NSmartPtr<Source>> sources;
    for (int fd : pairs.local) {
        sources.push_back(nMake<Source>(fd));
        poll->addSource(sources.back(), kNSocketPollRead);
    }
    NSocketPollEvent events[64];
    char byte = 'x';
    for (auto _ : state) {
        // The active pairs are the last ten, indexes 1000 to 1009; the thousand before them never
        // receive a byte.
        for (int i = 0; i < kActive; ++i)
            (void)!write(pairs.remote[size_t(kIdle + i)], &byte, 1);
        // One wait may report fewer than ten sockets, so waiting goes on until ten bytes have been
        // read.
        for (int handled = 0; handled < kActive;) {
            int64_t count = 0;
            poll->waitForEvents(events, 64, &count, -1);
            for (int64_t i = 0; i < count; ++i) {
                // The cast goes down in two steps through the interface that Source implements,
                // and is valid because only Source objects were added to this poller.
                auto* source = static_cast<Source*>(static_cast<MRunLoopSourceNative*>(events[i].source));
                (void)!read(source->m_fd, &byte, 1);
                ++handled;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kActive);
    for (auto& source : sources)
        poll->removeSource(source);
}

void BM_EventsIdleAndActive_BareEpoll(benchmark::State& state)
{
    Pairs pairs(kIdle + kActive);
    BareEpoll epoll;
    for (size_t i = 0; i < pairs.local.size(); ++i)
        epoll.add(pairs.local[i], i + 1);
    epoll_event events[64];
    char byte = 'x';
    for (auto _ : state) {
        for (int i = 0; i < kActive; ++i)
            (void)!write(pairs.remote[size_t(kIdle + i)], &byte, 1);
        for (int handled = 0; handled < kActive;) {
            int count = epoll.wait(events, -1);
            // The key leads back to the socket: key 1001 is index 1000, the first active pair.
            for (int i = 0; i < count; ++i) {
                (void)!read(pairs.local[events[i].data.u64 - 1], &byte, 1);
                ++handled;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kActive);
}

// Registering and removing one source while 5000 others are held: constant time per source.
void BM_RegisterAmongThousands_NSocketPoll(benchmark::State& state)
{
    // 5001 pairs keep 10002 descriptors open at once, which the process's open-file limit must
    // allow.
    Pairs pairs(5001);
    auto poll = NSocketPoll::create();
    std::vector<NSmartPtr<Source>> sources;
    for (int fd : pairs.local) {
        // A Source is made for the last socket too but is not registered here; the timed loop adds
        // and removes that one.
        sources.push_back(nMake<Source>(fd));
        if (sources.size() <= 5000)
            poll->addSource(sources.back(), kNSocketPollRead);
    }
    for (auto _ : state) {
        poll->addSource(sources.back(), kNSocketPollRead);
        poll->removeSource(sources.back());
    }
    for (auto& source : sources)
        poll->removeSource(source);
}

void BM_RegisterAmongThousands_BareEpoll(benchmark::State& state)
{
    Pairs pairs(5001);
    BareEpoll epoll;
    for (size_t i = 0; i < 5000; ++i)
        epoll.add(pairs.local[i], i + 1);
    for (auto _ : state) {
        epoll.add(pairs.local[5000], 5001);
        epoll.remove(pairs.local[5000]);
    }
}

} // namespace

// Wall time is used because the benchmark thread may spend much of an iteration asleep, which its
// CPU time would not show.
BENCHMARK(BM_WakeUpLatency_NSocketPoll)->UseRealTime();
BENCHMARK(BM_WakeUpLatency_BareEpoll)->UseRealTime();
BENCHMARK(BM_EventsIdleAndActive_NSocketPoll)->UseRealTime();
BENCHMARK(BM_EventsIdleAndActive_BareEpoll)->UseRealTime();
BENCHMARK(BM_RegisterAmongThousands_NSocketPoll)->UseRealTime();
BENCHMARK(BM_RegisterAmongThousands_BareEpoll)->UseRealTime();
