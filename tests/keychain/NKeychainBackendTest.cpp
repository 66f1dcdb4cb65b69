/*
 * Checks how the keychain.backend setting picks a store and how a test can replace the shared
 * keychain. Settings are kept in a plist in a temporary folder; resolving the setting also writes
 * the chosen name back, which is confirmed by reading the plist through a second settings object.
 */
#include "keychain/linux/NKeychainBackend.h"

#include <gtest/gtest.h>

#include "CvShared/EnvironmentTestSupport.h"
#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"

namespace {

NSmartPtr<NString> backendIn(NAppSettings* settings)
{
    return NAppSettings::stringForKey(settings, NSTR("keychain.backend"));
}

} // namespace

TEST(KeychainBackendTest, TheSettingChoosesTheStore)
{
    TempDirectory scratch;
    auto settings = nMake<NAppSettingsLocalXDG>(scratch.path("settings.plist"));
    settings->setObjectForKey(NSTR("memory"), NSTR("keychain.backend"));
    EXPECT_NE(NKeychainBackend::create(settings).as<NKeychainMemory>(), nullptr);
    settings->setObjectForKey(NSTR("file"), NSTR("keychain.backend"));
    EXPECT_NE(NKeychainBackend::create(settings).as<NKeychainFile>(), nullptr);
    EXPECT_EQ(backendIn(settings)->stdString(), "file") << "a chosen store stays chosen";
}

// Without a session bus (as on a server or in CI) "auto" is the file store, and stays so.
TEST(KeychainBackendTest, AutoWithoutASecretServiceBecomesTheFileStoreForGood)
{
    TempDirectory scratch;
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Clearing the address is not enough: D-Bus clients may also look for a socket named bus in
    // XDG_RUNTIME_DIR, so this points to a folder that has none.
    environment.set("XDG_RUNTIME_DIR", scratch.path());
    for (const char* configured : { static_cast<const char*>(nullptr), "auto", "no-such-store" }) {
        SCOPED_TRACE(configured != nullptr ? configured : "unset");
        auto settings = nMake<NAppSettingsLocalXDG>(scratch.path("settings.plist"));
        // The rounds share one plist, which holds "file" after the first, so each must set its own
        // value. The temporary string lives until the call returns, which keeps the raw pointer
        // valid.
        settings->setOrRemove(configured != nullptr ? NString::stringWithUTF8String(configured).get() : nullptr,
            NSTR("keychain.backend"));
        EXPECT_EQ(NKeychainBackend::configuredBackend(settings)->stdString(), "file");
        auto reread = nMake<NAppSettingsLocalXDG>(scratch.path("settings.plist"));
        ASSERT_NE(backendIn(reread), nullptr);
        EXPECT_EQ(backendIn(reread)->stdString(), "file");
    }
}

TEST(KeychainBackendTest, TestsCanPutAMemoryKeychainInPlaceOfTheInstance)
{
    auto memory = nMake<NKeychainMemory>();
    ASSERT_TRUE(NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, memory));
    EXPECT_EQ(NKeychain::instance().get(), memory.get());
    ASSERT_EQ(NKeychain::instance()->setDataForAccount(NData::dataWithBytes("x", 1), NSTR("someone")), 0);
    EXPECT_EQ(memory->dataForAccount(NSTR("someone"))->stdString(), "x");
    // The replacement holds for the whole process, so it is taken out again before other tests ask
    // for the instance.
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
}
