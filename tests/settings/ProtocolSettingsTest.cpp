// VNC and own-protocol computers: defaults, credentials per security or authentication type and their
// keychain items, URL parameters, colour depth and server types, editors, displays and validation.
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "SettingsTestSupport.h"
#include "keychain/NKeychainMemory.h"
#include "settings/ZVCloudNames.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

template <class Kind> NSmartPtr<Kind> create(const char* type, NKeychain* keychain = nullptr)
{
    NSmartPtr<Kind> computer
        = RFBServerSettings::createForConnectionType(str(type), NSTR("A"), NSTR("h"), keychain).template as<Kind>();
    EXPECT_NE(computer, nullptr) << type;
    return computer;
}

NSmartPtr<RFBSettings> vnc(NKeychain* keychain = nullptr)
{
    return create<RFBSettings>("connectionTypeVNC", keychain);
}

NSmartPtr<ZVPSettings> zvp(NKeychain* keychain = nullptr)
{
    return create<ZVPSettings>("connectionTypeZVP", keychain);
}

// The value as text: strings bare, numbers and containers by their description, "-" for none.
std::string shown(const NObject* value)
{
    if (value == nullptr)
        return "-";
    if (const NString* text = queryInterfaceAs<NString>(value))
        return text->stdString();
    return text(value->description());
}

NSmartPtr<NDictionary> parameters(std::vector<std::pair<const char*, const char*>> pairs)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        dictionary->setObject(str(value), str(key));
    return dictionary;
}

NSmartPtr<NDictionary> storedItem(NKeychain* keychain, RFBServerSettings* computer)
{
    NSmartPtr<NData> data = keychain->dataForService(computer->serverUid());
    return data != nullptr ? NPropertyList::read(data).as<NDictionary>() : nullptr;
}

NSmartPtr<NDictionary> display(uint32_t id, int32_t width, int32_t height)
{
    NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
    record->setObject(NNumber::numberWithUnsignedInt(id), NSTR("displayId"));
    record->setObject(NNumber::numberWithInt(width), NSTR("width"));
    record->setObject(NNumber::numberWithInt(height), NSTR("height"));
    return record;
}

Strings errorKeys(RFBServerSettings* computer)
{
    Strings keys;
    NSmartPtr<NMutableArray> errors = computer->validate();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        keys.push_back(text(error->key()) + "=" + text(error->error()));
    }
    return keys;
}

TEST(ProtocolDefaultsTest, NewComputersAnswerTheirKindsDefaults)
{
    NSmartPtr<RFBSettings> screen = vnc();
    NSmartPtr<ZVPSettings> omra = zvp();
    const struct {
        RFBServerSettings* computer;
        const char* key;
        const char* value;
    } cases[] = {
        { screen, "securityType", "-1" },
        { screen, "serverType", "serverType.auto" },
        { screen, "vnc.keyboardMode", "vnc.keyboardModeUnicode" },
        { screen, "vnc.keyboardType", "vnc.keyboardTypeANSI" },
        { screen, "apple.qualityLevel", "apple.qualityLevelHigh" },
        { screen, "apple.encryptionMode", "apple.encryptionMode.passwordsAndKeys" },
        { screen, "apple.displayType", "apple.hardwareDisplay" },
        { screen, "apple.activeDisplayID", "4294967295" },
        { screen, "generic.preferredBpp", "16" },
        { screen, "apple.autoUpdateFramebuffer", "true" },
        { screen, "apple.keyboardModeSendClipboard", "false" },
        { screen, "needStoreAuth", "true" },
        { screen, "clipboard.isAutoSyncEnabled", "true" },
        { screen, "port", "-" },
        { screen, "apple.display.list", "-" },
        { omra, "zvp.protocol", "zvp.protocol.tcp" },
        { omra, "zvp.authType", "-1" },
        { omra, "zvp.needStoreAuth", "true" },
        { omra, "zvp.enableH264", "true" },
        { omra, "zvp.disableHEVCHWEnc", "false" },
        { omra, "zvp.enablePrinting", "false" },
        { omra, "zvp.qualityLevel", "zvp.qualityLevel.balanced" },
        { omra, "zvp.activeDisplayID", "4294967295" },
        { omra, "zvp.keyboardMode", "zvp.keyboardModeUnicode" },
        { omra, "clipboard.isAutoSyncEnabled", "true" },
        { omra, "zvp.port", "-" },
        { omra, "hostOS", "other" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.computer->valueForKey(str(c.key))), c.value) << c.computer->className() << " " << c.key;
    EXPECT_EQ(screen->port(), 5900);
    EXPECT_EQ(screen->ardPort(), 3283);
    EXPECT_EQ(screen->activeDisplayId(), 0xFFFFFFFFu);
    EXPECT_EQ(text(screen->protocolName()), "VNC");
    EXPECT_TRUE(screen->hasSecurityType());
    EXPECT_EQ(omra->port(), 5850);
    EXPECT_EQ(omra->activeDisplayId(), 0xFFFFFFFFu);
    EXPECT_EQ(text(omra->protocolName()), "OMRA");
    EXPECT_TRUE(omra->isClipboardAutoSyncEnabled());
    EXPECT_FALSE(omra->clipboardCanUserSend());
}

