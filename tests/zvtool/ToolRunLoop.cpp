// zvtool loop timer, zvtool loop idle, zvtool watch: the run loop seen from the shell.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "ZvTool.h"

namespace {

// Counts firings of a repeating loop timer and stops the loop after the last one. The mean runs from the arming:
// the timer keeps its schedule, so a late first firing shortens the gap to the next, and only a timer that fires
// early brings the mean from the arming below the interval.
class TimerProbe final : public NObject {
public:
    explicit TimerProbe(int64_t count)
        : m_count(count)
        , m_armed(NMonotonicSeconds())
    {
    }
    void onTimer(NRunLoop* runLoop, int64_t)
    {
        m_last = NMonotonicSeconds();
        if (++m_fired >= m_count)
            runLoop->stop();
    }
    double meanInterval() const { return m_fired > 0 ? (m_last - m_armed) / double(m_fired) : 0; }
    int64_t fired() const { return m_fired; }

private:
    int64_t m_count;
    int64_t m_fired = 0;
    double m_armed;
    double m_last = 0;
};

int loopTimer(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--interval", "--count" }, {}, 1, 1 }))
        return 2;
    double interval = 0;
    int64_t count = 0;
    if (!zvtool::doubleOption(arguments, "--interval", 0.1, 0.000001, 3600, interval)
        || !zvtool::integerOption(arguments, "--count", 10, 2, 1000000, count))
        return 2;
    auto runLoop = NMainThreadLoop::mainRunLoop();
    auto probe = nMake<TimerProbe>(count);
    NRunLoopTimer timer = runLoop->addTimer(NSelectorMake(probe.get(), &TimerProbe::onTimer), true, "zvtool", interval);
    runLoop->run();
    std::printf(
        "fired %lld times, mean interval %.6f s\n", static_cast<long long>(probe->fired()), probe->meanInterval());
    return 0;
}

int loopIdle(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    auto runLoop = NMainThreadLoop::mainRunLoop();
    std::printf("idle loop running; stop it with a signal\n");
    std::fflush(stdout);
    return runLoop->run() < 0 ? 1 : 0;
}

int loop(const zvtool::Arguments& arguments)
{
    std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "timer")
        return loopTimer(arguments);
    if (mode == "idle")
        return loopIdle(arguments);
    return zvtool::usageError("loop timer --interval SECONDS --count N | loop idle");
}

class WatchPrinter final : public NObject {
public:
    explicit WatchPrinter(int64_t count)
        : m_count(count)
    {
    }
    void onChange(NString* path, NFSChangeNotificator*)
    {
        std::printf("changed %s\n", path->UTF8String());
        std::fflush(stdout);
        if (++m_seen >= m_count)
            NMainThreadLoop::mainRunLoop()->stop();
    }

private:
    int64_t m_count;
    int64_t m_seen = 0;
};

int watch(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--count" }, {}, 1, 1 }, &words))
        return 2;
    int64_t count = 0;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count))
        return 2;
    auto notificator = NClassFactory::create<NFSChangeNotificator>();
    if (!notificator)
        return 1;
    auto printer = nMake<WatchPrinter>(count);
    notificator->setPath(NString::stringWithUTF8String(words[0].c_str()));
    notificator->listeners().add(printer.get(), &WatchPrinter::onChange);
    int32_t result = notificator->start();
    if (result < 0) {
        std::fprintf(stderr, "zvtool: cannot watch %s (%d)\n", words[0].c_str(), result);
        return 1;
    }
    std::printf("watching %s\n", words[0].c_str());
    std::fflush(stdout);
    NMainThreadLoop::mainRunLoop()->run();
    notificator->stop();
    notificator->listeners().removeTarget(printer.get());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("loop", "timer --interval SECONDS --count N | idle", loop);
ZV_TOOL_COMMAND("watch", "PATH --count N (prints \"changed PATH\" per notification)", watch);
