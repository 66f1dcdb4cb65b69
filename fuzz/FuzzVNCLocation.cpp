// ".vncloc" files from anyone: an XML property list whose "URL" names a VNC computer. Nothing crashes; a
// success is a VNC computer with the URL's host, and a failure leaves the out value alone.
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NData> bytes = NData::dataWithBytes(data, size);
    NSmartPtr<RFBServerSettings> computer;
    int32_t result = ZVPSettings::importVNCLocationFile(NSTR("fuzz"), bytes, nullptr, computer);
    ZV_FUZZ_CHECK(result == 0 || result == -1);
    ZV_FUZZ_CHECK((result == 0) == (computer != nullptr));
    if (computer != nullptr) {
        ZV_FUZZ_CHECK(queryInterfaceAs<RFBSettings>(computer.get()) != nullptr);
        (void)computer->port();
        (void)computer->validate();
        (void)computer->displayAddress();
    }
    return 0;
}
