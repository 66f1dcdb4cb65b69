// RDP computers: defaults, key lists, credentials in the keychain item, URL parameters, editors,
// validation, desktop sizes and the inline gateway; computers made from URLs; ".rdp" and ".vncloc" import.
#include "settings/protocols/RDPSettings.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NURL.h"
#include "SettingsTestSupport.h"
#include "keychain/NKeychainMemory.h"
#include "settings/RDGServerSettings.h"
#include "settings/ZVKeyStrings.h"
#include "settings/ZVSettingsFromURL.h"
#include "settings/protocols/RDPFileImport.h"
#include "settings/protocols/ZVPSettings.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

// Goes through the same factory a saved or typed computer would use and then downcasts, so the
// tests also cover the mapping from "connectionTypeRDP" to the class. EXPECT is used because an
// ASSERT cannot stand in a function that returns a value; a null result is therefore reported here
// and still handed to the caller.
NSmartPtr<RDPSettings> rdp(NKeychain* keychain = nullptr)
{
    NSmartPtr<RDPSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), NSTR("A"), NSTR("h"), keychain)
              .as<RDPSettings>();
    EXPECT_NE(computer, nullptr);
    return computer;
}

// Turns a value into text for the tables: "-" stands for a missing value, strings come out as they
// are, and anything else through its description. The number 32 and the string "32" look the same
// here, so a table row checks what the value says and not its type.
std::string shown(const NObject* value)
{
    if (value == nullptr)
        return "-";
    if (const NString* string = queryInterfaceAs<NString>(value))
        return string->stdString();
    return text(value->description());
}

// Values go in as strings, as they would arrive from a URL query. A test that needs a real number
// in the dictionary has to build it by hand, and a repeated key keeps its last value.
NSmartPtr<NDictionary> parameters(std::vector<std::pair<const char*, const char*>> pairs)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        dictionary->setObject(str(value), str(key));
    return dictionary;
}

// Runs validate() and flattens the result to "key=error" in the order reported, so comparing with
// a list checks the order of the errors as well as their content.
Strings errorsOf(RFBServerSettings* computer)
{
    Strings found;
    NSmartPtr<NMutableArray> errors = computer->validate();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        found.push_back(text(error->key()) + "=" + text(error->error()));
    }
    return found;
}

// The length comes from size(), not from a terminator, because the UTF-16 samples and the junk
// data contain zero bytes that must reach the importer.
NSmartPtr<NData> bytesOf(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

} // namespace

