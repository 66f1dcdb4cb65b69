// Links in another user's chat message: every link lies inside the text, in order without overlap, and is a
// web or mail address whatever the text holds.
#include <cstring>
#include <string>

#include "CvShared/text/NString.h"
#include "features/chat/ZVChatViewRules.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NString> text = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    if (text == nullptr)
        return 0;
    const std::u16string_view units = text->view();
    size_t end = 0;
    for (const ZVChatViewRules::Link& link : ZVChatViewRules::linksInText(units)) {
        ZV_FUZZ_CHECK(link.length > 0 && link.location >= end && link.location + link.length <= units.size());
        end = link.location + link.length;
        std::string scheme = link.url.substr(0, 8);
        for (char& c : scheme)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        ZV_FUZZ_CHECK(
            scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0 || scheme.rfind("mailto:", 0) == 0);
        ZV_FUZZ_CHECK(link.url.find_first_of(" \t\r\n<>\"") == std::string::npos);
    }
    return 0;
}