TEST(ProtocolDefaultsTest, KeyListsOfTheKinds)
{
    NSmartPtr<RFBSettings> screen = vnc();
    Strings shared = strings(screen->sharedKeys());
    EXPECT_EQ(Strings(shared.begin() + 5, shared.begin() + 17),
        Strings({ "port", "ard.port", "securityType", "serverType", "hostOS", "vnc.keyboardMode",
            "apple.keyboardModeSendClipboard", "apple.autoUpdateFramebuffer", "droid.keyboardType",
            "serverKeyboardLayout", "wantsCursorBitmap", "wantsCursorPosition" }));
    EXPECT_EQ(strings(screen->localKeys()).size(), 4u + 8u + 1u);

    NSmartPtr<ZVPSettings> omra = zvp();
    auto sharedOf = [&] {
        Strings keys = strings(omra->sharedKeys());
        return Strings(keys.begin() + 5, keys.end() - 11);
    };
    EXPECT_EQ(sharedOf(), Strings({ "zvp.port", "zvp.authType", "zvp.protocol" }));
    omra->setIntForKey(8, NSTR("zvp.authType"));
    omra->setAgentKind(NSTR("agent.useCloud"));
    EXPECT_EQ(sharedOf(), Strings({ "zvp.port" }));
    EXPECT_EQ(strings(omra->localKeys()).size(), 4u + 12u + 1u);
}