TEST(RDPSettingsTest, NewComputerAnswersTheDefaults)
{
    NSmartPtr<RDPSettings> computer = rdp();
    // A "-" row means that valueForKey answers nothing at all, which differs from a stored or
    // default "false". The port is such a key: no value is answered for "rdp.port", yet port()
    // below still gives 3389.
    const std::pair<const char*, const char*> cases[] = {
        { "rdp.desktopSizeProfile", "rdp.desktopSizeProfileAutofit" },
        { "rdp.colorDepth", "32" },
        { "rdp.enableNLA", "true" },
        { "rdp.desktopWidth", "1024" },
        { "rdp.desktopHeight", "768" },
        { "rdp.enableWallpaper", "true" },
        { "rdp.enableDesktopComposition", "false" },
        { "rdp.keyboardMode", "vnc.keyboardModeUnicode" },
        { "rdp.RemoteFXMode", "rdp.RemoteFXMode.video" },
        { "rdp.redirectSound", "rdp.redirectSoundQualityDynamic" },
        { "rdp.redirectFilesMode", "rdp.redirectDisksMode.none" },
        { "rdp.tsgNeedStoreAuth", "true" },
        { "clipboard.isAutoSyncEnabled", "true" },
        { "rdp.ignoreCert", "-" },
        { "rdp.tsgEnabled", "-" },
        { "rdp.port", "-" },
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(shown(computer->valueForKey(str(key))), value) << key;
    EXPECT_EQ(computer->port(), 3389);
    EXPECT_TRUE(computer->needStoreAuth());
    EXPECT_EQ(text(computer->protocolName()), "RDP");
    EXPECT_EQ(text(computer->hostOS()), "windows");
    // The size starts with odd values so that a write can be noticed. The default Autofit profile
    // has no fixed size, so the call answers -1 and the width must still be 7 afterwards.
    NIntSize size { 7, 8 };
    EXPECT_EQ(RDPSettings::desktopSizeForProfile(computer, &size), -1);
    EXPECT_EQ(size.width, 7);
    EXPECT_TRUE(computer->settingsNeedingConfirmation()->count() == 0);
    // needStoreAuth() is true by default, so text stored under its key must not turn it into false
    // by being read as zero.
    computer->setValueForKey(NSTR("text"), NSTR("rdp.needStoreAuth"));
    EXPECT_TRUE(computer->needStoreAuth()) << "a value that is no number counts as absent";
}

TEST(RDPSettingsTest, DesktopSizeOfEachProfile)
{
    // The profiles with numbers in their names give that size and 0. Custom reads
    // "rdp.desktopWidth" and "rdp.desktopHeight", which on a new computer are the defaults 1024
    // and 768. Fullscreen and AutofitRetina depend on no stored size and answer -1.
    const struct {
        const char* profile;
        int32_t result;
        int64_t width, height;
    } cases[] = {
        { "rdp.desktopSizeProfile2208x1242", 0, 2208, 1242 },
        { "rdp.desktopSizeProfile2732x2048", 0, 2732, 2048 },
        { "rdp.desktopSizeProfile800x600", 0, 800, 600 },
        { "rdp.desktopSizeProfileCustom", 0, 1024, 768 },
        { "rdp.desktopSizeProfileFullscreen", -1, 0, 0 },
        { "rdp.desktopSizeProfileAutofitRetina", -1, 0, 0 },
    };
    for (const auto& c : cases) {
        NSmartPtr<RDPSettings> computer = rdp();
        computer->setValueForKey(str(c.profile), NSTR("rdp.desktopSizeProfile"));
        // A fresh size for every row starts at zero by zero, which is what the rows with -1 expect
        // to find after the call.
        NIntSize size;
        EXPECT_EQ(RDPSettings::desktopSizeForProfile(computer, &size), c.result) << c.profile;
        EXPECT_EQ(size.width, c.width) << c.profile;
        EXPECT_EQ(size.height, c.height) << c.profile;
    }
    NSmartPtr<RDPSettings> custom = rdp();
    custom->setValueForKey(NSTR("rdp.desktopSizeProfileCustom"), NSTR("rdp.desktopSizeProfile"));
    // With just the width set, the height falls back to its own default: the two values are looked
    // up separately, giving 1366 by 768.
    custom->setIntForKey(1366, NSTR("rdp.desktopWidth"));
    NIntSize size;
    ASSERT_EQ(RDPSettings::desktopSizeForProfile(custom, &size), 0);
    EXPECT_EQ(size.width, 1366);
    EXPECT_EQ(size.height, 768);
}

TEST(RDPSettingsTest, UserNameJoinsDomainAndUser)
{
    // An empty domain counts like a missing one, so no lone backslash is put before the user.
    // Without a user the domain is not used by itself: the result is null, which text() prints as
    // "(null)".
    const struct {
        const char* domain;
        const char* user;
        const char* expected;
    } cases[] = {
        { "ACME", "alice", "ACME\\alice" },
        { "", "alice", "alice" },
        { nullptr, "alice", "alice" },
        { "ACME", nullptr, "(null)" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RDPSettings> computer = rdp();
        computer->setValueForKey(c.domain != nullptr ? str(c.domain) : nullptr, NSTR("rdp.domain"));
        computer->setValueForKey(c.user != nullptr ? str(c.user) : nullptr, NSTR("rdp.username"));
        EXPECT_EQ(text(computer->userName()), c.expected) << c.expected;
    }
}

TEST(RDPSettingsTest, SharedKeysFollowTheGatewayAndRemoteApplicationSwitches)
{
    NSmartPtr<RDPSettings> computer = rdp();
    // Cuts the protocol's own stretch out of the full key list, from "rdp.port" up to and
    // including "droid.keyboardType", so that keys from the base class do not have to be repeated
    // here. The cut relies on the first marker standing before the second; if the second is
    // missing, the rest of the list is returned and the comparison fails visibly.
    auto protocolKeys = [&] {
        Strings keys = strings(computer->sharedKeys());
        auto first = std::find(keys.begin(), keys.end(), "rdp.port");
        auto last = std::find(keys.begin(), keys.end(), "droid.keyboardType");
        return Strings(first, last == keys.end() ? last : last + 1);
    };
    // With both switches off, the switches themselves are listed but not the keys that depend on
    // them. "rdpTsg.UID" is present either way.
    EXPECT_EQ(protocolKeys(),
        Strings({ "rdp.port", "rdp.tsgEnabled", "rdpTsg.UID", "rdp.remoteAppMode", "rdp.tsmfEnabled",
            "rdp.alternateShell", "rdp.shellWorkingDirectory", "droid.keyboardType" }));
    // Turning the switches on puts four gateway keys after "rdp.tsgEnabled" and three program keys
    // after "rdp.remoteAppMode". They appear in the middle of the list, not at its end, so the
    // order is part of what is compared.
    computer->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    computer->setBoolForKey(true, NSTR("rdp.remoteAppMode"));
    EXPECT_EQ(protocolKeys(),
        Strings({ "rdp.port", "rdp.tsgEnabled", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgBypassLocal",
            "rdp.tsgUseSameCredentials", "rdpTsg.UID", "rdp.remoteAppMode", "rdp.remoteAppProgram",
            "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir", "rdp.tsmfEnabled", "rdp.alternateShell",
            "rdp.shellWorkingDirectory", "droid.keyboardType" }));
    // The folder bookmark and the certificate store belong to the local list. The search looks for
    // them anywhere in it, so other local keys may be added without touching this test.
    Strings local = strings(computer->localKeys());
    EXPECT_NE(std::find(local.begin(), local.end(), "rdp.redirectDisksCustomFolderBookmark"), local.end());
    EXPECT_NE(std::find(local.begin(), local.end(), "rdp.certStore"), local.end());
}

TEST(RDPSettingsTest, CredentialsInTheKeychainItem)
{
    // Reading: gateway entries only while the computer carries its own gateway.
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    // Each entry's value is "v-" plus its own name, so a value that ends up under the wrong
    // setting shows which entry it was taken from.
    for (const char* name :
        { "rdpUsername", "rdpPassword", "rdpDomain", "rdpGatewayUsername", "rdpGatewayPassword", "rdpGatewayDomain" })
        item->setObject(str(std::string("v-") + name), str(name));
    NSmartPtr<RDPSettings> plain = rdp();
    plain->takeSecretsFromKeychainItem(item);
    // The checks read settingsDictionary() directly rather than valueForKey, to see what was
    // really stored without defaults or other lookups in between.
    EXPECT_EQ(text(plain->settingsDictionary()->objectForKey(NSTR("rdp.password"))), "v-rdpPassword");
    EXPECT_EQ(plain->settingsDictionary()->objectForKey(NSTR("rdp.tsgPassword")), nullptr);
    NSmartPtr<RDPSettings> gateway = rdp();
    // The switch has to be on before the item is read, since takeSecretsFromKeychainItem decides
    // by it whether to take the gateway entries.
    gateway->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    gateway->takeSecretsFromKeychainItem(item);
    EXPECT_EQ(text(gateway->settingsDictionary()->objectForKey(NSTR("rdp.tsgPassword"))), "v-rdpGatewayPassword");

    // Writing: with the logon not stored, only the gateway's credentials go in.
    gateway->setNeedStoreAuth(false);
    NSmartPtr<NMutableDictionary> written = NMutableDictionary::dictionary();
    gateway->putSecretsIntoKeychainItem(written);
    // The keys are sorted before the comparison, so the test does not depend on the order in which
    // the dictionary holds them.
    EXPECT_EQ(sortedKeys(written), Strings({ "rdpGatewayDomain", "rdpGatewayPassword", "rdpGatewayUsername" }));
    // With the logon still unstored and the gateway now off, neither group of credentials
    // qualifies. The new dictionary below makes sure that the three entries written before are not
    // counted.
    gateway->setBoolForKey(false, NSTR("rdp.tsgEnabled"));
    written = NMutableDictionary::dictionary();
    gateway->putSecretsIntoKeychainItem(written);
    EXPECT_EQ(written->count(), 0u);

    // Unstored secrets: the password goes, user and domain stay; then a real keychain round trip.
    gateway->dropUnstoredSecrets();
    EXPECT_EQ(gateway->settingsDictionary()->objectForKey(NSTR("rdp.password")), nullptr);
    EXPECT_EQ(text(gateway->settingsDictionary()->objectForKey(NSTR("rdp.username"))), "v-rdpUsername");

    // The round trip uses a keychain held in memory, shared by the computer that saves and the one
    // that loads, so nothing reaches the keychain of the machine running the tests.
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RDPSettings> stored = rdp(keychain);
    stored->setValueForKey(NSTR("bob"), NSTR("rdp.username"));
    stored->setValueForKey(NSTR("pw"), NSTR("rdp.password"));
    stored->setValueForKey(NSTR("LAB"), NSTR("rdp.domain"));
    ASSERT_EQ(stored->saveSecrets(), 0);
    // Rebuilds a second computer from the saved shared and local values, as happens when settings
    // are loaded again. It gets the keychain afterwards through setKeychain, and from then on the
    // secrets can be found.
    NSmartPtr<RFBServerSettings> loaded
        = RFBServerSettings::createFromDictionary(stored->sharedValues(), stored->localValues(), false);
    loaded->setKeychain(keychain);
    EXPECT_EQ(text(loaded->userName()), "LAB\\bob");
    EXPECT_EQ(text(loaded->stringForKey(NSTR("rdp.password"))), "pw");
    // After forgetPasswords a lookup must answer null, even though this computer still has the
    // keychain from which the password was read a moment ago.
    loaded->forgetPasswords();
    EXPECT_EQ(loaded->stringForKey(NSTR("rdp.password")), nullptr);
}

TEST(RDPSettingsTest, URLParameters)
{
    // Each row gives URL parameters and the settings they must lead to. A password counts only
    // together with its user name: "rdpPassword" alone is dropped, and "urlPassword" is used with
    // "urlUser" but not beside "rdpUsername", so that two sources are not mixed. Width and height
    // also work as a pair: 1600 with "tall" leaves the profile at Autofit. "rdgPort" without
    // "rdgHost" changes nothing.
    const struct {
        std::vector<std::pair<const char*, const char*>> given;
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        { { { "rdpUsername", "u" }, { "rdpPassword", "p" }, { "rdpDomain", "d" } },
            { { "rdp.username", "u" }, { "rdp.password", "p" }, { "rdp.domain", "d" },
                { "rdp.tsgUseSameCredentials", "true" } } },
        { { { "rdpPassword", "p" } }, { { "rdp.password", "-" } } },
        { { { "urlUser", "v" }, { "urlPassword", "w" } }, { { "rdp.username", "v" }, { "rdp.password", "w" } } },
        { { { "rdpUsername", "u" }, { "urlUser", "v" }, { "urlPassword", "w" } },
            { { "rdp.username", "u" }, { "rdp.password", "-" } } },
        { { { "urlPassword", "w" } }, { { "rdp.username", "-" }, { "rdp.password", "-" } } },
        { { { "rdgUsername", "g" }, { "rdgPassword", "q" } },
            { { "rdp.tsgUseSameCredentials", "false" }, { "rdp.tsgUsername", "g" }, { "rdp.tsgPassword", "q" } } },
        { { { "port", "3390" } }, { { "rdp.port", "3390" } } },
        { { { "port", "x" } }, { { "rdp.port", "0" } } },
        { { { "rdpDesktopWidth", "1600" }, { "rdpDesktopHeight", "900" } },
            { { "rdp.desktopSizeProfile", "rdp.desktopSizeProfileCustom" }, { "rdp.desktopWidth", "1600" },
                { "rdp.desktopHeight", "900" } } },
        { { { "rdpDesktopWidth", "1600" }, { "rdpDesktopHeight", "tall" } },
            { { "rdp.desktopSizeProfile", "rdp.desktopSizeProfileAutofit" } } },
        { { { "bpp", "16" } }, { { "rdp.colorDepth", "16" } } },
        { { { "bpp", "24" } }, { { "rdp.colorDepth", "32" } } },
        { { { "wallpaper", "0" } },
            { { "rdp.enableWallpaper", "false" }, { "rdp.performanceProfile", "rdp.performanceProfileCustom" } } },
        { { { "scale", "150" } }, { { "rdp.desktopScaleProfile", "rdp.desktopScaleProfile150" } } },
        { { { "ignoreCert", "1" } }, { { "rdp.ignoreCert", "true" } } },
        { { { "rdgHost", "gw" }, { "rdgPort", "444" } },
            { { "rdp.tsgEnabled", "true" }, { "rdp.tsgHost", "gw" }, { "rdp.tsgPort", "444" } } },
        { { { "rdgPort", "444" } }, { { "rdp.tsgEnabled", "-" }, { "rdp.tsgPort", "-" } } },
        { { { "sound", "remote" } }, { { "rdp.redirectSound", "rdp.redirectSoundPlayOnComputer" } } },
        { { { "sound", "loud" } }, { { "rdp.redirectSound", "rdp.redirectSoundQualityDynamic" } } },
        { { { "rfxmode", "image" }, { "remotefx", "1" }, { "egfx", "1" } },
            { { "rdp.RemoteFXMode", "rdp.RemoteFXMode.image" }, { "rdp.enableRemoteFX", "true" },
                { "rdp.enableEGFX", "true" } } },
        { { { "h264", "1" } }, { { "rdp.disableEGFXH264", "-" } } },
        { { { "h264", "0" } }, { { "rdp.disableEGFXH264", "true" } } },
        { { { "retina", "1" } }, { { "rdp.optimizeForRetina", "true" }, { "rdp.enableEGFX", "false" } } },
        { { { "remoteAppMode", "1" }, { "remoteAppProgram", "calc" }, { "altShell", "cmd" } },
            { { "rdp.remoteAppMode", "true" }, { "rdp.remoteAppProgram", "calc" }, { "rdp.alternateShell", "cmd" } } },
        { { { "redirectFiles", "home" } }, { { "rdp.redirectFilesMode", "rdp.redirectDisksMode.home" } } },
        { { { "redirectFiles", "custom" } }, { { "rdp.redirectFilesMode", "rdp.redirectDisksMode.none" } } },
    };
    for (const auto& c : cases) {
        NSmartPtr<RDPSettings> computer = rdp();
        // Set to false first, so that the "true" expected in the first row can come only from
        // applyURLParameters and not from an earlier value.
        computer->setBoolForKey(false, NSTR("rdp.tsgUseSameCredentials"));
        computer->applyURLParameters(parameters(c.given));
        // Keys outside the expected list are not checked. Several rows show values that are
        // refused and leave the default: "bpp" 24 stays at 32, an unknown "sound" stays at dynamic
        // quality, and "redirectFiles=custom" stays at none. A port that is no number behaves
        // differently and becomes 0. "h264" works in reverse: "0" stores the disabling setting,
        // while "1" stores nothing.
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(shown(computer->valueForKey(str(key))), value) << c.given.front().first << " " << key;
    }
    // A number under "urlPort" wins over "port".
    NSmartPtr<RDPSettings> computer = rdp();
    // Built by hand because parameters() makes strings, and here "urlPort" has to be a real number
    // object. The two ports differ, 3391 against 3390, so the result tells which one was taken.
    NSmartPtr<NMutableDictionary> given = NMutableDictionary::dictionary();
    given->setObject(NNumber::numberWithInt(3391), NSTR("urlPort"));
    given->setObject(NSTR("3390"), NSTR("port"));
    computer->applyURLParameters(given);
    EXPECT_EQ(computer->port(), 3391);
}

TEST(RDPSettingsTest, EditorsAndValidation)
{
    NSmartPtr<RDPSettings> computer = rdp();
    // The gateway password is edited with the same item as the logon password, down to its prompt,
    // so a change to one is expected in the other.
    EXPECT_EQ(shown(computer->itemForKey(NSTR("rdp.tsgPassword"))), shown(computer->itemForKey(NSTR("rdp.password"))));
    EXPECT_EQ(text(computer->itemForKey(NSTR("rdp.tsgPassword"))->stringForKey(NSTR("promptValue"))),
        "promptRDPPassword");
    NSmartPtr<NDictionary> depth = computer->itemForKey(NSTR("rdp.colorDepth"));
    // The arrays are compared through their descriptions, which covers both the numbers and their
    // order: 16 before 32.
    EXPECT_EQ(shown(depth->objectForKey(NSTR("values"))),
        shown(NArray::arrayWithObjects2(NNumber::numberWithInt(16), NNumber::numberWithInt(32))));
    EXPECT_EQ(computer->itemForKey(NSTR("rdp.keyboardMode"))->objectForKey(NSTR("friendlyValues")), nullptr);
    NSmartPtr<NDictionary> sizes = computer->itemForKey(NSTR("rdp.desktopSizeProfile"));
    // Checks the number of profiles and one label by position. Adding or moving a profile means
    // changing the count and the index 2 here.
    EXPECT_EQ(sizes->arrayForKey(NSTR("values"))->count(), 14u);
    EXPECT_EQ(strings(sizes->arrayForKey(NSTR("friendlyValues")))[2], "2048 x 1536");
    EXPECT_EQ(text(computer->itemForKey(NSTR("rdp.enableUSBDR"))->stringForKey(NSTR("type"))), "bool");
    EXPECT_EQ(shown(computer->itemForKey(NSTR("rdp.remoteAppCmdLine"))->objectForKey(NSTR("maxLength"))), "16000");
    // The qualified call runs the base class version directly, without the override. Equal results
    // show that a key which RDP does not handle itself is passed on to the base class unchanged.
    EXPECT_EQ(shown(computer->itemForKey(NSTR("address"))), shown(rdp()->RFBServerSettings::itemForKey(NSTR("address"))));

    // A new computer has no port stored, and that absence is no error; only a port that is present
    // gets its range checked.
    EXPECT_EQ(errorsOf(computer), Strings());
    // Valid ports run from 1 to 65535, with both edges tested from both sides. The last value,
    // 4294970685, would become 3389 if it were cut to 32 bits, so validation has to look at the
    // full 64-bit number before narrowing it.
    for (const auto& [port, errors] : std::vector<std::pair<int64_t, size_t>> {
             { 0, 1 }, { 1, 0 }, { 65535, 0 }, { 65536, 1 }, { (int64_t(1) << 32) + 3389, 1 } }) {
        computer->setInt64ForKey(port, NSTR("rdp.port"));
        EXPECT_EQ(errorsOf(computer).size(), errors) << port;
    }
    // Puts a valid port back, since the loop ended with a bad one whose error would otherwise show
    // up in every list below.
    computer->setIntForKey(3389, NSTR("rdp.port"));
    computer->setValueForKey(NSTR("rdp.redirectDisksMode.customFolder"), NSTR("rdp.redirectFilesMode"));
    computer->setValueForKey(NSTR(""), NSTR("rdp.redirectDisksCustomFolder"));
    // This error is a key that ZVKeyStrings turns into the message on the next line, whereas the
    // gateway errors further down are compared as finished text.
    EXPECT_EQ(errorsOf(computer), Strings({ "rdp.redirectDisksCustomFolder=errorRedirectFolder" }));
    EXPECT_EQ(text(ZVKeyStrings::titleForKey(NSTR("errorRedirectFolder"))), "Choose a folder to redirect.");
    // Redirecting the home folder needs no custom folder, so the empty folder that is still stored
    // no longer counts as an error.
    computer->setValueForKey(NSTR("rdp.redirectDisksMode.home"), NSTR("rdp.redirectFilesMode"));
    // The gateway's host and port are made invalid while the gateway is off. Validation skips them
    // until the switch is turned on, and then reports both, the host first.
    computer->setValueForKey(NSTR(""), NSTR("rdp.tsgHost"));
    computer->setIntForKey(70000, NSTR("rdp.tsgPort"));
    EXPECT_EQ(errorsOf(computer), Strings());
    computer->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    EXPECT_EQ(errorsOf(computer),
        Strings({ "rdp.tsgHost=Enter RD gateway host.", "rdp.tsgPort=Invalid port specified" }));
    // A negative port is refused like one that is too large. The host is valid by now, so the port
    // error stands alone.
    computer->setIntForKey(-1, NSTR("rdp.tsgPort"));
    computer->setValueForKey(NSTR("gw"), NSTR("rdp.tsgHost"));
    EXPECT_EQ(errorsOf(computer), Strings({ "rdp.tsgPort=Invalid port specified" }));
}

TEST(RDPSettingsTest, InlineGatewayAndSettingsNeedingConfirmation)
{
    NSmartPtr<RDPSettings> computer = rdp();
    // Without the gateway switch there is no inline gateway, and the answer is null rather than an
    // empty object.
    EXPECT_EQ(RDPSettings::inlineRDGatewaySettings(computer), nullptr);
    computer->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    computer->setValueForKey(NSTR("gw"), NSTR("rdp.tsgHost"));
    computer->setValueForKey(NSTR("gu"), NSTR("rdp.tsgUsername"));
    NSmartPtr<RDGServerSettings> gateway = RDPSettings::inlineRDGatewaySettings(computer);
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(text(gateway->valueForKey(NSTR("rdp.tsgHost"))), "gw");
    EXPECT_EQ(text(gateway->valueForKey(NSTR("rdp.tsgUsername"))), "gu");
    // The gateway object is made from the computer's own values, and still has to carry an
    // identifier of its own.
    EXPECT_NE(gateway->uid(), nullptr);
    // When the logon credentials are shared, the user name "gu" still stored on the computer must
    // not be handed to the gateway object.
    computer->setBoolForKey(true, NSTR("rdp.tsgUseSameCredentials"));
    EXPECT_EQ(RDPSettings::inlineRDGatewaySettings(computer)->valueForKey(NSTR("rdp.tsgUsername")), nullptr);

    // The gateway alone already asks for confirmation; the shared credentials switch set above
    // adds nothing to the list.
    EXPECT_EQ(strings(computer->settingsNeedingConfirmation()), Strings({ "rdp.tsgEnabled" }));
    computer->setBoolForKey(true, NSTR("rdp.ignoreCert"));
    computer->setValueForKey(NSTR("rdp.redirectDisksMode.allDisks"), NSTR("rdp.redirectFilesMode"));
    computer->setBoolForKey(true, NSTR("rdp.redirectPrinters"));
    computer->setBoolForKey(true, NSTR("ssh.useTunnel"));
    computer->setBoolForKey(true, NSTR("rdp.remoteAppMode"));
    computer->setValueForKey(NSTR("cmd.exe"), NSTR("rdp.alternateShell"));
    // The order comes from the method and not from the order of the calls: "rdp.tsgEnabled" was
    // set first, yet stands fourth.
    EXPECT_EQ(strings(computer->settingsNeedingConfirmation()),
        Strings({ "rdp.ignoreCert", "rdp.redirectFilesMode", "rdp.redirectPrinters", "rdp.tsgEnabled", "ssh.useTunnel",
            "rdp.remoteAppMode", "rdp.alternateShell" }));
    // A switch set back to false and an empty shell count as unset, although both keys now hold a
    // value. Seven entries less these two leave five.
    computer->setBoolForKey(false, NSTR("rdp.ignoreCert"));
    computer->setValueForKey(NSTR(""), NSTR("rdp.alternateShell"));
    EXPECT_EQ(strings(computer->settingsNeedingConfirmation()).size(), 5u);
}

TEST(SettingsFromURLTest, SchemesTypesAndErrors)
{
    const struct {
        const char* url;
        const char* className;
        uint32_t flags;
        const char* nameOrError;
    } cases[] = {
        { "zevolan://office-pc?type=rdp", "RDPSettings", 0, "office-pc" },
        { "vnc://screen", "RFBSettings", 0, "screen" },
        { "turbo://t", "RDPSettings", 0, "t" },
        { "rdp://r?type=vnc", "RDPSettings", 0, "r" },
        { "zevolan://o?type=omra", "ZVPSettings", 0, "o" },
        { "zevolan://o?type=ft", "ZVPSettings", 4, "o" },
        { "duzovudezovor://o?type=zvp_ft", "ZVPSettings", 4, "o" },
        { "zevolan://office-pc", nullptr, 0, "URL must contain 'type' parameter" },
        { "zevolan://office-pc?type=ssh", nullptr, 0, "Unknown connection type 'ssh'" },
        { "ZEVOLAN://office-pc?type=vnc", nullptr, 0, "Unknown connection type 'ZEVOLAN'" },
    };
    for (const auto& c : cases) {
        NSmartPtr<NURL> url = NURL::URLWithString(str(c.url));
        ASSERT_NE(url, nullptr) << c.url;
        NSmartPtr<NError> error;
        // Starts at 99, a value that no row expects, so the check proves that the call writes the
        // flags even when it fails.
        uint32_t flags = 99;
        NSmartPtr<RFBServerSettings> computer = ZVSettingsFromURL::settingsFromURL(url, error, flags, nullptr);
        EXPECT_EQ(flags, c.flags) << c.url;
        if (c.className == nullptr) {
            EXPECT_EQ(computer, nullptr) << c.url;
            // The test stops here if there is no error object, because the next lines read its
            // code and text.
            ASSERT_NE(error, nullptr) << c.url;
            EXPECT_EQ(error->code(), -1);
            EXPECT_EQ(text(error->humanReadableDescription()), c.nameOrError);
            continue;
        }
        ASSERT_NE(computer, nullptr) << c.url;
        EXPECT_EQ(error, nullptr) << c.url;
        EXPECT_STREQ(computer->className(), c.className) << c.url;
        EXPECT_EQ(text(computer->name()), c.nameOrError) << c.url;
        EXPECT_EQ(text(computer->address()), c.nameOrError) << c.url;
    }
}

TEST(SettingsFromURLTest, HostsCloudComputersAndTokens)
{
    // Enters below the URL parser with a ready dictionary, so hosts can be tried that need no
    // valid URL around them. The flags are dropped here, as the table in the previous test covers
    // them.
    auto make = [](std::vector<std::pair<const char*, const char*>> given, NSmartPtr<NError>& error) {
        uint32_t flags = 0;
        return ZVSettingsFromURL::settingsFromParameterDictionary(parameters(given), error, flags, nullptr);
    };
    NSmartPtr<NError> error;
    NSmartPtr<RFBServerSettings> cloud
        = make({ { "urlHost", "M1.cloud.zevolan" }, { "type", "zvp" }, { "token", "T" } }, error);
    ASSERT_NE(cloud, nullptr);
    // The cloud suffix is cut from the host and what remains, "M1", serves as both the name and
    // the machine id. The token is passed on as it was given.
    EXPECT_EQ(text(cloud->name()), "M1");
    EXPECT_EQ(text(cloud->agentMachineUID()), "M1");
    EXPECT_EQ(text(cloud->agentKind()), "agent.useCloud");
    EXPECT_EQ(text(cloud->cloudConnectToken()), "T");
    // The host is accepted under "host" as well as "urlHost", and the suffix ".connect.zevolan"
    // marks a cloud computer just as ".cloud.zevolan" does.
    NSmartPtr<RFBServerSettings> second = make({ { "host", "M2.connect.zevolan" }, { "type", "vnc" } }, error);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text(second->agentMachineUID()), "M2");
    // Nothing stands before the suffix, so the machine id would be empty. That is refused with its
    // own message, distinct from the one for a missing host below.
    EXPECT_EQ(make({ { "urlHost", ".cloud.zevolan" }, { "type", "vnc" } }, error), nullptr);
    EXPECT_EQ(text(error->humanReadableDescription()), "Invalid Computer ID");
    EXPECT_EQ(make({ { "type", "vnc" } }, error), nullptr);
    EXPECT_EQ(text(error->humanReadableDescription()), "Host is not set");

    // A gateway host with a machine id: the secure address of that host, its port when not 443, its path.
    NSmartPtr<NURL> url = NURL::URLWithString(NSTR("zevolan://gs.example.test:8443/connect?type=vnc&machineuid=ABC"));
    uint32_t flags = 0;
    NSmartPtr<RFBServerSettings> viaGateway = ZVSettingsFromURL::settingsFromURL(url, error, flags, nullptr);
    ASSERT_NE(viaGateway, nullptr);
    EXPECT_EQ(text(viaGateway->name()), "ABC");
    EXPECT_EQ(text(viaGateway->cloudGSURL()), "https://gs.example.test:8443/connect");
    // Port 443 is the default for https and is left out of the address even when the URL spells it
    // out. Without a path no slash is added either.
    url = NURL::URLWithString(NSTR("zevolan://gs.example.test:443?type=vnc&machineuid=ABC"));
    EXPECT_EQ(text(ZVSettingsFromURL::settingsFromURL(url, error, flags, nullptr)->cloudGSURL()),
        "https://gs.example.test");

    // The log shows a few harmless values only.
    NSmartPtr<NDictionary> shownParameters = ZVSettingsFromURL::redactedParameters(parameters(
        { { "type", "ft" }, { "urlHost", "h" }, { "accessCode", "123456" }, { "token", "T" }, { "sshTunnelPassword", "x" } }));
    EXPECT_EQ(text(shownParameters->objectForKey(NSTR("type"))), "ft");
    EXPECT_EQ(text(shownParameters->objectForKey(NSTR("urlHost"))), "h");
    // Hidden parameters keep their names and lose only their values, so the log still shows which
    // ones were given.
    for (const char* secret : { "accessCode", "token", "sshTunnelPassword" })
        EXPECT_EQ(text(shownParameters->objectForKey(str(secret))), "<REDACTED>") << secret;
}

TEST(RDPFileImportTest, HostAndPortSplitting)
{
    // Text after a single colon that is no number is dropped, but the host is still cut there:
    // "host:abc" gives "host" without a port. Several colons without brackets are read as a bare
    // IPv6 address, whose last group must not be taken for a port. Brackets are removed when they
    // close and are followed by nothing or by a colon; otherwise, as in "[::1]x", the whole text
    // stays the host.
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        { "host", "host", "-" },
        { "host:3390", "host", "3390" },
        { "host:", "host", "-" },
        { "host:abc", "host", "-" },
        { ":3390", "", "3390" },
        { "[2001:db8::1]:3390", "2001:db8::1", "3390" },
        { "[2001:db8::1]", "2001:db8::1", "-" },
        { "2001:db8::1", "2001:db8::1", "-" },
        { "[::1]x", "[::1]x", "-" },
        { "[::1", "[::1", "-" },
    };
    for (const auto& c : cases) {
        // Both results are new for every row, so a port from the row before cannot hide a missing
        // one.
        NSmartPtr<NString> host;
        NSmartPtr<NNumber> port;
        RDPFileImport::splitHostAndPort(str(c.text), host, port);
        EXPECT_EQ(text(host), c.host) << c.text;
        EXPECT_EQ(shown(port), c.port) << c.text;
    }

    // A user name is split only while the domain is null. An empty domain counts as given, so
    // "bob@corp" stays whole in that row. The "@" is tried before the backslash: "a@b\c" gives the
    // user "a" and the domain "b\c".
    const struct {
        const char* domain;
        const char* user;
        const char* expectedDomain;
        const char* expectedUser;
    } users[] = {
        { nullptr, "bob@corp", "corp", "bob" },
        { nullptr, "CORP\\bob", "CORP", "bob" },
        { nullptr, "a@b\\c", "b\\c", "a" },
        { "", "bob@corp", "", "bob@corp" },
        { nullptr, "bob", "(null)", "bob" },
    };
    for (const auto& u : users) {
        NSmartPtr<NString> domain = u.domain != nullptr ? str(u.domain) : nullptr;
        NSmartPtr<NString> user = str(u.user);
        // Both arguments are read and then replaced, which is why they are named variables and not
        // passed straight from the table.
        RDPFileImport::splitUserAndDomain(domain, user);
        EXPECT_EQ(text(domain), u.expectedDomain) << u.user;
        EXPECT_EQ(text(user), u.expectedUser) << u.user;
    }
}

