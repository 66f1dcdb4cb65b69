// Binary property lists: whatever reads must write, and what was written must read back the same;
// read into a slab, the list gives the same failure or a tree that writes the same bytes.
#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObjectSlab.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto object = NPropertyList::parseBinary(data, size);
    NSmartPtr<NObject> placed;
    {
        NObjectSlab slab;
        placed = NPropertyList::parseBinary(data, size, &slab);
    }
    ZV_FUZZ_CHECK((placed != nullptr) == (object != nullptr));
    if (!object)
        return 0;
    auto written = NPropertyListWriter::binaryData(object);
    ZV_FUZZ_CHECK(written != nullptr);
    auto writtenPlaced = NPropertyListWriter::binaryData(placed);
    ZV_FUZZ_CHECK(writtenPlaced != nullptr && writtenPlaced->length() == written->length()
        && std::memcmp(writtenPlaced->bytes(), written->bytes(), size_t(written->length())) == 0);
    placed = nullptr;
    auto again = NPropertyList::read(written);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(zvFuzzSameTree(again, object));
    return 0;
}
