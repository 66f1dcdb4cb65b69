// The plain text of RTF that a remote clipboard or a local program offers: whatever the bytes, the text is
// well-formed UTF-8 and no longer than the input allows.
#include <cstdint>
#include <string>

#include "clipboard/ZVRTFText.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool isUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        uint8_t c = uint8_t(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text = ZVRTFPlainText(data, size);
    ZV_FUZZ_CHECK(isUTF8(text));
    // At most four bytes of text per input byte.
    ZV_FUZZ_CHECK(text.size() <= size * 4);
    return 0;
}
