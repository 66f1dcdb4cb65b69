// Dates from HTTP headers (RFC 1123) and from the gateway (ISO 8601). A parsed RFC 1123 date written
// out parses to the same second.
#include <cmath>
#include <string_view>

#include "CvShared/core/NDate.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    (void)NDate::parseISO8601String(text, value);
    if (!NDate::parseRFC1123String(text, value))
        return 0;
    auto date = NDate::dateWithTimeIntervalSince1970(value);
    auto written = date->rfc1123String();
    if (!written)
        return 0;
    double again = 0;
    ZV_FUZZ_CHECK(NDate::parseRFC1123String(written->stdString(), again));
    ZV_FUZZ_CHECK(std::floor(again) == std::floor(value));
    return 0;
}
