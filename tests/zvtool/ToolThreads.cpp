// zvtool wait-fds, zvtool worker-pool: the handle wait and the worker pool seen from the shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CvShared/NClassFactory.h"
#include "CvShared/NMultipleHandleWait.h"
#include "CvShared/NResult.h"
#include "CvShared/NSync.h"
#include "CvShared/NThread.h"
#include "CvShared/NThreadWorkerPool.h"
#include "ZvTool.h"

namespace {

// Waits for any of the descriptors to become readable, e.g. `echo hi | zvtool wait-fds 0`.
int waitDescriptors(const zvtool::Arguments& arguments)
{
    std::vector<int64_t> descriptors;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--timeout-us") {
            ++i;
            continue;
        }
        char* end = nullptr;
        long value = std::strtol(arguments[i].c_str(), &end, 10);
        if (end == arguments[i].c_str() || *end != '\0' || value < 0)
            return zvtool::usageError("not a descriptor: " + arguments[i]);
        descriptors.push_back(value);
    }
    int64_t timeout = std::strtoll(zvtool::option(arguments, "--timeout-us", "1000000").c_str(), nullptr, 10);
    auto wait = NClassFactory::create<NMultipleHandleWait>();
    if (!wait)
        return 1;
    double start = NMonotonicSeconds();
    int32_t result = wait->wait(descriptors.data(), int64_t(descriptors.size()), nullptr, 0, timeout);
    std::printf(
        "%d %s after %.3f s\n", result, result == 0 ? "ready" : NResultText(result), NMonotonicSeconds() - start);
    return result == 0 ? 0 : 1;
}

class CountingJob : public NObject {
public:
    void step(int32_t* verdict)
    {
        ++m_steps;
        *verdict = kNThreadWorkerYield;
    }
    int m_steps = 0; // read after the pool has stopped
};

// Runs yielding jobs on a pool of its own and prints its size once a second, e.g.
// `zvtool worker-pool --jobs 2 --seconds 4 --min 2 --max 6`.
int workerPool(const zvtool::Arguments& arguments)
{
    int jobs = std::atoi(zvtool::option(arguments, "--jobs", "2").c_str());
    int seconds = std::atoi(zvtool::option(arguments, "--seconds", "3").c_str());
    int minThreads = std::atoi(zvtool::option(arguments, "--min", "4").c_str());
    int maxThreads = std::atoi(zvtool::option(arguments, "--max", "8").c_str());
    if (jobs < 0 || jobs > 1000 || seconds < 0 || seconds > 600)
        return zvtool::usageError("--jobs 0..1000, --seconds 0..600");
    std::vector<NSmartPtr<CountingJob>> counters;
    {
        auto pool = nMake<NThreadWorkerPool>();
        pool->setThreadLimits(minThreads, maxThreads);
        for (int i = 0; i < jobs; ++i) {
            counters.push_back(nMake<CountingJob>());
            pool->submit(NThreadWorker::create(NSelectorMake(counters.back().get(), &CountingJob::step), "ZvToolJob"));
        }
        for (int second = 0; second <= seconds; ++second) {
            if (second > 0)
                NThread::sleepForInterval(1.0);
            std::printf("t=%ds threads=%d jobs=%d\n", second, pool->threadCount(), pool->jobCount());
            std::fflush(stdout);
        }
    }
    for (size_t i = 0; i < counters.size(); ++i)
        std::printf("job %zu stepped %d times\n", i, counters[i]->m_steps);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("wait-fds", "<descriptor>... [--timeout-us N] (waits until one is readable)", waitDescriptors);
ZV_TOOL_COMMAND("worker-pool", "[--jobs N] [--seconds S] [--min N] [--max N] (pool size over time)", workerPool);
