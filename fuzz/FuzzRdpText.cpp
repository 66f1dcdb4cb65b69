// Text from RDP servers and gateways: Base64 of HTTP authentication headers (the first byte's bit 0 clear) and
// UTF-16LE text (set), converted strictly. What decodes encodes back to bytes that decode the same; UTF-16 that
// converts whole to UTF-8 converts back to the same units, and the Windows-style forms agree with the core ones.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/core/base64.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

void checkBase64(const uint8_t* bytes, size_t length)
{
    uint8_t* data = nullptr;
    size_t dataLength = 0;
    if (!crypto_base64_decode(reinterpret_cast<const char*>(bytes), length, &data, &dataLength)) {
        ZV_FUZZ_CHECK(data == nullptr);
        return;
    }
    ZV_FUZZ_CHECK(dataLength <= length / 4 * 3);
    char* text = crypto_base64_encode(data, dataLength);
    ZV_FUZZ_CHECK(text != nullptr && std::strlen(text) == length);
    uint8_t* again = nullptr;
    size_t againLength = 0;
    ZV_FUZZ_CHECK(crypto_base64_decode(text, length, &again, &againLength));
    ZV_FUZZ_CHECK(againLength == dataLength && (dataLength == 0 || std::memcmp(again, data, dataLength) == 0));
    std::free(again);
    std::free(text);
    std::free(data);
}

void checkUTF16(const uint8_t* bytes, size_t length)
{
    std::vector<char16_t> units(length / 2);
    if (!units.empty())
        std::memcpy(units.data(), bytes, units.size() * 2);
    std::vector<uint8_t> utf8(units.size() * 3 + 1);
    const char16_t* source = units.data();
    uint8_t* target = utf8.data();
    ConversionResult result = convertUTF16toUTF8(
        &source, units.data() + units.size(), &target, utf8.data() + utf8.size(), strictConversion);
    ZV_FUZZ_CHECK(result != targetExhausted);
    size_t counted = 0;
    const char16_t* counting = units.data();
    convertUTF16toUTF8(&counting, units.data() + units.size(), nullptr, nullptr, strictConversion, &counted);
    ZV_FUZZ_CHECK(counting == source && counted == size_t(target - utf8.data()));
    if (!units.empty() && units.size() < 0x10000000) {
        int windows = wideToMultiByte(65001, 0, units.data(), int(units.size()), nullptr, 0);
        ZV_FUZZ_CHECK(size_t(windows) == counted);
    }
    if (result != conversionOK)
        return;
    std::vector<char16_t> back(units.size() + 1);
    const uint8_t* again = utf8.data();
    char16_t* out = back.data();
    ZV_FUZZ_CHECK(
        convertUTF8toUTF16(&again, target, &out, back.data() + back.size(), strictConversion) == conversionOK);
    ZV_FUZZ_CHECK(size_t(out - back.data()) == units.size()
        && (units.empty() || std::memcmp(back.data(), units.data(), units.size() * 2) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    if (input.takeByte() & 1)
        checkUTF16(input.bytes, input.length);
    else
        checkBase64(input.bytes, input.length);
    return 0;
}
