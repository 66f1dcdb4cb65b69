// UTF-16 to UTF-8: the block encoder against the one-character-at-a-time one on any units, lone
// surrogates included, in destinations of exactly three bytes per unit; what they encode decodes back
// to the units. The first byte chooses whether non-ASCII text is allowed.
#include <cstring>
#include <memory>
#include <vector>

#include "CvShared/text/NUnicode.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const bool allowNonASCII = (input.takeByte() & 1) == 0;
    std::vector<char16_t> units(input.length / 2);
    if (!units.empty())
        std::memcpy(units.data(), input.bytes, units.size() * 2);
    std::unique_ptr<char[]> blocks(new char[units.size() * 3]);
    std::unique_ptr<char[]> plain(new char[units.size() * 3]);
    size_t blocksConsumed = 0, blocksWritten = 0, plainConsumed = 0, plainWritten = 0;
    const bool blocksComplete
        = NUTF16ToUTF8(blocks.get(), units.data(), units.size(), &blocksConsumed, &blocksWritten, allowNonASCII);
    const bool plainComplete
        = NUTF16ToUTF8Plain(plain.get(), units.data(), units.size(), &plainConsumed, &plainWritten, allowNonASCII);
    ZV_FUZZ_CHECK(blocksComplete == plainComplete && blocksConsumed == plainConsumed && blocksWritten == plainWritten);
    ZV_FUZZ_CHECK(blocksWritten == 0 || std::memcmp(blocks.get(), plain.get(), blocksWritten) == 0);
    ZV_FUZZ_CHECK(blocksComplete == (blocksConsumed == units.size()));

    std::vector<char16_t> decoded(blocksWritten);
    size_t decodedCount = 0;
    ZV_FUZZ_CHECK(NUTF8ToUTF16(decoded.data(), blocks.get(), blocksWritten, &decodedCount));
    ZV_FUZZ_CHECK(decodedCount == blocksConsumed
        && (decodedCount == 0 || std::memcmp(decoded.data(), units.data(), decodedCount * 2) == 0));
    return 0;
}
