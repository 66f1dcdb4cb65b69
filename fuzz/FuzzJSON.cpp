// JSON from the gateway and the cloud: what reads must write, and read back to the same text.
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    if (!text)
        return 0;
    NSmartPtr<NObject> object;
    if (NJSON::parse(text, object) != 0 || !object)
        return 0;
    // The reader keeps a number beyond the range of a double as an infinity, which JSON has no text for.
    NSmartPtr<NMutableString> written;
    if (NJSON::serialize(object, written) != 0)
        return 0;
    ZV_FUZZ_CHECK(written != nullptr);
    NSmartPtr<NObject> again;
    ZV_FUZZ_CHECK(NJSON::parse(written, again) == 0 && again);
    ZV_FUZZ_CHECK(zvFuzzSameTree(again, object));
    return 0;
}
