// The cost of a log call: one that no output writes (the common debug line), and one written
// line against fprintf of the same line to the same sink (/dev/null).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/text/NString.h"

namespace {

// Only one output, at info level, writing to /dev/null.
void installNullOutput()
{
    auto logger = NLogger::shared();
    logger->setDebugOutput(nullptr);
    logger->setOSLogOutput(0);
    static NSmartPtr<NLoggerOutput> output;
    if (output)
        return;
    output = NLogger::createFileOutput(kNLogInfo, NSTR("/dev/null"));
    (void)logger->addOutput(output);
}

void BM_NLogFilteredOut(benchmark::State& state)
{
    int object = 0;
    (void)NLogger::shared(); // default outputs: console at info, system log at warn
    int64_t counter = 0;
    for (auto _ : state)
        NLog("Bench", &object, kNLogDebug, "value %d of %s", ++counter, "debug");
    benchmark::DoNotOptimize(counter);
}

void BM_NLogWrittenLine(benchmark::State& state)
{
    int object = 0;
    installNullOutput();
    int64_t counter = 0;
    for (auto _ : state)
        NLog("Bench", &object, kNLogInfo, "value %d of %s", ++counter, "info");
}

// The same line layout ("[hh:mm:ss.mmm] [object] message") through stdio.
void printLine(FILE* file, const void* object, int64_t counter)
{
    timeval now {};
    gettimeofday(&now, nullptr);
    std::tm local {};
    localtime_r(&now.tv_sec, &local);
    std::fprintf(file, "[%02d:%02d:%02d.%03d] [%p] value %lld of %s\n", local.tm_hour, local.tm_min, local.tm_sec,
        static_cast<int>(now.tv_usec / 1000), object, static_cast<long long>(counter), "info");
}

void BM_FprintfLineBuffered(benchmark::State& state)
{
    int object = 0;
    FILE* file = std::fopen("/dev/null", "a");
    int64_t counter = 0;
    for (auto _ : state)
        printLine(file, &object, ++counter);
    std::fclose(file);
}

// Written out at once, as every log line is, so that a crash loses nothing.
void BM_FprintfLineFlushed(benchmark::State& state)
{
    int object = 0;
    FILE* file = std::fopen("/dev/null", "a");
    int64_t counter = 0;
    for (auto _ : state) {
        printLine(file, &object, ++counter);
        std::fflush(file);
    }
    std::fclose(file);
}

// The application's crash-report memory: a debug line that only the 100-line ring keeps, against snprintf of the
// same line into a buffer.
void BM_NLogDebugIntoRing(benchmark::State& state)
{
    int object = 0;
    auto logger = NLogger::shared();
    logger->setDebugOutput(nullptr);
    logger->setOSLogOutput(0);
    logger->setMemoryOutput(100);
    int64_t counter = 0;
    for (auto _ : state)
        NLog("Bench", &object, kNLogDebug, "value %d of %s", ++counter, "debug");
    logger->setMemoryOutput(0);
}

void BM_SnprintfLine(benchmark::State& state)
{
    int object = 0;
    char line[256];
    int64_t counter = 0;
    for (auto _ : state) {
        timeval now {};
        gettimeofday(&now, nullptr);
        std::tm local {};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(line, sizeof(line), "[%02d:%02d:%02d.%03d] [%p] value %lld of %s", local.tm_hour, local.tm_min,
            local.tm_sec, static_cast<int>(now.tv_usec / 1000), static_cast<void*>(&object),
            static_cast<long long>(++counter), "debug");
        benchmark::DoNotOptimize(line);
    }
}

} // namespace

BENCHMARK(BM_NLogDebugIntoRing);
BENCHMARK(BM_SnprintfLine);
BENCHMARK(BM_NLogFilteredOut);
BENCHMARK(BM_NLogWrittenLine);
BENCHMARK(BM_FprintfLineBuffered);
BENCHMARK(BM_FprintfLineFlushed);
