// SSH servers, RD gateways and common credentials as the local web interface imports them (a JSON
// object) and as they come back from their file and keychain item. The first byte chooses the kind;
// the rest is the JSON. What imports exports a dictionary that imports into a new entry and exports
// the same again, and an entry stored and read back exports what it did before (a gateway that takes
// the computer's credentials keeps no user name or password of its own). Stored and read back, values
// compare as the getters read them: a JSON null, or a secret that is not text, reads as absent and is
// not written to the keychain. An empty secret is taken as none when it is set, so it is never exported.
#include <type_traits>

#include "CvShared/core/NNull.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "keychain/NKeychainMemory.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

namespace {

NSmartPtr<NMutableDictionary> asRead(const NDictionary* exported)
{
    NSmartPtr<NMutableDictionary> values = exported->mutableCopy().as<NMutableDictionary>();
    ZV_FUZZ_CHECK(values != nullptr);
    NSmartPtr<NArray> keys = values->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NObject* key = keys->rawObjectAtIndex(i);
        NSmartPtr<NObject> value = values->objectForKey(key);
        bool secret = key->isEqual(NSTR("username")) || key->isEqual(NSTR("password"))
            || key->isEqual(NSTR("passphrase"));
        if (queryInterfaceAs<NNull>(value.get()) != nullptr || (secret && queryInterfaceAs<NString>(value.get()) == nullptr))
            values->removeObjectForKey(key);
    }
    return values;
}

template <typename Entry> void check(const NDictionary* request)
{
    auto keychain = nMake<NKeychainMemory>();
    auto first = nMake<Entry>(keychain.get());
    if (first->importDictionary(request) != 0)
        return;
    (void)first->validate();
    (void)first->description();
    NSmartPtr<NMutableDictionary> exported = first->exportDictionary();
    ZV_FUZZ_CHECK(exported != nullptr);

    auto second = nMake<Entry>(keychain.get());
    ZV_FUZZ_CHECK(second->importDictionary(exported) == 0);
    ZV_FUZZ_CHECK(zvFuzzSameTree(second->exportDictionary(), exported));

    // Stored: the file's values and the keychain item, read back into a new entry.
    if (first->saveSecrets() != 0)
        return;
    NSmartPtr<Entry> stored = Entry::initWithDictionary(first->storedValues(), keychain.get());
    ZV_FUZZ_CHECK(stored != nullptr);
    if constexpr (std::is_same_v<Entry, RDGServerSettings>) {
        if (first->usesSameCredentials()) {
            exported->removeObjectForKey(NSTR("username"));
            exported->removeObjectForKey(NSTR("password"));
        }
    }
    ZV_FUZZ_CHECK(zvFuzzSameTree(asRead(stored->exportDictionary()), asRead(exported)));
    (void)first->removeSecrets();
}

template <typename Entry> void checkGateway(const NDictionary* request)
{
    check<Entry>(request);
    auto keychain = nMake<NKeychainMemory>();
    auto first = nMake<Entry>(keychain.get());
    if (first->importDictionary(request) != 0)
        return;
    (void)first->displayTitle();
    (void)first->contentUid();
    // A value of the wrong class exports as absent, so only the second import is compared with a third.
    auto second = nMake<Entry>(keychain.get());
    ZV_FUZZ_CHECK(second->importDictionary(first->exportDictionary()) == 0);
    auto third = nMake<Entry>(keychain.get());
    ZV_FUZZ_CHECK(third->importDictionary(second->exportDictionary()) == 0);
    ZV_FUZZ_CHECK(third->hasSameContent(second));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t kind = input.takeByte() % 3;
    NSmartPtr<NString> text = NString::stringWithBytes(input.bytes, input.length, kNStringEncodingUTF8);
    if (text == nullptr)
        return 0;
    NSmartPtr<NDictionary> request = NJSON::objectFromString(text).as<NDictionary>();
    if (request == nullptr)
        return 0;
    if (kind == 0)
        checkGateway<SSHServerSettings>(request);
    else if (kind == 1)
        checkGateway<RDGServerSettings>(request);
    else
        check<ZVCommonCredential>(request);
    return 0;
}
