// The run loop's two costs that matter: the latency of work posted from another thread, and
// how often an idle loop wakes up. The reference for latency is a bare condition-variable
// hand-off between two threads, the least any cross-thread post can cost.
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>

#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

// The loop thread notes when the posted work ran; the poster waits for it.
class Probe final : public NObject {
public:
    void ran()
    {
        m_ranAt.store(NMonotonicSeconds(), std::memory_order_release);
        m_done.store(true, std::memory_order_release);
        m_done.notify_one();
    }
    void reset() { m_done.store(false, std::memory_order_release); }
    double waitForRun()
    {
        m_done.wait(false, std::memory_order_acquire);
        return m_ranAt.load(std::memory_order_acquire);
    }

private:
    std::atomic<bool> m_done { false };
    std::atomic<double> m_ranAt { 0 };
};

void BM_PerformSelectorFromAnotherThread(benchmark::State& state)
{
    auto loop = NRunLoop::create();
    std::thread owner([&] { loop->run(); });
    auto probe = nMake<Probe>();
    auto selector = NSelectorBind(probe.get(), &Probe::ran);
    double latency = 0;
    for (auto _ : state) {
        probe->reset();
        double posted = NMonotonicSeconds();
        loop->performSelector(selector, false);
        latency += probe->waitForRun() - posted;
    }
    loop->stop();
    owner.join();
    state.counters["latency_us"] = benchmark::Counter(latency * 1e6 / double(state.iterations()));
}
BENCHMARK(BM_PerformSelectorFromAnotherThread)->UseRealTime();

void BM_ConditionVariableHandOffReference(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable posted;
    bool pending = false;
    bool stopping = false;
    auto probe = nMake<Probe>();
    std::thread owner([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            posted.wait(lock, [&] { return pending || stopping; });
            if (stopping)
                return;
            pending = false;
            probe->ran();
        }
    });
    double latency = 0;
    for (auto _ : state) {
        probe->reset();
        double start = NMonotonicSeconds();
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        posted.notify_one();
        latency += probe->waitForRun() - start;
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    posted.notify_one();
    owner.join();
    state.counters["latency_us"] = benchmark::Counter(latency * 1e6 / double(state.iterations()));
}
BENCHMARK(BM_ConditionVariableHandOffReference)->UseRealTime();

long contextSwitchesOfThisThread()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

class TimerTarget final : public NObject {
public:
    void onTimer(NRunLoop*, int64_t) { ++firings; }
    long firings = 0;
};

class IdlePollSource final : public NObject, public MRunLoopSourcePoll {
    N_CLASS_NAME(IdlePollSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourcePoll, MRunLoopSource)
    int32_t poll(int32_t) override { return 0; }
    void onReady(MRunLoopSource*, int32_t) { }
};

// Runs the loop for one second per iteration on this thread and counts how often the thread
// was switched out (each sleep in the poller is one switch). Argument: 0 nothing registered,
// 1 a repeating timer of 0.25 s, 2 a polled source (looked at every 10 ms by design).
void BM_IdleLoopWakeUpsPerSecond(benchmark::State& state)
{
    auto loop = NRunLoop::create();
    auto target = nMake<TimerTarget>();
    auto pollSource = nMake<IdlePollSource>();
    NRunLoopTimer timer;
    if (state.range(0) == 1)
        timer = loop->addTimer(NSelectorMake(target.get(), &TimerTarget::onTimer), true, "bench", 0.25);
    if (state.range(0) == 2)
        (void)loop->addSource(pollSource, NSelectorMake(pollSource.get(), &IdlePollSource::onReady), 1, "bench");
    long switches = 0;
    double seconds = 0;
    for (auto _ : state) {
        long before = contextSwitchesOfThisThread();
        double start = NMonotonicSeconds();
        loop->runForInterval(1.0);
        seconds += NMonotonicSeconds() - start;
        switches += contextSwitchesOfThisThread() - before;
    }
    if (state.range(0) == 2)
        (void)loop->removeSource(pollSource, 1);
    state.counters["wakeups_per_s"] = benchmark::Counter(double(switches) / seconds);
    state.counters["timer_firings_per_s"] = benchmark::Counter(double(target->firings) / seconds);
}
BENCHMARK(BM_IdleLoopWakeUpsPerSecond)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
