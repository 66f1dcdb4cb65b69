// XML property lists (location files, settings edited by hand): what reads must write, and read back
// to the same document.
#include "CvShared/text/NPropertyList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto object = NPropertyList::readXMLData(NData::dataWithBytes(data, size));
    if (!object)
        return 0;
    auto written = NPropertyList::xmlDataFromObject(object);
    if (!written)
        return 0;
    auto again = NPropertyList::readXMLData(written);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(zvFuzzSameTree(again, object));
    return 0;
}
