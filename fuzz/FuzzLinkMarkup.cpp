// Link markup of notices and alerts: parsed into parts, whose shown texts never add characters, and a text
// without an opening tag stays one plain part.
#include <string>

#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "ngl/widgets/NGLLinkLabel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    NSmartPtr<NString> text = NString::stringWithBytes(bytes.data(), bytes.size(), kNStringEncodingUTF8);
    if (text == nullptr)
        return 0;
    NSmartPtr<NArray> parts = NGLLinkLabel::parseMarkup(text);
    bool hasTag = text->view().find(u"<a") != std::u16string_view::npos;
    if (parts == nullptr) {
        ZV_FUZZ_CHECK(hasTag);
        return 0;
    }
    ZV_FUZZ_CHECK(parts->count() > 0);
    uint64_t shown = 0;
    for (uint64_t i = 0; i < parts->count(); ++i) {
        auto* part = queryInterfaceAs<NGLLinkLabelPart>(parts->objectAtIndex(i).get());
        ZV_FUZZ_CHECK(part != nullptr && part->text != nullptr);
        shown += part->text->length();
        ZV_FUZZ_CHECK(hasTag || part->link == nullptr);
    }
    ZV_FUZZ_CHECK(shown <= text->length());
    if (!hasTag)
        ZV_FUZZ_CHECK(parts->count() == 1 && shown == text->length());
    return 0;
}
