// Runs inside tests/keychain/with-keyring.sh: a private D-Bus session with its own gnome-keyring.
#include "keychain/linux/NKeychainSecretService.h"

#include <gtest/gtest.h>

#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "KeychainConformance.h"
#include "KeychainTestSupport.h"
#include "keychain/linux/NKeychainBackend.h"

using keychaintest::run;
using keychaintest::shellWord;

namespace {

// Every test starts without items of ours in the collection.
struct SecretServiceStore {
    // Each call makes a new keychain object, but the items live in the service and are shared by
    // all of them, hence the clearing. The check is an EXPECT because an ASSERT cannot be used in
    // a function that returns a value.
    NSmartPtr<NKeychain> open()
    {
        auto keychain = nMake<NKeychainSecretService>();
        // The empty query sets no condition and so selects every item. Not found is as good as
        // success here, since the collection may be empty already.
        const int32_t cleared = keychain->deleteItems(NMutableDictionary::dictionary());
        EXPECT_TRUE(cleared == kNResultOK || cleared == kNResultNotFound) << "the Secret Service did not answer";
        return keychain;
    }
};

using SecretServiceStores = ::testing::Types<SecretServiceStore>;

} // namespace

// Runs the shared conformance tests against this store; SecretServiceStore is the type they are
// instantiated with.
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, KeychainConformanceTest, SecretServiceStores);

TEST(KeychainSecretServiceTest, ASecretServiceAnswersAndAutoChoosesIt)
{
    ASSERT_TRUE(NKeychainSecretService::isAvailable());
    TempDirectory scratch;
    // The settings file lies in a scratch folder, so no backend chosen earlier can stand in for
    // the automatic choice.
    auto settings = nMake<NAppSettingsLocalXDG>(scratch.path("settings.plist"));
    EXPECT_EQ(NKeychainBackend::configuredBackend(settings)->stdString(), "secret-service");
    // The choice must be readable under its settings key afterwards, so this check has to follow
    // the configuredBackend call.
    EXPECT_EQ(NAppSettings::stringForKey(settings, NSTR("keychain.backend"))->stdString(), "secret-service");
}

// secret-tool reads and writes the same items through its own libsecret calls.
TEST(KeychainSecretServiceTest, SecretToolSeesTheItemsAsTheSchemaDescribes)
{
    auto keychain = SecretServiceStore().open();
    auto attributes = NMutableDictionary::dictionaryWithObject(NSTR("Zevolan label"), kNKeychainLabel);
    attributes->setObject(NSTR("alice"), kNKeychainAccount);
    // The byte ff is never valid in UTF-8, so this value cannot be stored as plain text and needs
    // the encoded form checked below.
    attributes->setObject(NData::dataWithBytes("\x01\xff", 2), kNKeychainGeneric);
    ASSERT_EQ(keychain->setDataForService(NSTR("Zevolan srv"), attributes, NData::dataWithBytes("hunter2", 7)), 0);

    auto lookup = run("secret-tool lookup service 'Zevolan srv' account alice");
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.output, "hunter2");
    // Both output streams are joined, so the checks hold whichever of them secret-tool prints a
    // line to.
    auto search = run("secret-tool search --all service 'Zevolan srv' 2>&1");
    EXPECT_NE(search.output.find("label = Zevolan label"), std::string::npos) << search.output;
    EXPECT_NE(search.output.find("schema = org.zevolan.GenericPassword"), std::string::npos) << search.output;
    // Data is marked "b:" and written in Base64: the bytes 01 ff become Af8=. Text is marked "s:"
    // instead, as in the item stored further down.
    EXPECT_NE(search.output.find("attribute.generic = b:Af8="), std::string::npos) << search.output;
    // The label is expected twice, as the item's label and as an attribute, because searches in
    // the Secret Service match attributes only.
    EXPECT_NE(search.output.find("attribute.label = Zevolan label"), std::string::npos) << search.output;

    // An item of our schema written by another program is ours to read.
    ASSERT_EQ(run("printf 'from secret-tool' | secret-tool store --label=Other xdg:schema org.zevolan.GenericPassword "
                  "service 'Zevolan other' generic 's:note'")
                  .status,
        0);
    auto other = keychain->attributesForService(NSTR("Zevolan other"));
    ASSERT_NE(other, nullptr);
    // The "s:" mark is taken off again, and the value comes back as a text and not as data.
    EXPECT_EQ(other->objectForKeyAs<NString>(kNKeychainGeneric)->stdString(), "note");
    // printf adds no line end, so the secret must match to the last byte.
    EXPECT_EQ(keychain->dataForService(NSTR("Zevolan other"))->stdString(), "from secret-tool");

    ASSERT_EQ(keychain->removeItemsForService(NSTR("Zevolan srv")), 0);
    EXPECT_NE(run("secret-tool lookup service 'Zevolan srv'").status, 0);
}

// The tool runs as a separate process for each command, so the item has to reach the service
// itself to be found by the next one.
TEST(KeychainSecretServiceTest, ZvtoolStoresInTheSecretService)
{
    const std::string tool = keychaintest::zvtool() + " keychain --backend secret-service ";
    ASSERT_EQ(run(tool + "set --service 'Zevolan tool' --label L --data-text hunter2").status, 0);
    auto get = run(tool + "get --service 'Zevolan tool'");
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.output, "hunter2");
    EXPECT_EQ(run("secret-tool lookup service 'Zevolan tool'").output, "hunter2");
    EXPECT_EQ(run(tool + "delete --service 'Zevolan tool'").status, 0);
    // Status 3 means that there is no such item; a failing store would give 1.
    EXPECT_EQ(run(tool + "get --service 'Zevolan tool'").status, 3);
}

// Run alone, in a session of its own: it leaves the collection locked.
TEST(KeychainSecretServiceLockedTest, ALockedCollectionFailsEveryCallWithoutAPrompt)
{
    auto keychain = SecretServiceStore().open();
    // Stored while the collection is still open, so the failures below concern an item that is
    // known to exist.
    ASSERT_EQ(keychain->setDataForAccount(NData::dataWithBytes("x", 1), NSTR("Zevolan locked")), 0);
    // secret-tool's own "lock" cannot be used here: it takes no collection path correctly.
    ASSERT_EQ(run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                  "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\"")
                  .status,
        0);

    // The service still runs and answers, but a locked collection must count as unavailable.
    EXPECT_FALSE(NKeychainSecretService::isAvailable());
    NSmartPtr<NData> data;
    NSmartPtr<NDictionary> attributes;
    auto query = NMutableDictionary::dictionaryWithObject(NSTR("Zevolan locked"), kNKeychainAccount);
    // The result has to be a failure and not "not found": a caller told that the item is missing
    // could go on to add a second one.
    EXPECT_EQ(keychain->findItemData(query, data), kNResultFail);
    EXPECT_EQ(keychain->findItemAttributes(query, attributes), kNResultFail);
    EXPECT_EQ(keychain->setDataForAccount(NData::dataWithBytes("y", 1), NSTR("Zevolan locked")), kNResultFail);
    // The same for an account that was never stored: with the collection locked, its absence
    // cannot be established.
    EXPECT_EQ(keychain->setDataForAccount(NData::dataWithBytes("y", 1), NSTR("Zevolan new")), kNResultFail)
        << "a failed look-up never adds";
    EXPECT_EQ(keychain->removeItemsForAccount(NSTR("Zevolan locked")), kNResultFail);
}