TEST(VNCSettingsTest, ColourDepthAndServerTypeRules)
{
    NSmartPtr<RFBSettings> computer = vnc();
    for (int32_t bits : { 8, 16, 32 }) {
        computer->setValueForKey(NNumber::numberWithInt(bits), NSTR("generic.preferredBpp"));
        EXPECT_EQ(computer->preferredBpp(), bits);
    }
    computer->setValueForKey(NNumber::numberWithInt(24), NSTR("generic.preferredBpp"));
    EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("generic.preferredBpp")), nullptr);
    EXPECT_EQ(computer->preferredBpp(), 16);

    const struct {
        const char* serverType;
        const char* hostOS;
    } types[] = {
        { "x11vnc", "linux" },
        { "apple", "macosx" },
        { "serverType.vine", "macosx" },
        { "realvnc", "windows" },
        { "ultra", "windows" },
        { "other", "windows" },
        { "serverType.auto", "windows" },
    };
    for (const auto& t : types) {
        NSmartPtr<RFBSettings> server = vnc();
        server->setHostOS(NSTR("windows"));
        server->setServerType(str(t.serverType));
        EXPECT_EQ(text(server->stringForKey(NSTR("hostOS"))), t.hostOS) << t.serverType;
    }

    // Apple servers never keep 8-bit colour, and are offered 16 and 32 bits only.
    computer->setPreferredBpp(NNumber::numberWithInt(8));
    EXPECT_EQ(computer->itemForKey(NSTR("generic.preferredBpp"))->arrayForKey(NSTR("values"))->count(), 3u);
    computer->setServerType(NSTR("apple"));
    EXPECT_TRUE(computer->isAppleServer());
    EXPECT_EQ(computer->preferredBpp(), 16);
    EXPECT_EQ(text(computer->protocolName()), "Screen Sharing");
    NSmartPtr<NDictionary> depths = computer->itemForKey(NSTR("generic.preferredBpp"));
    EXPECT_EQ(shown(depths->objectForKey(NSTR("values"))),
        shown(NArray::arrayWithObjects2(NNumber::numberWithInt(16), NNumber::numberWithInt(32))));
    EXPECT_EQ(strings(depths->arrayForKey(NSTR("friendlyValues"))), Strings({ "16 bits", "32 bits" }));
    computer->setServerType(nullptr);
    EXPECT_EQ(text(computer->serverType()), "serverType.auto");

    // A stored Apple computer with 8 bits is raised when it is read.
    NSmartPtr<NMutableDictionary> stored = nMake<NMutableDictionary>(computer->sharedValues().get());
    stored->setObject(NSTR("apple"), NSTR("serverType"));
    stored->setObject(NNumber::numberWithInt(8), NSTR("generic.preferredBpp"));
    EXPECT_EQ(RFBServerSettings::createFromDictionary(stored, nullptr, false).as<RFBSettings>()->preferredBpp(), 16);
}

TEST(VNCSettingsTest, SecurityTypesKeepTheirCredentialsInTheItem)
{
    const struct {
        int32_t type;
        Strings itemKeys;
        const char* userName;
        bool needStoreAuth;
    } cases[] = {
        { -1, {}, nullptr, true },
        { 1, {}, nullptr, true },
        { 2, { "vncPassword" }, nullptr, true },
        { 30, { "applePassword", "appleUsername" }, "apple-user", true },
        { 31, {}, nullptr, false },
        { 32, {}, nullptr, false },
        { 34, {}, nullptr, true },
        { 113, { "ultraPassword", "ultraUsername" }, "ultra-user", true },
        { 259, { "plainPassword", "plainUsername" }, "plain-user", true },
        // Remembered like 259: its credentials were read but never written.
        { 262, { "plainPassword", "plainUsername" }, nullptr, true },
    };
    for (const auto& c : cases) {
        NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
        NSmartPtr<RFBSettings> computer = vnc(keychain);
        computer->setSecurityType(c.type);
        computer->setVncPassword(NSTR("vnc-pw"));
        computer->setAppleUsername(NSTR("apple-user"), NSTR("apple-pw"));
        computer->setUltraUsername(NSTR("ultra-user"), NSTR("ultra-pw"));
        computer->setPlainUsername(NSTR("plain-user"), NSTR("plain-pw"));
        EXPECT_EQ(computer->needStoreAuth(), c.needStoreAuth) << c.type;
        EXPECT_EQ(text(computer->userName()), c.userName != nullptr ? c.userName : "(null)") << c.type;
        ASSERT_EQ(computer->saveSecrets(), 0) << c.type;
        NSmartPtr<NDictionary> item = storedItem(keychain, computer);
        EXPECT_EQ(item != nullptr ? sortedKeys(item) : Strings(), c.itemKeys) << c.type;

        NSmartPtr<RFBSettings> loaded
            = RFBServerSettings::createFromDictionary(computer->sharedValues(), computer->localValues(), false)
                  .as<RFBSettings>();
        ASSERT_NE(loaded, nullptr);
        loaded->setKeychain(keychain);
        if (c.type == 2) {
            EXPECT_EQ(text(loaded->vncPassword()), "vnc-pw");
        }
        if (c.type == 262) {
            EXPECT_EQ(text(loaded->plainPassword()), "plain-pw");
        }
        EXPECT_EQ(loaded->hasVncPassword(), c.type == 2);

        // Saving drops what is not to be stored: types 31 and 32 lose their choice too.
        computer->dropUnstoredSecrets();
        EXPECT_EQ(computer->securityType(), c.needStoreAuth ? c.type : -1) << c.type;
        computer->setNeedStoreAuth(false);
        computer->dropUnstoredSecrets();
        EXPECT_EQ(computer->securityType(), -1) << c.type;
        EXPECT_EQ(computer->vncPassword(), nullptr);
        EXPECT_EQ(text(computer->appleUsername()), "apple-user") << "user names stay";
    }
    // A type 30 user without a password writes nothing.
    NSmartPtr<RFBSettings> computer = vnc();
    computer->setSecurityType(30);
    computer->setAppleUsername(NSTR("apple-user"), nullptr);
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    computer->fillKeychainItem(item);
    EXPECT_EQ(item->count(), 0u);
}

