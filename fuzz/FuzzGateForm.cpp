// The master password's stored form as the settings file holds it: any text parses or is refused, and what parses
// has its iteration count within the gate's bounds, a salt and a 32-byte hash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/gate/ZVMasterPasswordController.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string stored(reinterpret_cast<const char*>(data), size);
    uint32_t iterations = 0;
    std::string salt, hash;
    if (ZVMasterPasswordController::parseDerivedForm(stored, iterations, salt, hash)) {
        ZV_FUZZ_CHECK(iterations >= ZVMasterPasswordController::kMinimumIterations);
        ZV_FUZZ_CHECK(iterations <= ZVMasterPasswordController::kMaximumIterations);
        ZV_FUZZ_CHECK(!salt.empty() && salt.size() <= ZVMasterPasswordController::kMaximumSaltBytes);
        ZV_FUZZ_CHECK(hash.size() == 32);
    }
    return 0;
}
