// Timing helpers the frame benchmarks share.
#pragma once

#include <chrono>

namespace benchtiming {

// Seconds per run of the timed work, the set-up before each run left out.
template <class Before, class Work> double secondsPerRun(Before before, Work work, int runs)
{
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        before();
        auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / runs;
}

} // namespace benchtiming