// A computer's secrets travel as texts of a property list, which keeps an empty one: an empty
// password (a server that takes none) comes back empty, not missing.
TEST(ProtocolDefaultsTest, EmptyPasswordsComeBackEmpty)
{
    const struct {
        const char* type;
        const char* key;
        std::function<void(RFBServerSettings*)> prepare;
    } cases[] = {
        { "connectionTypeVNC", "vncPassword", [](RFBServerSettings* c) { c->setIntForKey(2, NSTR("securityType")); } },
        { "connectionTypeZVP", "zvp.password", [](RFBServerSettings* c) { c->setIntForKey(5, NSTR("zvp.authType")); } },
        { "connectionTypeRDP", "rdp.password", [](RFBServerSettings*) {} },
        { "connectionTypeVNC", "ssh.tunnelPassword",
            [](RFBServerSettings* c) {
                c->setUseSshTunnel(true);
                c->setSshTunnelNeedStoreAuth(true);
            } },
    };
    for (const auto& c : cases) {
        NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
        NSmartPtr<RFBServerSettings> computer = create<RFBServerSettings>(c.type, keychain);
        c.prepare(computer);
        computer->setValueForKey(NSTR(""), str(c.key));
        ASSERT_EQ(computer->saveSecrets(), 0) << c.key;
        NSmartPtr<RFBServerSettings> loaded
            = RFBServerSettings::createFromDictionary(computer->sharedValues(), computer->localValues(), false);
        loaded->setKeychain(keychain);
        EXPECT_EQ(text(loaded->stringForKey(str(c.key))), "") << c.type << " " << c.key;
    }
}

TEST(VNCSettingsTest, URLParametersChooseOneCredentialAndThePort)
{
    const struct {
        std::vector<std::pair<const char*, const char*>> parameters;
        int32_t type;
        int32_t port;
    } cases[] = {
        { { { "vncPassword", "v" }, { "appleUsername", "a" } }, 2, 5900 },
        { { { "appleUsername", "a" }, { "applePassword", "p" }, { "port", "5901" } }, 30, 5901 },
        { { { "ultraUsername", "u" }, { "urlPort", "5902" }, { "port", "5901" } }, 113, 5902 },
        { { { "unixUsername", "x" }, { "unixPassword", "y" }, { "port", "many" } }, 259, 0 },
        { { { "sshTunnelUsername", "t" } }, -1, 5900 },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBSettings> computer = vnc();
        computer->applyURLParameters(parameters(c.parameters));
        EXPECT_EQ(computer->securityType(), c.type);
        EXPECT_EQ(computer->port(), c.port);
    }
    NSmartPtr<RFBSettings> computer = vnc();
    computer->applyURLParameters(parameters({ { "appleUsername", "a" }, { "applePassword", "p" } }));
    EXPECT_EQ(text(computer->userName()), "a");
    EXPECT_EQ(text(computer->applePassword()), "p");
    EXPECT_TRUE(computer->secretsModified());
}

