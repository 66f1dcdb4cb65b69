// UTF-8 from the program's own side going to an RDP server: the strict converter to UTF-16 against the
// allocating Windows-style form, and UTF-8 that converts whole must come back byte for byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/portability/StringShims.h"
#include "rdp/portability/UnicodeConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0x1000000)
        return 0;
    std::vector<char16_t> units(size);
    const uint8_t* source = data;
    char16_t* target = units.data();
    ConversionResult result = convertUTF8toUTF16(&source, data + size, &target, units.data() + size, strictConversion);
    ZV_FUZZ_CHECK(result != targetExhausted);
    size_t produced = size_t(target - units.data());
    char16_t* allocated = nullptr;
    int count = multiByteToWideAlloc(65001, 0, reinterpret_cast<const char*>(data), int(size), &allocated, 0);
    if (result != conversionOK) {
        ZV_FUZZ_CHECK(count == 0 && allocated == nullptr);
        return 0;
    }
    ZV_FUZZ_CHECK(size_t(count) == produced && allocated != nullptr && allocated[count] == 0);
    ZV_FUZZ_CHECK(std::memcmp(allocated, units.data(), produced * 2) == 0);
    std::free(allocated);
    char* back = nullptr;
    int bytes = wideToMultiByteAlloc(65001, 0, units.data(), int(produced), &back, 0);
    ZV_FUZZ_CHECK(size_t(bytes) == size && back != nullptr && std::memcmp(back, data, size) == 0 && back[size] == 0);
    std::free(back);
    return 0;
}
