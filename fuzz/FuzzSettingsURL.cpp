// URLs the application is asked to open: the text parsed as a URL and turned into a computer with its
// parameters applied. Nothing crashes; a failure carries a message and the flags 0, a success is a
// computer of one of the three protocols with the flags 0 or 4.
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "fuzz/FuzzSupport.h"
#include "settings/ZVSettingsFromURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NString> text = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    NSmartPtr<NURL> url = text != nullptr ? NURL::URLWithString(text) : nullptr;
    if (url == nullptr)
        return 0;
    NSmartPtr<NError> error;
    uint32_t flags = 77;
    NSmartPtr<RFBServerSettings> computer = ZVSettingsFromURL::settingsFromURL(url, error, flags, nullptr);
    if (computer == nullptr) {
        ZV_FUZZ_CHECK(error != nullptr && error->humanReadableDescription() != nullptr && flags == 0);
        return 0;
    }
    ZV_FUZZ_CHECK(flags == 0 || flags == ZVSettingsFromURL::kSettingsFromURLFileTransferOnly);
    ZV_FUZZ_CHECK(computer->hasKnownProtocol());
    (void)computer->validate();
    (void)computer->userName();
    (void)computer->settingsNeedingConfirmation();
    (void)ZVSettingsFromURL::redactedParameters(ZVSettingsFromURL::parametersFromURL(url));
    return 0;
}