TEST(VNCSettingsTest, EncodingsAreStoredByNumberAndPresentedByName)
{
    NSmartPtr<RFBSettings> computer = vnc();
    EXPECT_EQ(shown(computer->preferredEncodings()), shown(computer->valueForKey(NSTR("generic.preferredEncodings"))));
    NSmartPtr<NArray> presented = computer->preferredEncodings();
    ASSERT_EQ(presented->count(), 7u);
    Strings names;
    for (uint64_t i = 0; i < presented->count(); ++i)
        names.push_back(text(presented->objectAtIndex(i).as<NArray>()->objectAtIndex(0)));
    EXPECT_EQ(names, Strings({ "Zlib", "ZRLE", "ZlibHex", "Tight", "Hextile", "CoRRE", "RRE" }));
    EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("generic.preferredEncodings")), nullptr);

    auto pair = [](NObject* first, bool enabled) {
        return NArray::arrayWithObjects2(first, enabled ? NNumber::trueNumber() : NNumber::falseNumber());
    };
    NSmartPtr<NMutableArray> edited = NMutableArray::array();
    edited->addObject(pair(NSTR("Tight"), true));
    edited->addObject(pair(NSTR("Ultra"), false));
    edited->addObject(pair(NSTR("tight"), true));
    edited->addObject(pair(NNumber::numberWithInt(1011), true));
    edited->addObject(NSTR("not a pair"));
    computer->setPreferredEncodings(edited);
    NSmartPtr<NArray> stored = computer->settingsDictionary()->arrayForKey(NSTR("generic.preferredEncodings"));
    NSmartPtr<NMutableArray> expected = NMutableArray::array();
    expected->addObject(pair(NNumber::numberWithInt(7), true));
    expected->addObject(pair(NNumber::numberWithInt(9), false));
    expected->addObject(pair(NNumber::numberWithInt(-1), true));
    expected->addObject(pair(NNumber::numberWithInt(1011), true));
    EXPECT_TRUE(stored->isEqual(expected)) << shown(stored);
    // A number without a name is presented as the number, so that the pair survives the next edit.
    NSmartPtr<NArray> again = computer->preferredEncodings();
    EXPECT_EQ(text(again->objectAtIndex(0).as<NArray>()->objectAtIndex(0)), "Tight");
    EXPECT_TRUE(again->objectAtIndex(3).as<NArray>()->objectAtIndex(0)->isEqual(NNumber::numberWithInt(1011)));
    computer->setPreferredEncodings(again);
    EXPECT_TRUE(computer->settingsDictionary()->arrayForKey(NSTR("generic.preferredEncodings"))->isEqual(expected));
    EXPECT_EQ(RFBSettings::encodingNumber(nullptr), -1);
    EXPECT_EQ(RFBSettings::encodingName(3), nullptr);
}

TEST(VNCSettingsTest, AppleDisplaysAndTheirTitles)
{
    NSmartPtr<RFBSettings> computer = vnc();
    EXPECT_EQ(computer->displayTitles(), nullptr);
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(display(0xFFFFFFFF, 3840, 1080));
    list->addObject(display(7, 1920, 1080));
    computer->setDisplayList(list);
    EXPECT_FALSE(computer->hasDisplaySelection());
    NSmartPtr<NMutableDictionary> noWidth = NMutableDictionary::dictionary();
    noWidth->setObject(NNumber::numberWithInt(900), NSTR("height"));
    list->addObject(noWidth);
    computer->setDisplayList(list);
    EXPECT_TRUE(computer->hasDisplaySelection());
    EXPECT_EQ(strings(computer->displayTitles()),
        Strings({ "Combined: 3840x1080", "Display 1: 1920x1080", "Display 2: 0x900" }));
    NSmartPtr<NDictionary> choice = computer->itemForKey(NSTR("apple.activeDisplayID"));
    EXPECT_EQ(strings(choice->arrayForKey(NSTR("friendlyValues"))),
        Strings({ "Combined (3840x1080)", "Display 1 (1920x1080)" }))
        << "a record without a display id is no choice";
    EXPECT_EQ(choice->arrayForKey(NSTR("values"))->count(), 2u);
    computer->setActiveDisplayIndex(1);
    EXPECT_EQ(computer->activeDisplayId(), 7u);
}