TEST(RDPFileImportTest, TextEntriesAndTheirTypes)
{
    // Four names survive. Names are lower-cased and the blanks around "host:1" are removed. Lines
    // are dropped for an empty value, the unknown type "b", an "i" value that is no number,
    // missing colons and an empty name. Line ends may be "\r\n" or "\n", even mixed. The last line
    // repeats "session bpp" in capitals and replaces 16 with 24.
    NSmartPtr<NMutableDictionary> entries = RDPFileImport::parseText(str("Full Address:s: host:1 \r\n"
                                                                         "session bpp:i:16\r\n"
                                                                         "redirectprinters:s:1\n"
                                                                         "alternate shell:s:\r\n"
                                                                         "shell working directory:s:c:\\a:b\n"
                                                                         "compression:b:1\n"
                                                                         "audiomode:i:x\n"
                                                                         "no colons\n"
                                                                         ":s:no name\n"
                                                                         "SESSION BPP:i:24\n"));
    EXPECT_EQ(sortedKeys(entries),
        Strings({ "full address", "redirectprinters", "session bpp", "shell working directory" }));
    EXPECT_EQ(shown(entries->objectForKey(NSTR("full address"))), "host:1");
    EXPECT_EQ(shown(entries->objectForKey(NSTR("session bpp"))), "24");
    // Only the first two colons separate name, type and value, so a path with its own colons stays
    // complete.
    EXPECT_EQ(shown(entries->objectForKey(NSTR("shell working directory"))), "c:\\a:b");

    // A text "redirectprinters" is skipped; the address wins over "server port".
    NSmartPtr<RFBServerSettings> computer;
    ASSERT_EQ(RDPFileImport::importDictionary(NSTR("n"), entries, computer, false, nullptr), 0);
    EXPECT_EQ(computer->port(), 1);
    // The entry was kept as text by the parser, and it is the import step that ignores it, since
    // it expects a number there. The stored values are read directly so that a default cannot hide
    // a wrong entry.
    EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("rdp.redirectPrinters")), nullptr);
    EXPECT_EQ(text(computer->stringForKey(NSTR("rdp.performanceProfile"))), "rdp.performanceProfileAuto");

    // A dotted capital I is no "i" in any locale: the name is lower-cased in ASCII only.
    NSmartPtr<NMutableDictionary> turkish = RDPFileImport::parseText(str("FULL ADDRESS:s:h\nSESSİON BPP:i:16\n"));
    // The letter keeps its original bytes, so this entry is a different name from "session bpp"
    // and is not applied as one.
    EXPECT_EQ(sortedKeys(turkish), Strings({ "full address", "sessİon bpp" }));
}

