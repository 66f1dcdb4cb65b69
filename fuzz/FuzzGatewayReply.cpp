// Gateway replies as a server sends them: byte 0 picks the content type, byte 1 the HTTP status
// (bit 0: 401) and the JSON mode (bit 1), the rest is the body. The identity service's JSON replies
// go through the token reader too.
#include "cloud/gateway/ZVGSCloudAccess.h"
#include "cloud/gateway/ZVGSMessage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const types[]
        = { "application/x-plist", "application/plist", "application/json", "text/html", nullptr,
              "application/json; charset=utf-8" };
    const char* type = types[data[0] % 6];
    int32_t status = (data[1] & 1) != 0 ? 401 : 200;
    bool json = (data[1] & 2) != 0;
    NSmartPtr<NData> body = NData::dataWithBytes(data + 2, size - 2);
    NSmartPtr<NString> contentType = type != nullptr ? NString::stringWithUTF8String(type) : nullptr;
    NSmartPtr<NDictionary> dictionary;
    int32_t result = ZVGSMessage::evaluateReply(status, contentType, body, json, &dictionary);
    // Success needs a dictionary; no dictionary leaves the starting value.
    ZV_FUZZ_CHECK(result != 0 || dictionary != nullptr);
    if (dictionary == nullptr)
        ZV_FUZZ_CHECK(result == (status == 401 ? -604 : -601));
    else
        ZVGSMessage::redactedParameters(dictionary);
    auto response = nMake<NHTTPResponse>(200, NSTR("OK"), NSTR("HTTP/1.1"), nullptr);
    ZVGSCloudAccess::tokenFromReply(0, response, body);
    return 0;
}
