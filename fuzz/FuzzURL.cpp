// URLs typed, clicked or stored: a parsed URL written out parses to an equal URL, and query
// parameters never break the parser.
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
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
    // The parts read back as they were, not only the text they make.
    for (auto part : { &NURL::scheme, &NURL::user, &NURL::password, &NURL::host, &NURL::path, &NURL::query,
             &NURL::fragment }) {
        NSmartPtr<NString> before = (url.get()->*part)();
        NSmartPtr<NString> after = (again.get()->*part)();
        // An empty part is not written, and reads back as none.
        bool beforeEmpty = before == nullptr || before->length() == 0;
        bool afterEmpty = after == nullptr || after->length() == 0;
        ZV_FUZZ_CHECK(beforeEmpty ? afterEmpty : before->isEqual(after));
    }
    return 0;
}