// Entries are applied in the dictionary's key order, and names such as "disable wallpaper" and
// "Wallpaper" set the same value, so the order must be the one that entering every line in turn gives.
TEST(RDPFileImportTest, RepeatedNamesKeepTheOrderOfEnteringEveryLine)
{
    std::string file;
    // The reference is filled line by line with setObject, alongside the file text, so that both
    // describe the same sequence of entries.
    NSmartPtr<NMutableDictionary> inTurn = NMutableDictionary::dictionary();
    for (int round = 0; round < 3; ++round) {
        for (int name = 0; name < 40; ++name) {
            // Because 7 and 40 share no factor, every round reaches all 40 names once, in a
            // scattered order: round 0 begins with 0, 7, 14 and round 1 with 1, 8, 15. Three
            // rounds make 120 lines for 40 names.
            std::string key = "Name" + std::to_string((name * 7 + round) % 40);
            // The values are unique, since the name counter stays below 100: round 2 with counter
            // 5 gives 205. An old value that was left standing can therefore be told from the
            // newest one.
            std::string value = std::to_string(round * 100 + name);
            file += key + ":s:" + value + "\r\n";
            std::string lower = key;
            // The first letter is the only capital in these names, so changing it gives the same
            // key that the parser makes by lower-casing.
            lower[0] = 'n';
            inTurn->setObject(str(value.c_str()), str(lower.c_str()));
        }
    }
    // A later line that is not a valid entry leaves the earlier value.
    file += "name3:i:not a number\nname4:x:1\n";
    // The two bad lines added last use names that already exist in lower case. They must neither
    // replace nor remove the values of "name3" and "name4".
    NSmartPtr<NMutableDictionary> parsed = RDPFileImport::parseText(str(file.c_str()));
    NSmartPtr<NMutableArray> expectedKeys = inTurn->allKeys();
    NSmartPtr<NMutableArray> keys = parsed->allKeys();
    // Stops on different counts, because the loop reads both lists with the same index.
    ASSERT_EQ(keys->count(), expectedKeys->count());
    for (uint64_t i = 0; i < keys->count(); ++i) {
        // Comparing position by position is the real test here: equal contents in another order
        // would fail.
        EXPECT_EQ(shown(keys->objectAtIndex(i)), shown(expectedKeys->objectAtIndex(i))) << i;
        EXPECT_EQ(shown(parsed->objectForKey(keys->rawObjectAtIndex(i))),
            shown(inTurn->objectForKey(keys->rawObjectAtIndex(i))));
    }
}

