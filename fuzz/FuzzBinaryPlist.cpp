// Binary property lists: whatever reads must write, and what was written must read back the same.
#include "CvShared/NPropertyList.h"
#include "CvShared/NPropertyListWriter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto object = NPropertyList::parseBinary(data, size);
    if (!object)
        return 0;
    auto written = NPropertyListWriter::binaryData(object);
    ZV_FUZZ_CHECK(written != nullptr);
    auto again = NPropertyList::read(written);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(zvFuzzSameTree(again, object));
    return 0;
}
