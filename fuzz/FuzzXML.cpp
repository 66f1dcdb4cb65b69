// XML documents (update feeds, printer and service descriptions): a parsed tree written out must parse
// again to the same text. Expat's ISO-8859-1 table takes U+00AA, U+00B5 and U+00BA as letters of a name, which
// XML's name production and expat's UTF-8 tables do not: a tree whose names hold one is written as it was read
// but does not read back, so such a tree is left out of the round trip.
#include <string_view>

#include "CvShared/text/NXML.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool nameWithLatin1OnlyLetter(const NString* name)
{
    return name != nullptr
        && name->view().find_first_of(std::u16string_view(u"\u00AA\u00B5\u00BA")) != std::u16string_view::npos;
}

bool namesReadBackInUTF8(const NXMLNode* node)
{
    if (nameWithLatin1OnlyLetter(node->name()))
        return false;
    if (NSmartPtr<NMutableDictionary> attributes = node->attributes()) {
        auto keys = attributes->keyEnumerator();
        while (auto key = keys->nextObject()) {
            if (nameWithLatin1OnlyLetter(queryInterfaceAs<NString>(key)))
                return false;
        }
    }
    if (NSmartPtr<NMutableArray> children = node->children()) {
        for (uint64_t i = 0; i < children->count(); ++i) {
            auto* child = queryInterfaceAs<NXMLNode>(children->rawObjectAtIndex(i));
            if (child != nullptr && !namesReadBackInUTF8(child))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parser = nMake<NXMLParser>(NData::dataWithBytes(data, size));
    if (parser->parse() != 0 || !parser->document())
        return 0;
    auto written = parser->document()->xmlDataWithEncoding(kNStringEncodingUTF8);
    if (!written || !namesReadBackInUTF8(parser->document()))
        return 0;
    auto again = nMake<NXMLParser>(written);
    ZV_FUZZ_CHECK(again->parse() == 0 && again->document());
    ZV_FUZZ_CHECK(zvFuzzSameBytes(again->document()->xmlDataWithEncoding(kNStringEncodingUTF8), written));
    return 0;
}
