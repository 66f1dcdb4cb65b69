// A stored computer as files, the keychain and a URL may hand it over: the shared and local halves
// (binary property lists from the synchronised folder and this device), the keychain item's data and
// the parameters of a URL. Nothing crashes, the halves written again read back to the same values,
// and what a computer without a known protocol stores can always be written.
//
// Input: three 16-bit big-endian lengths, then the shared half, the local half, the item's data, and
// the rest as a URL query.
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "fuzz/FuzzSupport.h"
#include "keychain/NKeychainMemory.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

namespace {

struct Parts {
    const uint8_t* bytes;
    size_t length;

    size_t takeLength()
    {
        size_t high = takeByte();
        return (high << 8) | takeByte();
    }
    uint8_t takeByte()
    {
        if (length == 0)
            return 0;
        --length;
        return *bytes++;
    }
    std::pair<const uint8_t*, size_t> take(size_t wanted)
    {
        size_t count = wanted < length ? wanted : length;
        std::pair<const uint8_t*, size_t> part { bytes, count };
        bytes += count;
        length -= count;
        return part;
    }
};

NSmartPtr<NDictionary> dictionaryOf(std::pair<const uint8_t*, size_t> part)
{
    return NPropertyList::parseBinary(part.first, part.second).as<NDictionary>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Parts input { data, size };
    size_t sharedLength = input.takeLength();
    size_t localLength = input.takeLength();
    size_t itemLength = input.takeLength();
    NSmartPtr<NDictionary> shared = dictionaryOf(input.take(sharedLength));
    NSmartPtr<NDictionary> local = dictionaryOf(input.take(localLength));
    auto item = input.take(itemLength);
    NSmartPtr<NString> query = NString::stringWithBytes(input.bytes, input.length, kNStringEncodingUTF8);

    NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createFromDictionary(shared, local, false);
    // Key files named by a stored path are the user's own; a fuzzed path must not name a device.
    computer->settingsDictionary()->removeObjectForKey(NSTR("ssh.tunnelPrivateKeyPath"));
    computer->settingsDictionary()->removeObjectForKey(NSTR("ssh.tunnelPrivateKeyPathSandbox"));
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    computer->setKeychain(keychain);
    if (NSmartPtr<NString> uid = computer->serverUid())
        keychain->setItemForService(uid, nullptr, NData::dataWithBytes(item.first, item.second));

    NSmartPtr<NMutableDictionary> sharedValues = computer->sharedValues();
    NSmartPtr<NMutableDictionary> localValues = computer->localValues();
    NSmartPtr<NData> sharedData = computer->sharedValuesData();
    NSmartPtr<NData> localData = computer->localValuesData();
    if (sharedData != nullptr && localData != nullptr) {
        NSmartPtr<RFBServerSettings> again = RFBServerSettings::createFromDictionary(
            NPropertyList::read(sharedData).as<NDictionary>(), NPropertyList::read(localData).as<NDictionary>(), false);
        // A dictionary without a type reads as VNC once the defaults are filled, and so comes back as
        // the VNC kind, with the VNC key lists.
        if (again->className() == computer->className()) {
            ZV_FUZZ_CHECK(zvFuzzSameTree(again->sharedValues(), sharedValues));
            ZV_FUZZ_CHECK(zvFuzzSameTree(again->localValues(), localValues));
        }
    }
    ZV_FUZZ_CHECK(NPropertyListWriter::binaryData(computer->storableDictionary()) != nullptr);

    (void)computer->stringForKey(NSTR("ssh.tunnelPassword"));
    (void)computer->userName();
    (void)computer->validate();
    (void)computer->description();
    if (query != nullptr) {
        if (NSmartPtr<NDictionary> parameters = NURL::parseParameters(query))
            computer->applyURLParameters(parameters);
    }
    NSmartPtr<NMutableDictionary> filled = NMutableDictionary::dictionary();
    computer->fillKeychainItem(filled);
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(computer);
    ZV_FUZZ_CHECK(copy != nullptr);
    // A NaN equals nothing, not even itself.
    if (copy->className() == computer->className() && sharedValues->isEqual(sharedValues)
        && localValues->isEqual(localValues))
        ZV_FUZZ_CHECK(copy->isEqual(computer));
    computer->dropUnstoredSecrets();
    const bool rewritten = computer->secretsModified() && computer->saveSecrets() == 0;
    if (NSmartPtr<NDictionary> written = rewritten ? computer->readKeychainItem(computer->serverUid()) : nullptr) {
        NSmartPtr<NMutableDictionary> expected = NMutableDictionary::dictionary();
        computer->fillKeychainItem(expected);
        ZV_FUZZ_CHECK(zvFuzzSameTree(written, expected));
    }
    (void)computer->removeSecrets();
    return 0;
}