TEST(VNCSettingsTest, EditorsAndPortValidation)
{
    NSmartPtr<RFBSettings> computer = vnc();
    NSmartPtr<NDictionary> security = computer->itemForKey(NSTR("securityType"));
    EXPECT_EQ(shown(security->objectForKey(NSTR("values"))), "[-1, 1, 2, 113, 30, 259]");
    EXPECT_NE(security->arrayForKey(NSTR("values"))->objectAtIndex(0).as<NNumber>(), nullptr) << "numbers, not texts";
    EXPECT_EQ(strings(security->arrayForKey(NSTR("friendlyValues"))).front(), "Ask if needed");
    EXPECT_EQ(text(computer->itemForKey(NSTR("port"))->objectForKey(NSTR("promptValue"))), "promptPort");
    EXPECT_EQ(
        text(computer->itemForKey(NSTR("generic.preferredEncodings"))->objectForKey(NSTR("type"))), "multiselect");
    EXPECT_EQ(text(computer->itemForKey(NSTR("address"))->objectForKey(NSTR("promptValue"))), "promptAddress");

    const struct {
        int64_t port;
        bool valid;
    } ports[] = { { 0, false }, { 1, true }, { 65535, true }, { 65536, false } };
    EXPECT_EQ(errorKeys(computer), Strings());
    for (const auto& p : ports) {
        computer->setPort(int32_t(p.port));
        EXPECT_EQ(errorKeys(computer), p.valid ? Strings() : Strings({ "port=errorServerPort" })) << p.port;
    }
}

TEST(ZVPSettingsTest, AuthTypesKeepTheirCredentialsInTheItem)
{
    const struct {
        int32_t type;
        Strings itemKeys;
        bool needStoreAuth;
    } cases[] = {
        { -1, {}, true },
        { 0, {}, true },
        { 5, { "zvpPassword" }, true },
        { 6, { "zvpPassword", "zvpUsername" }, true },
        { 2, {}, false },
        { 3, {}, false },
        { 8, {}, false },
    };
    for (const auto& c : cases) {
        NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
        NSmartPtr<ZVPSettings> computer = zvp(keychain);
        computer->setIntForKey(c.type, NSTR("zvp.authType"));
        computer->setValueForKey(NSTR("user"), NSTR("zvp.username"));
        computer->setValueForKey(NSTR("secret"), NSTR("zvp.password"));
        EXPECT_EQ(computer->needStoreAuth(), c.needStoreAuth) << c.type;
        EXPECT_EQ(text(computer->userName()), "user");
        ASSERT_EQ(computer->saveSecrets(), 0);
        NSmartPtr<NDictionary> item = storedItem(keychain, computer);
        EXPECT_EQ(item != nullptr ? sortedKeys(item) : Strings(), c.itemKeys) << c.type;
        computer->dropUnstoredSecrets();
        EXPECT_EQ(computer->intForKey(NSTR("zvp.authType")), c.needStoreAuth ? c.type : -1) << c.type;
        EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("zvp.password")) != nullptr, c.needStoreAuth);
    }
    NSmartPtr<ZVPSettings> computer = zvp();
    computer->setIntForKey(6, NSTR("zvp.authType"));
    computer->setNeedStoreAuth(false);
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    computer->setValueForKey(NSTR("secret"), NSTR("zvp.password"));
    computer->fillKeychainItem(item);
    EXPECT_EQ(item->count(), 0u);
    computer->forgetPasswords();
    EXPECT_EQ(computer->intForKey(NSTR("zvp.authType")), -1);
}

