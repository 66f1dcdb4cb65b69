// One master-password check at the iteration count the gate writes, beside `openssl kdf ... PBKDF2` with the same
// password, salt, count and length in the same run. The gate's figure should stay within 1.2 times the command's,
// and one check should cost at least 50 ms.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

#include "app/gate/ZVMasterPasswordController.h"

namespace {

constexpr const char kPassword[] = "correct horse battery staple";
// 16 bytes, as the gate draws them.
constexpr const char kSaltHex[] = "000102030405060708090a0b0c0d0e0f";

std::string salt()
{
    std::string bytes;
    for (int i = 0; i < 16; ++i)
        bytes += char(i);
    return bytes;
}

void GateCheck(benchmark::State& state)
{
    const std::string stored
        = ZVMasterPasswordController::derivedForm(kPassword, ZVMasterPasswordController::kIterations, salt());
    for (auto _ : state) {
        const bool matched = ZVMasterPasswordController::matchesDerivedForm(kPassword, stored);
        benchmark::DoNotOptimize(matched);
        if (!matched)
            state.SkipWithError("the stored form did not match");
    }
    state.counters["iterations"] = ZVMasterPasswordController::kIterations;
}

void OpenSSLKdfCommand(benchmark::State& state)
{
    const std::string command = std::string("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:") + kPassword
        + "' -kdfopt hexsalt:" + kSaltHex + " -kdfopt iter:" + std::to_string(ZVMasterPasswordController::kIterations)
        + " PBKDF2";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("openssl did not start");
            break;
        }
        char line[256];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) { }
        if (::pclose(pipe) != 0)
            state.SkipWithError("openssl kdf failed");
    }
}

} // namespace

BENCHMARK(GateCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSSLKdfCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
