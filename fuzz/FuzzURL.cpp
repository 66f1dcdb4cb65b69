// URLs typed, clicked or stored: a parsed URL written out parses to an equal URL, and query
// parameters never break the parser.
#include "CvShared/NDictionary.h"
#include "CvShared/NNumber.h"
#include "CvShared/NString.h"
#include "CvShared/NURL.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    if (!text)
        return 0;
    (void)NURL::parseParameters(text);
    auto url = NURL::URLWithString(text);
    if (!url)
        return 0;
    (void)url->parameters();
    (void)url->relativeString();
    (void)url->description();
    auto written = url->absoluteString();
    ZV_FUZZ_CHECK(written != nullptr);
    auto again = NURL::URLWithString(written);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(again->absoluteString()->isEqual(written));
    return 0;
}