// Only data that cannot be XML skips the property-list reader: a mark and blanks before the root
// element still make a property list, in UTF-8 and in UTF-16.
TEST(RDPFileImportTest, PropertyListsAfterMarksAndBlanks)
{
    const std::string plist = "<plist version=\"1.0\"><dict><key>ConnectionString</key><string>pl-host:3391</string>"
                              "</dict></plist>";
    // FF FE is the mark for UTF-16 with the low byte first. The loop below then writes each
    // character followed by a zero byte, which is correct because the sample is plain ASCII.
    std::string wide = "\xFF\xFE";
    for (char unit : "\r\n " + plist) {
        wide.push_back(unit);
        wide.push_back('\0');
    }
    for (const std::string& data : { "\xEF\xBB\xBF\n \t" + plist, wide }) {
        NSmartPtr<RFBServerSettings> computer;
        ASSERT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf(data), computer, nullptr), 0);
        EXPECT_EQ(text(computer->address()), "pl-host");
        EXPECT_EQ(computer->port(), 3391);
        // The property-list form sets the Custom performance profile, while the text entries in
        // TextEntriesAndTheirTypes lead to Auto.
        EXPECT_EQ(text(computer->stringForKey(NSTR("rdp.performanceProfile"))), "rdp.performanceProfileCustom");
    }
}