TEST(ZVPSettingsTest, URLParameters)
{
    const struct {
        std::vector<std::pair<const char*, const char*>> parameters;
        const char* key;
        const char* value;
    } cases[] = {
        { { { "username", "u" } }, "zvp.authType", "6" },
        { { { "username", "u" } }, "zvp.password", "-" },
        { { { "username", "u" }, { "accessCode", "123" } }, "zvp.authType", "6" },
        { { { "accessCode", "123" } }, "zvp.password", "123" },
        { { { "accessCode", "123" } }, "zvp.authType", "5" },
        { { { "auth", "askFT" } }, "zvp.authType", "8" },
        { { { "auth", "askObserve" } }, "zvp.authType", "2" },
        { { { "auth", "askControl" } }, "zvp.authType", "3" },
        { { { "auth", "other" } }, "zvp.authType", "-" },
        { { { "scaling", "0" } }, "zvp.enableScaling", "false" },
        { { { "scaling", "1" } }, "zvp.enableScaling", "true" },
        { { { "scaling", "yes" } }, "zvp.enableScaling", "false" },
        { { { "sound", "0" } }, "zvp.enableSound", "false" },
        { { { "quality", "sharp" } }, "zvp.qualityLevel", "apple.qualityLevel.sharp" },
        { { { "quality", "smooth" } }, "zvp.qualityLevel", "zvp.qualityLevel.smooth" },
        { { { "quality", "fuzzy" } }, "zvp.qualityLevel", "-" },
        { { { "sshTunnelUsername", "t" } }, "ssh.useTunnel", "true" },
    };
    for (const auto& c : cases) {
        NSmartPtr<ZVPSettings> computer = zvp();
        computer->setValueForKey(NSTR("old"), NSTR("zvp.password"));
        if (std::string(c.key) == "zvp.password")
            computer->settingsDictionary()->removeObjectForKey(NSTR("zvp.password"));
        computer->applyURLParameters(parameters(c.parameters));
        EXPECT_EQ(shown(computer->settingsDictionary()->objectForKey(str(c.key))), c.value)
            << c.parameters.front().first << " " << c.key;
    }
    NSmartPtr<ZVPSettings> computer = zvp();
    computer->setValueForKey(NSTR("old"), NSTR("zvp.password"));
    computer->applyURLParameters(parameters({ { "username", "u" } }));
    EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("zvp.password")), nullptr)
        << "a user name alone removes the stored password";
    NSmartPtr<NMutableDictionary> ports = NMutableDictionary::dictionary();
    ports->setObject(NNumber::numberWithInt(6000), NSTR("port"));
    ports->setObject(NNumber::numberWithInt(6001), NSTR("urlPort"));
    computer->applyURLParameters(ports);
    EXPECT_EQ(computer->port(), 6001);
    computer->applyURLParameters(parameters({ { "port", "7000" } }));
    EXPECT_EQ(computer->port(), 6001) << "a port that is no number is ignored";
}

