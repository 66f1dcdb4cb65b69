// ".rdp" connection files from anyone: the bytes as importData reads them (property list, UTF-16 or UTF-8
// text), and the text helpers on the same bytes. Nothing crashes; whatever is imported is an RDP computer
// whose address came from the file, and its stored halves can always be written.
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "settings/protocols/RDPFileImport.h"
#include "settings/protocols/RDPSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NData> bytes = NData::dataWithBytes(data, size);
    NSmartPtr<RFBServerSettings> computer;
    int32_t result = RDPFileImport::importData(NSTR("fuzz"), bytes, computer, nullptr);
    ZV_FUZZ_CHECK(result == 0 || result == -1);
    ZV_FUZZ_CHECK((result == 0) == (computer != nullptr));
    if (computer != nullptr) {
        ZV_FUZZ_CHECK(queryInterfaceAs<RDPSettings>(computer.get()) != nullptr);
        ZV_FUZZ_CHECK(computer->address() != nullptr);
        ZV_FUZZ_CHECK(NPropertyListWriter::binaryData(computer->sharedValues()) != nullptr);
        ZV_FUZZ_CHECK(NPropertyListWriter::binaryData(computer->localValues()) != nullptr);
        (void)computer->validate();
        (void)computer->userName();
        (void)computer->settingsNeedingConfirmation();
        NIntSize desktop;
        (void)RDPSettings::desktopSizeForProfile(computer, &desktop);
        (void)RDPSettings::inlineRDGatewaySettings(computer);
    }
    if (NSmartPtr<NString> text = NString::stringWithBytes(data, size, kNStringEncodingUTF8)) {
        NSmartPtr<NMutableDictionary> entries = RDPFileImport::parseText(text);
        ZV_FUZZ_CHECK(entries != nullptr);
        NSmartPtr<NString> host;
        NSmartPtr<NNumber> port;
        RDPFileImport::splitHostAndPort(text, host, port);
        ZV_FUZZ_CHECK(host != nullptr && host->length() <= text->length());
        NSmartPtr<NString> domain;
        NSmartPtr<NString> user = text;
        RDPFileImport::splitUserAndDomain(domain, user);
    }
    return 0;
}