TEST(RDPFileImportTest, DataFormsAndFailures)
{
    NSmartPtr<RFBServerSettings> computer;
    // Missing data has its own code, -5. Data that is present but gives no usable computer answers
    // -1, as on the next line, where the text is well formed but names no address.
    EXPECT_EQ(RDPFileImport::importData(NSTR("n"), nullptr, computer, nullptr), -5);
    EXPECT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf("username:s:x\n"), computer, nullptr), -1);
    EXPECT_EQ(computer, nullptr);

    // UTF-16 big-endian with its mark, and the property-list form with an IPv6 connection string.
    std::u16string wide = u"full address:s:be-host:3395\r\n";
    std::string bigEndian = "\xFE\xFF";
    // The high byte goes first here: the letter "f" becomes 00 66. This matches the mark FE FF
    // written before it.
    for (char16_t unit : wide) {
        bigEndian.push_back(char(unit >> 8));
        bigEndian.push_back(char(unit & 0xFF));
    }
    ASSERT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf(bigEndian), computer, nullptr), 0);
    EXPECT_EQ(text(computer->address()), "be-host");
    EXPECT_EQ(computer->port(), 3395);

    // Stricter than splitHostAndPort in part: "h:" is refused here, where the splitter would give
    // a host without a port. "h:x" is accepted but ends with port 0, not with the default 3389
    // that a missing port gets. An empty host is refused whatever the port.
    const struct {
        const char* connection;
        int32_t result;
        const char* host;
        int32_t port;
    } strings[] = {
        { "h:3396", 0, "h", 3396 },
        { "h", 0, "h", 3389 },
        { "h:", -1, "", 0 },
        { ":3396", -1, "", 0 },
        { "h:x", 0, "h", 0 },
        { "[2001:db8::2]:3397", 0, "2001:db8::2", 3397 },
        { "2001:db8::2", 0, "2001:db8::2", 3389 },
    };
    for (const auto& s : strings) {
        NSmartPtr<NDictionary> root = NMutableDictionary::dictionaryWithObject(str(s.connection), NSTR("ConnectionString"));
        NSmartPtr<RFBServerSettings> made;
        // The sample is written by the library's own property-list writer, so the import reads
        // real XML, not a hand-made string.
        NSmartPtr<NData> data = NPropertyList::xmlDataFromObject(root);
        EXPECT_EQ(RDPFileImport::importData(NSTR("n"), data, made, nullptr), s.result) << s.connection;
        // Refused rows have no computer to look at, and going on would dereference null.
        if (s.result != 0)
            continue;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(text(made->address()), s.host) << s.connection;
        EXPECT_EQ(made->port(), s.port) << s.connection;
        EXPECT_EQ(text(made->stringForKey(NSTR("rdp.performanceProfile"))), "rdp.performanceProfileCustom");
    }

    // Hostile input: a mebibyte of junk, and a mebibyte of separators, are rejected.
    std::string junk(1 << 20, '\0');
    // The formula gives the same bytes on every run, so a failure can be repeated. The values stay
    // between 0 and 250, which means that neither UTF-16 mark can appear and the data has to be
    // refused for its content.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 251);
    EXPECT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf(junk), computer, nullptr), -1);
    EXPECT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf(std::string(1 << 20, ':')), computer, nullptr), -1);
    // A mebibyte of line ends is over a million empty lines without one entry, so the import ends
    // for lack of an address.
    EXPECT_EQ(RDPFileImport::importData(NSTR("n"), bytesOf(std::string(1 << 20, '\n')), computer, nullptr), -1);
}

