// XML documents (update feeds, printer and service descriptions): a parsed tree written out must parse
// again to the same text.
#include "CvShared/text/NXML.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parser = nMake<NXMLParser>(NData::dataWithBytes(data, size));
    if (parser->parse() != 0 || !parser->document())
        return 0;
    auto written = parser->document()->xmlDataWithEncoding(kNStringEncodingUTF8);
    if (!written)
        return 0;
    auto again = nMake<NXMLParser>(written);
    ZV_FUZZ_CHECK(again->parse() == 0 && again->document());
    ZV_FUZZ_CHECK(zvFuzzSameBytes(again->document()->xmlDataWithEncoding(kNStringEncodingUTF8), written));
    return 0;
}