TEST(ZVPSettingsTest, DisplaysModesEditorsAndValidation)
{
    NSmartPtr<ZVPSettings> computer = zvp();
    EXPECT_EQ(computer->displayTitles(), nullptr);
    EXPECT_FALSE(computer->hasDisplaySelection());
    EXPECT_EQ(computer->itemForKey(NSTR("zvp.activeDisplayID"))->arrayForKey(NSTR("values"))->count(), 0u);
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(display(0xFFFFFFFF, 800, 600));
    list->addObject(display(0xFFFFFFFE, 800, 600));
    computer->setDisplayList(list);
    EXPECT_FALSE(computer->hasDisplaySelection());
    list->addObject(display(41, 800, 600));
    computer->setDisplayList(list);
    EXPECT_TRUE(computer->hasDisplaySelection());
    EXPECT_EQ(
        strings(computer->displayTitles()), Strings({ "Combined 800x600", "Splitted 800x600", "Display 1: 800x600" }));
    list->addObject(display(42, 1024, 768));
    list->addObject(NSTR("not a display"));
    computer->setDisplayList(list);
    EXPECT_EQ(strings(computer->displayTitles()),
        Strings(
            { "Combined 800x600", "Splitted 800x600", "Display 1: 800x600", "Display 2: 1024x768", "Display 3: 0x0" }));
    NSmartPtr<NDictionary> choice = computer->itemForKey(NSTR("zvp.activeDisplayID"));
    EXPECT_EQ(choice->arrayForKey(NSTR("values"))->count(), 4u);
    EXPECT_EQ(strings(choice->arrayForKey(NSTR("friendlyValues"))).back(), "Display 2: 1024x768");
    computer->setActiveDisplayIndex(3);
    EXPECT_EQ(computer->activeDisplayId(), 42u);

    for (int32_t index = 0; index < 10; ++index) {
        NSmartPtr<NString> key = ZVPSettings::displayModeKey(index);
        EXPECT_EQ(text(key), "zvp.display" + std::to_string(index) + "ModeID");
        EXPECT_EQ(ZVPSettings::displayIndexOfModeKey(key), index);
        computer->setDisplayModeIdForDisplay(index, 0x80000000u + uint32_t(index));
        EXPECT_EQ(computer->displayModeIdForDisplay(index)->unsignedIntValue(), 0x80000000u + uint32_t(index));
    }
    computer->setDisplayModeIdForDisplay(10, 1);
    EXPECT_EQ(computer->displayModeIdForDisplay(10), nullptr);
    EXPECT_EQ(ZVPSettings::displayModeKey(10), nullptr);
    EXPECT_EQ(ZVPSettings::displayIndexOfModeKey(NSTR("zvp.port")), -1);

    NSmartPtr<NDictionary> auth = computer->itemForKey(NSTR("zvp.authType"));
    EXPECT_EQ(shown(auth->objectForKey(NSTR("values"))), "[-1, 0, 5, 6]");
    EXPECT_NE(auth->arrayForKey(NSTR("values"))->objectAtIndex(0).as<NNumber>(), nullptr) << "numbers, not texts";
    EXPECT_EQ(strings(auth->arrayForKey(NSTR("friendlyValues"))).size(), 4u);

    const struct {
        int64_t port;
        const char* agent;
        bool valid;
    } ports[] = {
        { 0, "agent.useAgentNone", false },
        { 1, "agent.useAgentNone", true },
        { 65535, "agent.useLocal", true },
        { 65536, "agent.useAgentNone", false },
        { 0, "agent.useCloud", true },
    };
    for (const auto& p : ports) {
        NSmartPtr<ZVPSettings> checked = zvp();
        checked->setAgentKind(str(p.agent));
        if (std::string(p.agent) == "agent.useCloud")
            checked->setAgentMachineUID(NSTR("M-1"));
        checked->setPort(int32_t(p.port));
        EXPECT_EQ(errorKeys(checked), p.valid ? Strings() : Strings({ "zvp.port=errorServerPort" }))
            << p.port << " " << p.agent;
    }
}

TEST(ZVPSettingsTest, OffersUserAuthType)
{
    auto offers = [](std::initializer_list<int32_t> types) {
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        for (int32_t type : types)
            array->addObject(NNumber::numberWithInt(type));
        return ZVPSettings::offersUserAuthType(array);
    };
    EXPECT_FALSE(offers({}));
    EXPECT_FALSE(offers({ 9 }));
    EXPECT_FALSE(offers({ 4, 9 }));
    EXPECT_TRUE(offers({ 9, 6 }));
    EXPECT_FALSE(ZVPSettings::offersUserAuthType(nullptr));
}

} // namespace

namespace {

// zvtool computer with VNC and own-protocol computers, read by plistlib; items written with zvtool keychain.
TEST(ProtocolToolTest, PythonReadsStoredEncodingsDisplaysAndItems)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command
        = std::string("/usr/bin/python3 '") + source + "/tests/settings/protocol_settings_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
