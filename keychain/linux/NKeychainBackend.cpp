/*
 * Picks one of three stores by name and makes it, for create() and for the registered creator
 * alike. configuredBackend settles the name first, writing back a choice of its own, so
 * newConfiguredKeychain gets only known names and takes file as what remains.
 */
#include "keychain/linux/NKeychainBackend.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "keychain/linux/NKeychainSecretService.h"

namespace {

constexpr const char kTag[] = "NKeychain";

NString* const kBackendKey = NSTR("keychain.backend");
NString* const kAuto = NSTR("auto");
NString* const kSecretService = NSTR("secret-service");
NString* const kFile = NSTR("file");
NString* const kMemory = NSTR("memory");

// A new store with the count of a fresh object, as the registry's creators hand it over.
NKeychain* newConfiguredKeychain(NAppSettings* settings)
{
    auto backend = NKeychainBackend::configuredBackend(settings);
    if (backend->isEqual(kSecretService))
        return new NKeychainSecretService;
    if (backend->isEqual(kMemory))
        return new NKeychainMemory;
    return new NKeychainFile(NKeychainFile::defaultFolder());
}

// The settings are read when the creator runs, not when it is registered.
const NClassRegistrar gRegistrar(
    NKeychainBackend::kClassName, NKeychain::kClassName,
    []() -> NObject* { return newConfiguredKeychain(NAppSettings::shared()); }, 1);

} // namespace

NSmartPtr<NKeychain> NKeychainBackend::create(NAppSettings* settings)
{
    return newConfiguredKeychain(settings);
}

NSmartPtr<NString> NKeychainBackend::configuredBackend(NAppSettings* settings)
{
    auto configured = settings != nullptr ? NAppSettings::stringForKey(settings, kBackendKey) : nullptr;
    // A name set earlier is taken as it is, without asking whether its store can be reached now.
    for (NString* known : { kSecretService, kFile, kMemory }) {
        if (configured != nullptr && configured->isEqual(known))
            return known;
    }
    if (configured != nullptr && !configured->isEqual(kAuto))
        NLog(kTag, nullptr, kNLogWarn, "unknown keychain.backend %N, choosing one", configured);
    // With "auto" and no Secret Service this gives "file"; once that is stored, the loop above
    // returns it on the next call.
    NString* resolved = NKeychainSecretService::isAvailable() ? kSecretService : kFile;
    NLog(kTag, nullptr, kNLogInfo, "keychain.backend auto: %N", resolved);
    // With null settings nothing is kept, and the next call chooses again.
    if (settings != nullptr)
        settings->setObjectForKey(resolved, kBackendKey);
    return resolved;
}
