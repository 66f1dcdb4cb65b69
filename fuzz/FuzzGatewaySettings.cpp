// SSH servers and RD gateways as the local web interface imports them (a JSON object) and as they
// come back from their file and keychain item. The first byte chooses the kind; the rest is the JSON.
// What imports exports a dictionary that imports into a new entry and exports the same again, and
// an entry stored and read back exports what it did before.
#include "CvShared/NJSON.h"
#include "CvShared/NString.h"
#include "cloud/NKeychainMemory.h"
#include "fuzz/FuzzSupport.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"

namespace {

struct Entry {
    NSmartPtr<ZVKeychainEntry> entry;
    ZVGatewaySettings* settings = nullptr;
};

Entry makeEntry(bool ssh, NKeychain* keychain)
{
    Entry made;
    if (ssh) {
        auto entry = nMake<SSHServerSettings>(keychain);
        made.settings = entry.get();
        made.entry = entry;
    } else {
        auto entry = nMake<RDGServerSettings>(keychain);
        made.settings = entry.get();
        made.entry = entry;
    }
    return made;
}

Entry readEntry(bool ssh, const NDictionary* stored, NKeychain* keychain)
{
    Entry made;
    if (ssh) {
        auto entry = SSHServerSettings::initWithDictionary(stored, keychain);
        made.settings = entry.get();
        made.entry = entry;
    } else {
        auto entry = RDGServerSettings::initWithDictionary(stored, keychain);
        made.settings = entry.get();
        made.entry = entry;
    }
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    bool ssh = (input.takeByte() & 1) == 0;
    NSmartPtr<NString> text = NString::stringWithBytes(input.bytes, input.length, kNStringEncodingUTF8);
    if (text == nullptr)
        return 0;
    NSmartPtr<NDictionary> request = NJSON::objectFromString(text).as<NDictionary>();
    if (request == nullptr)
        return 0;

    auto keychain = nMake<NKeychainMemory>();
    Entry first = makeEntry(ssh, keychain);
    if (first.settings->importDictionary(request) != 0)
        return 0;
    (void)first.settings->displayTitle();
    (void)first.settings->contentUid();
    (void)first.entry->validate();
    NSmartPtr<NMutableDictionary> exported = first.settings->exportDictionary();
    ZV_FUZZ_CHECK(exported != nullptr);

    Entry second = makeEntry(ssh, keychain);
    ZV_FUZZ_CHECK(second.settings->importDictionary(exported) == 0);
    ZV_FUZZ_CHECK(zvFuzzSameTree(second.settings->exportDictionary(), exported));
    ZV_FUZZ_CHECK(second.settings->hasSameContent(first.settings));

    // Stored: the file's values and the keychain item, read back into a new entry.
    if (first.settings->saveSecrets() != 0)
        return 0;
    Entry stored = readEntry(ssh, first.settings->storedValues(), keychain);
    ZV_FUZZ_CHECK(zvFuzzSameTree(stored.settings->exportDictionary(), exported));
    (void)first.settings->removeSecrets();
    return 0;
}