TEST(VNCLocationFileTest, URLHostAndPort)
{
    auto file = [](NObject* root) { return NPropertyList::xmlDataFromObject(root); };
    auto withURL = [&](const char* url) {
        return file(NMutableDictionary::dictionaryWithObject(str(url), NSTR("URL")));
    };
    const struct {
        const char* url;
        const char* host;
        int32_t port;
    } cases[] = {
        { "vnc://screen:5901", "screen", 5901 },
        { "vnc://screen", "screen", 5900 },
        { "rdp://other", "other", 5900 },
        { "http://user:pw@web:8080/path?q=1", "web", 8080 },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer;
        ASSERT_EQ(ZVPSettings::importVNCLocationFile(NSTR("Screen"), withURL(c.url), nullptr, computer), 0) << c.url;
        EXPECT_STREQ(computer->className(), "RFBSettings");
        // The name comes from the first argument and not from the host in the URL.
        EXPECT_EQ(text(computer->name()), "Screen");
        EXPECT_EQ(text(computer->address()), c.host) << c.url;
        EXPECT_EQ(computer->port(), c.port) << c.url;
    }
    // The output starts with a real computer instead of null, so that a failed import which clears
    // or replaces it can be noticed.
    NSmartPtr<RFBServerSettings> untouched = rdp();
    NSmartPtr<RFBServerSettings> kept = untouched;
    // Five ways to fail: no property list at all, an array as the root, a dictionary without
    // "URL", a text that yields no host, and a "URL" that is a number instead of a string.
    for (NSmartPtr<NData> data : { bytesOf("not a plist"), file(NArray::arrayWithObjects2(NSTR("a"), NSTR("b"))),
             file(NMutableDictionary::dictionaryWithObject(NSTR("x"), NSTR("Name"))), withURL("no url"),
             file(NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(1), NSTR("URL"))) }) {
        EXPECT_EQ(ZVPSettings::importVNCLocationFile(NSTR("n"), data, nullptr, kept), -1);
        // Compares the pointers, so the very same object must still be there after every failed
        // import.
        EXPECT_EQ(kept, untouched);
    }
}

