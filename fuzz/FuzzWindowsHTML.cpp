// The Windows HTML clipboard block from RDP servers: header offsets from the peer. A block that is taken gives
// a byte-order mark and at most the block's own bytes, as UTF-8.
#include <string_view>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "clipboard/ZVClipboard.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto clipboard = nMake<ZVClipboard>();
    int32_t result = clipboard->setHTMLFromCFHTML(NData::dataWithBytes(data, size));
    ZV_FUZZ_CHECK(result == 0 || result == -1);
    ZV_FUZZ_CHECK(clipboard->hasHTML() == (result == 0));
    if (result != 0)
        return 0;
    auto html = clipboard->html();
    ZV_FUZZ_CHECK(html && html->length() >= 3 && html->length() <= size + 3);
    std::string_view text(reinterpret_cast<const char*>(html->bytes()), size_t(html->length()));
    ZV_FUZZ_CHECK(text.substr(0, 3) == "\xEF\xBB\xBF");
    ZV_FUZZ_CHECK(NString::stringWithBytes(text.data() + 3, text.size() - 3, kNStringEncodingUTF8) != nullptr);
    return 0;
}
