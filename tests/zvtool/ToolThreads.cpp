// zvtool wait-fds, zvtool worker-pool: the handle wait and the worker pool seen from the shell.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NResult.h"
#include "CvShared/threads/NMultipleHandleWait.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "CvShared/threads/NThreadWorkerPool.h"
#include "ZvTool.h"

namespace {

// Waits for any of the descriptors to become readable, e.g. `echo hi | zvtool wait-fds 0`.
// Waits for any of the descriptors to become readable, e.g. `echo hi | zvtool wait-fds 0`.
int waitDescriptors(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--timeout-us" }, {}, 1, 64 }, &words))
        return 2;
    std::vector<int64_t> descriptors;
    for (const auto& word : words) {
        int64_t descriptor = 0;
        if (!zvtool::parseInteger(word, 0, INT32_MAX, descriptor))
            return zvtool::usageError("not a descriptor: " + word);
        // A number that names no open descriptor would wait on nothing and report it as ready.
        if (::fcntl(static_cast<int>(descriptor), F_GETFD) < 0)
            return zvtool::usageError("descriptor " + word + " is not open");
        descriptors.push_back(descriptor);
    }
    int64_t timeout = 0;
    if (!zvtool::integerOption(arguments, "--timeout-us", 1000000, 0, 3600000000LL, timeout))
        return 2;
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
    if (!zvtool::checkSyntax(arguments, { { "--jobs", "--seconds", "--min", "--max" }, {}, 0, 0 }))
        return 2;
    int64_t jobs = 0, seconds = 0, minThreads = 0, maxThreads = 0;
    if (!zvtool::integerOption(arguments, "--jobs", 2, 0, 1000, jobs)
        || !zvtool::integerOption(arguments, "--seconds", 3, 0, 600, seconds)
        || !zvtool::integerOption(arguments, "--min", 4, 1, 256, minThreads)
        || !zvtool::integerOption(arguments, "--max", 8, 1, 256, maxThreads))
        return 2;
    if (minThreads > maxThreads)
        return zvtool::usageError("--min must not be above --max");
    std::vector<NSmartPtr<CountingJob>> counters;
    {
        auto pool = nMake<NThreadWorkerPool>();
        pool->setThreadLimits(static_cast<int32_t>(minThreads), static_cast<int32_t>(maxThreads));
        for (int64_t i = 0; i < jobs; ++i) {
            counters.push_back(nMake<CountingJob>());
            pool->submit(NThreadWorker::create(NSelectorMake(counters.back().get(), &CountingJob::step), "ZvToolJob"));
        }
        for (int64_t second = 0; second <= seconds; ++second) {
            if (second > 0)
                NThread::sleepForInterval(1.0);
            std::printf(
                "t=%llds threads=%d jobs=%d\n", static_cast<long long>(second), pool->threadCount(), pool->jobCount());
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
