// The RDP runtime against its references: an event set/wait ping-pong between two threads against a bare eventfd
// and poll ping-pong, and 10,000 empty work items through the RDP thread pool against the same number of jobs
// through NThreadWorkerPool.
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "CvShared/threads/NThreadWorkerPool.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/ThreadPool.h"

namespace {

constexpr int kWorkItems = 10000;

void BM_EventPingPong_Ours(benchmark::State& state)
{
    HANDLE ping = CreateEventW(nullptr, false, false, nullptr);
    HANDLE pong = CreateEventW(nullptr, false, false, nullptr);
    HANDLE stop = CreateEventW(nullptr, true, false, nullptr);
    std::thread echo([&] {
        HANDLE events[] = { stop, ping };
        while (WaitForMultipleObjects(2, events, false, INFINITE) == 1)
            setEvent(pong);
    });
    for (auto _ : state) {
        setEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    setEvent(stop);
    echo.join();
    closeHandle(ping);
    closeHandle(pong);
    closeHandle(stop);
}
BENCHMARK(BM_EventPingPong_Ours)->UseRealTime();

void signal(int descriptor)
{
    uint64_t one = 1;
    benchmark::DoNotOptimize(write(descriptor, &one, sizeof one));
}

bool take(int descriptor)
{
    pollfd entry { descriptor, POLLIN, 0 };
    poll(&entry, 1, -1);
    uint64_t value;
    return read(descriptor, &value, sizeof value) == sizeof value;
}

void BM_EventPingPong_Eventfd(benchmark::State& state)
{
    int ping = eventfd(0, EFD_NONBLOCK);
    int pong = eventfd(0, EFD_NONBLOCK);
    std::atomic<bool> stopping { false };
    std::thread echo([&] {
        while (take(ping) && !stopping)
            signal(pong);
    });
    for (auto _ : state) {
        signal(ping);
        take(pong);
    }
    stopping = true;
    signal(ping);
    echo.join();
    close(ping);
    close(pong);
}
BENCHMARK(BM_EventPingPong_Eventfd)->UseRealTime();

void emptyWork(void*, void* context, TP_WORK*)
{
    benchmark::DoNotOptimize(context);
}

void BM_ThreadPool_Ours(benchmark::State& state)
{
    TP_POOL* pool = createThreadpool(nullptr);
    TP_CALLBACK_ENVIRON environment {};
    initializeThreadpoolEnvironment(&environment);
    setThreadpoolCallbackPool(&environment, pool);
    TP_WORK* work = createThreadpoolWork(emptyWork, nullptr, &environment);
    for (auto _ : state) {
        for (int i = 0; i < kWorkItems; ++i)
            submitThreadpoolWork(work);
        waitForThreadpoolWorkCallbacks(work, false);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWorkItems);
    closeThreadpoolWork(work);
    closeThreadpool(pool);
}
BENCHMARK(BM_ThreadPool_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

// One finished step per job, counted down under a mutex like the pool's pending countdown.
class Countdown : public NObject {
public:
    void step(int32_t* verdict)
    {
        *verdict = kNThreadWorkerFinished;
        std::lock_guard lock(m_mutex);
        if (--m_left == 0)
            m_done.notify_all();
    }
    void arm(int count)
    {
        std::lock_guard lock(m_mutex);
        m_left = count;
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_left == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_left = 0;
};

void BM_ThreadPool_NThreadWorkerPool(benchmark::State& state)
{
    auto pool = nMake<NThreadWorkerPool>();
    auto countdown = nMake<Countdown>();
    for (auto _ : state) {
        countdown->arm(kWorkItems);
        for (int i = 0; i < kWorkItems; ++i)
            pool->submit(NThreadWorker::create(NSelectorMake(countdown.get(), &Countdown::step), "BenchJob"));
        countdown->wait();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWorkItems);
}
BENCHMARK(BM_ThreadPool_NThreadWorkerPool)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
