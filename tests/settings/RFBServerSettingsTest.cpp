/*
 * These tests drive RFBServerSettings through its factory calls and check what the resulting
 * object stores, derives, hides, copies and reports. Most build an object with create() or from a
 * dictionary, change it through setters or directly in its settings dictionary, then read it back
 * through the public accessors. TestKindSettings and SecondTestKindSettings, registered here, let
 * the class factory pick a protocol kind with known keys, and TestFormModel does the same for
 * forms. BareEntry covers the ZVCommonSettings behaviour that needs no filled-in defaults. The
 * registrations are shared by the whole test program, while each test makes its own settings
 * objects.
 */
#include "settings/RFBServerSettings.h"

#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NNumber.h"
#include "SettingsTestSupport.h"
#include "TestKinds.h"
#include "keychain/NKeychainMemory.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVServerInfo.h"
#include "settings/forms/ZVCommonModel.h"

using namespace settingstest;

// The order of these two registrations matters: both classes accept "connectionTypeTest", and the
// tests expect the one registered first to get it. Swapping them would make
// create("connectionTypeTest") return a SecondTestKindSettings.
N_REGISTER_CLASS(TestKindSettings, RFBServerSettings)
N_REGISTER_CLASS(SecondTestKindSettings, RFBServerSettings)

namespace {

using Strings = std::vector<std::string>;

// Serves "settingsModelKind.Test" with a form that names the object it was built for.
class TestFormModel final : public ZVCommonModel {
    N_CLASS_NAME(TestFormModel)
public:
    N_QUERY_INTERFACE(ZVCommonModel)

    bool acceptsKind(const NString* kind, const NDictionary*) const override
    {
        // The null check must come first, since isEqual is called through kind. A null kind is
        // simply not accepted.
        return kind != nullptr && kind->isEqual(NSTR("settingsModelKind.Test"));
    }
    NSmartPtr<NArray> buildForm(const NString*, const NDictionary*, ZVSettingsModel* settings) override
    {
        // The form has exactly two entries, a section header and the key "name". The header
        // carries the settings pointer, which the forms test reads back under "sectionSubmodel" to
        // prove that the form was built for the right object.
        NSmartPtr<NMutableArray> form = NMutableArray::array();
        addSectionHeader(form, NSTR("Test"), 0, settings, nullptr);
        form->addObject(NSTR("name"));
        return form;
    }
};

// Without this registration formForKind would have no model accepting "settingsModelKind.Test",
// and the forms test would get an empty array.
N_REGISTER_CLASS(TestFormModel, ZVCommonModel)

// A bare entry: the common keys with nothing filled in.
class BareEntry final : public ZVCommonSettings {
    N_CLASS_NAME(BareEntry)
public:
    N_QUERY_INTERFACE(ZVCommonSettings)
    NSmartPtr<NMutableArray> validate() override { return NMutableArray::array(); }
    // Nothing is stored and no defaults are added, so the base class has to cope with missing
    // keys. That is why storeThumbnail() is expected to be false here but true for a created
    // computer.
    NSmartPtr<NMutableDictionary> storedValues() const override { return NMutableDictionary::dictionary(); }
    NSmartPtr<NString> displayAddress() const override { return nullptr; }
    NSmartPtr<NArray> protocolLabels() const override { return nullptr; }
    NSmartPtr<NString> osKind() const override { return NSTR("other"); }
};

// Makes a computer without a keychain. The defaults matter to callers: the address "h" is what the
// hardware address test later treats as the same host.
NSmartPtr<RFBServerSettings> create(const char* type, const char* name = "A", const char* address = "h")
{
    // A null type is passed on as null rather than as an empty string, because the two may choose
    // differently. The temporary string behind get() lives until the whole call expression ends,
    // so the raw pointer stays valid during the call.
    return RFBServerSettings::createForConnectionType(
        type != nullptr ? str(type).get() : nullptr, str(name), str(address), nullptr);
}

NSmartPtr<NDictionary> dictionaryOf(std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> pairs)
{
    // Note the argument order of setObject below: value first, key second, the reverse of the
    // pairs given here.
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        dictionary->setObject(value, str(key));
    return dictionary;
}

TEST(RFBServerSettingsTest, KindIsChosenByConnectionType)
{
    // Each row gives the type asked for, the class expected from creation, the type read back and
    // the class expected from copy(). The class and its copy differ just in the null row, where
    // the object is the plain base class but its stored type has become VNC.
    const struct {
        const char* type;
        const char* className;
        const char* storedType;
        const char* copyClassName;
    } cases[] = {
        { "connectionTypeTest", "TestKindSettings", "connectionTypeTest", "TestKindSettings" },
        { "connectionTypeTest2", "SecondTestKindSettings", "connectionTypeTest2", "SecondTestKindSettings" },
        { "connectionTypeSSH", "RFBServerSettings", "connectionTypeSSH", "RFBServerSettings" },
        { "connectionTypeUnknown", "RFBServerSettings", "connectionTypeUnknown", "RFBServerSettings" },
        { "connectionTypeVNC", "RFBSettings", "connectionTypeVNC", "RFBSettings" },
        { "connectionTypeZVP", "ZVPSettings", "connectionTypeZVP", "ZVPSettings" },
        // The copy is made from the dictionary, which reads as VNC once the defaults are filled.
        { nullptr, "RFBServerSettings", "connectionTypeVNC", "RFBSettings" },
    };
    for (const auto& c : cases) {
        const char* what = c.type != nullptr ? c.type : "null";
        NSmartPtr<RFBServerSettings> computer = create(c.type);
        EXPECT_STREQ(computer->className(), c.className) << what;
        EXPECT_EQ(text(computer->connectionType()), c.storedType) << what;
        // For the null row the dictionary holds a name and no connection type, so this covers
        // loading an entry whose type is absent. It must still give the plain base class.
        NSmartPtr<NDictionary> stored = c.type != nullptr ? dictionaryOf({ { "connectionType", str(c.type) } })
                                                          : NDictionary::dictionaryWithObject(NSTR("x"), NSTR("name"));
        EXPECT_STREQ(RFBServerSettings::createFromDictionary(stored, nullptr, false)->className(), c.className) << what;
        EXPECT_STREQ(computer->copy()->className(), c.copyClassName) << what;
    }
    // The count is a lower bound because the two kinds registered above are not the only ones in
    // the program: the table also expects RFBSettings and ZVPSettings.
    EXPECT_EQ(NClassFactory::shared()->implementationCount(kNClassFactoryByName, "RFBServerSettings") >= 2, true);
}

TEST(RFBServerSettingsTest, AComputerWithoutAKindHasNoPortOrProtocol)
{
    NSmartPtr<RFBServerSettings> ssh = create("connectionTypeSSH");
    // The plain base class has nowhere to keep a port, so this call is expected to leave port() at
    // 0.
    ssh->setPort(2222);
    EXPECT_EQ(ssh->port(), 0);
    EXPECT_EQ(text(ssh->protocolName()), "");
    EXPECT_FALSE(ssh->hasKnownProtocol());
    // SSH computers are plain RFBServerSettings objects although the class does not accept their
    // type: the base class is the fallback when no registered kind matches. A null type is the one
    // it accepts itself.
    EXPECT_FALSE(ssh->acceptsConnectionType(NSTR("connectionTypeSSH")));
    EXPECT_TRUE(ssh->acceptsConnectionType(nullptr));
    EXPECT_EQ(ssh->userName(), nullptr);
    EXPECT_EQ(ssh->displayList(), nullptr);
    // These three tunnel secrets belong to every kind that extends the base list.
    // TestKindSettings::secretKeys() starts from them and appends "test.password", so a change
    // here also affects redaction and the rewriting flag.
    EXPECT_EQ(strings(ssh->secretKeys()),
        Strings({ "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent" }));
    // With no type given, the defaults fill in VNC, and the protocol questions are answered from
    // that stored type rather than from the object's class.
    NSmartPtr<RFBServerSettings> vnc = create(nullptr);
    EXPECT_TRUE(vnc->hasKnownProtocol());
    EXPECT_TRUE(vnc->isVNCOrZVP());
}

TEST(RFBServerSettingsTest, CommonDefaultsAreFilledAtCreationAndAfterEverySet)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    // This is the live dictionary and not a snapshot, so the loop further down sees the effect of
    // each set through the same pointer.
    NMutableDictionary* settings = computer->settingsDictionary();
    EXPECT_EQ(text(settings->objectForKey(NSTR("hostOS"))), "other");
    EXPECT_EQ(text(settings->objectForKey(NSTR("serverKeyboardLayout"))), "en-US");
    EXPECT_EQ(text(settings->objectForKey(NSTR("droid.keyboardType"))), "droid.keyboardType.auto");
    EXPECT_EQ(text(settings->objectForKey(NSTR("agent.useAgentKind"))), "agent.useAgentNone");
    // These three checks compare addresses, not values: the stored flag has to be the shared true
    // or false number object itself. An equal number made separately would fail.
    EXPECT_EQ(settings->objectForKey(NSTR("privacy.storeThumbnail")).get(), NNumber::trueNumber().get());
    EXPECT_EQ(settings->objectForKey(NSTR("hideLocalCursor")).get(), NNumber::falseNumber().get());
    EXPECT_EQ(settings->objectForKey(NSTR("alwaysShowCursor")).get(), NNumber::falseNumber().get());
    NSmartPtr<NString> uid = computer->serverUid();
    ASSERT_NE(uid, nullptr);
    // The uid is in the usual GUID text form: 32 hexadecimal digits and 4 hyphens make 36
    // characters. The next checks require that it parses as a GUID and is written in upper case.
    EXPECT_EQ(uid->length(), 36u);
    EXPECT_NE(NGUID::guidWithString(uid), nullptr);
    EXPECT_EQ(text(uid), text(uid->uppercaseString()));

    for (const char* key : { "hostOS", "serverUid", "connectionType", "agent.useAgentKind" }) {
        // Setting null removes the value, and the defaults are filled again straight afterwards,
        // so none of these keys can be left missing.
        computer->setValueForKey(nullptr, str(key));
        EXPECT_NE(settings->objectForKey(str(key)), nullptr) << key;
    }
    // The computer was created as SSH. Clearing the type brings back the default, not the earlier
    // value, and clearing the uid likewise makes a new one instead of restoring the old.
    EXPECT_EQ(text(computer->connectionType()), "connectionTypeVNC");
    EXPECT_FALSE(NObjectEquals(computer->serverUid(), uid));
    EXPECT_EQ(computer->setValueForKey(NSTR("x"), NSTR("notes")), 0);
}

TEST(RFBServerSettingsTest, OldAndroidKeyboardChoicesBecomeAutomatic)
{
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        { "droid.keyboardType.softwareAutoCompletion", "droid.keyboardType.auto" },
        { "droid.keyboardType.softwareNoAutoCompletion", "droid.keyboardType.auto" },
        { "droid.keyboardType.hardware", "droid.keyboardType.hardware" },
        { "droid.keyboardType.software", "droid.keyboardType.software" },
    };
    for (const auto& c : cases) {
        // The old value goes in through a dictionary, as a stored entry would. Both software
        // variants with an auto-completion choice read as automatic, while plain "software" and
        // "hardware" are left as they are.
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createFromDictionary(
            dictionaryOf({ { "droid.keyboardType", str(c.stored) } }), nullptr, false);
        EXPECT_EQ(text(computer->androidKeyboardType()), c.read) << c.stored;
    }
}

TEST(RFBServerSettingsTest, MachineIdIsDerivedFromTheAddress)
{
    // The id is what precedes the suffix ".cloud.zevolan": "M-17.cloud.zevolan" gives "M-17", and
    // the bare suffix gives an empty string, not null. The suffix must be at the end, include its
    // leading dot and occur once, otherwise the result is null.
    const struct {
        const char* address;
        const char* machineId;
    } cases[] = {
        { "M-17.cloud.zevolan", "M-17" },
        { ".cloud.zevolan", "" },
        { "M-17.cloud.zevolan.example.org", "(null)" },
        { "M.cloud.zevolan.cloud.zevolan", "(null)" },
        { "cloud.zevolan", "(null)" },
        { "host", "(null)" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH", "A", c.address);
        // A stale id is planted directly in the dictionary, past the setter. Reads must ignore it
        // and use the address, even when the address yields no id at all.
        computer->settingsDictionary()->setObject(NSTR("stale"), NSTR("agent.machineUID"));
        EXPECT_EQ(text(computer->valueForKey(NSTR("agent.machineUID"))), c.machineId) << c.address;
        EXPECT_EQ(text(computer->agentMachineUID()), c.machineId) << c.address;
    }
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    // Writing works the other way round: the id is turned into an address, so "h" is replaced by
    // "M-2.cloud.zevolan". A null id leaves an empty address, not a missing one, since text()
    // would show "(null)" for that.
    computer->setAgentMachineUID(NSTR("M-2"));
    EXPECT_EQ(text(computer->address()), "M-2.cloud.zevolan");
    computer->setValueForKey(nullptr, NSTR("agent.machineUID"));
    EXPECT_EQ(text(computer->address()), "");
}

TEST(RFBServerSettingsTest, ANewHostDropsTheHardwareAddressUnlessATunnelIsStored)
{
    // The length is given explicitly because the first byte is zero, which would end the data at
    // once if it were measured as a C string.
    NSmartPtr<NData> mac = NData::dataWithBytes("\x00\x11\x22\x33\x44\x55", 6);
    const struct {
        const char* what;
        const char* newAddress;
        bool tunnel;
        bool kept;
    } cases[] = {
        { "other host", "other", false, false },
        { "same host", "h", false, true },
        { "other host through a stored tunnel", "other", true, true },
        { "address removed", nullptr, false, false },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
        computer->setMacAddress(mac);
        // The tunnel has to be stored before the address changes, since setAddress decides at that
        // moment whether the hardware address is kept.
        if (c.tunnel)
            computer->setValueForKey(NSTR("T-1"), NSTR("ssh.tunnelUID"));
        computer->setAddress(c.newAddress != nullptr ? str(c.newAddress).get() : nullptr);
        EXPECT_EQ(computer->macAddress() != nullptr, c.kept) << c.what;
    }
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    computer->setMacAddress(mac);
    computer->setMacAddress(nullptr);
    EXPECT_EQ(computer->macAddress(), nullptr);
}

TEST(RFBServerSettingsTest, SecretsInThePlainDictionaryMarkTheItemForRewriting)
{
    const struct {
        const char* what;
        const char* key;
        bool modified;
    } cases[] = {
        { "tunnel password", "ssh.tunnelPassword", true },
        { "key passphrase", "ssh.tunnelPublicKeyPassphrase", true },
        { "a kind's own secret", "test.password", true },
        { "no secret", "notes", false },
    };
    for (const auto& c : cases) {
        // The flag is checked on two paths: here the secret arrives with the loaded dictionary,
        // and below it is set on a new object. "test.password" counts because TestKindSettings
        // lists it in secretKeys().
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createFromDictionary(
            dictionaryOf({ { "connectionType", NSTR("connectionTypeTest") }, { c.key, NSTR("s3cret") } }), nullptr,
            false);
        EXPECT_EQ(computer->secretsModified(), c.modified) << c.what;
        NSmartPtr<RFBServerSettings> fresh = create("connectionTypeTest");
        // Creation alone must leave the flag clear, so that the check after the set measures the
        // effect of that one call.
        EXPECT_FALSE(fresh->secretsModified());
        fresh->setValueForKey(NSTR("x"), str(c.key));
        EXPECT_EQ(fresh->secretsModified(), c.modified) << c.what;
    }
}

TEST(RFBServerSettingsTest, ReadingASecretMarksTheSecretsLoaded)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeTest");
    EXPECT_FALSE(computer->secretsLoaded());
    computer->stringForKey(NSTR("notes"));
    EXPECT_FALSE(computer->secretsLoaded());
    // There is no keychain and no stored password here, yet the attempt to read one is enough to
    // mark the secrets as loaded. Reading an ordinary key such as "notes" is not.
    computer->stringForKey(NSTR("test.password"));
    EXPECT_TRUE(computer->secretsLoaded());
    // The loaded state travels with the copy, although it is not one of the keyed values.
    EXPECT_TRUE(computer->copy().as<RFBServerSettings>()->secretsLoaded());
}

TEST(RFBServerSettingsTest, DescriptionHidesSecrets)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeTest", "Office");
    computer->setValueForKey(NSTR("tunnel-pw-1"), NSTR("ssh.tunnelPassword"));
    computer->setValueForKey(NSTR("kind-pw-2"), NSTR("test.password"));
    std::string description = text(computer->description());
    // Calling rfind with position 0 tests for a prefix. The text starts with the base class name
    // even though the object is a TestKindSettings.
    EXPECT_EQ(description.rfind("RFBServerSettings ", 0), 0u) << description;
    EXPECT_EQ(description.find("tunnel-pw-1"), std::string::npos) << description;
    EXPECT_EQ(description.find("kind-pw-2"), std::string::npos) << description;
    EXPECT_NE(description.find("<REDACTED>"), std::string::npos) << description;
    EXPECT_NE(description.find("Office"), std::string::npos) << description;
    // The object itself keeps the secrets.
    EXPECT_EQ(text(computer->stringForKey(NSTR("ssh.tunnelPassword"))), "tunnel-pw-1");
}

TEST(RFBServerSettingsTest, EqualityComparesWhatIsStored)
{
    NSmartPtr<RFBServerSettings> a = create("connectionTypeTest");
    NSmartPtr<RFBServerSettings> b = a->copy().as<RFBServerSettings>();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    // Neither the scanned record nor a key that the settings do not list as stored, here
    // "test.unlisted", takes part in equality. Changing a stored value such as the notes does.
    b->setScannedServerInfo(nMake<ZVServerInfo>(NSTR("x"), NSTR("y")));
    b->setValueForKey(NSTR("derived"), NSTR("test.unlisted"));
    EXPECT_TRUE(a->isEqual(b));
    b->setNotes(NSTR("changed"));
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_FALSE(a->isEqual(NSTR("not a computer")));

    NSmartPtr<RFBServerSettings> c = a->copy().as<RFBServerSettings>();
    // The flag was filled with false by the defaults, so setting it to true is a real difference
    // between two otherwise equal copies.
    c->setHideLocalCursor(true);
    EXPECT_FALSE(a->isEqual(c));
}

TEST(RFBServerSettingsTest, CopyIsIndependentAndKeepsTheKeychain)
{
    NSmartPtr<NKeychain> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeTest"), NSTR("A"), NSTR("h"), keychain);
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(computer);
    ASSERT_NE(copy, nullptr);
    // The copy refers to the very same keychain object, while its values are separate: renaming
    // the copy leaves the original's name alone. The uid is kept, so a copy still identifies the
    // same entry.
    EXPECT_EQ(copy->keychain(), keychain.get());
    copy->setName(NSTR("B"));
    EXPECT_EQ(text(computer->name()), "A");
    EXPECT_EQ(text(copy->serverUid()), text(computer->serverUid()));
    EXPECT_EQ(ZVCommonSettings::copySettings(computer).as<RFBServerSettings>() != nullptr, true);
    // An object that is not a settings object gives null instead of a failed cast.
    EXPECT_EQ(RFBServerSettings::copySettings(NSTR("text")), nullptr);
}

TEST(RFBServerSettingsTest, CloudMachineComputersGoThroughTheCloud)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForCloudMachine(NSTR("connectionTypeTest"), NSTR("Cloud box"), NSTR("M-9"), nullptr);
    EXPECT_EQ(text(computer->address()), "M-9.cloud.zevolan");
    EXPECT_EQ(text(computer->agentMachineUID()), "M-9");
    EXPECT_EQ(text(computer->agentKind()), "agent.useCloud");
    // The display address drops the cloud suffix: "M-9.cloud.zevolan" is shown as "M-9".
    EXPECT_EQ(text(computer->displayAddress()), "M-9");
}

TEST(RFBServerSettingsTest, ScannedComputersAreMadePerConnection)
{
    struct Expected {
        const char* type;
        const char* name;
        const char* zvpProtocol;
    };
    // Makes one computer for each connection of the record, in the record's own order, and
    // compares type, name and protocol with the expected list.
    auto check = [](ZVServerInfo* record, const std::vector<Expected>& expected, const char* what) {
        NMutableArray* connections = record->connections();
        // The protocol is added to the name just when the record has several connections to tell
        // apart. Connections that yield no computer count too.
        bool appendKind = connections->count() >= 2;
        std::vector<NSmartPtr<RFBServerSettings>> made;
        for (uint64_t i = 0; i < connections->count(); ++i) {
            auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
            // The result is null for a connection type that cannot become a computer, as with FTP
            // below: four connections, three computers.
            if (NSmartPtr<RFBServerSettings> computer
                = RFBServerSettings::createForScannedServer(record, connection, appendKind, nullptr)) {
                EXPECT_EQ(computer->scannedServerInfoConnection().get(), connection) << what;
                made.push_back(computer);
            }
        }
        // A failed ASSERT returns from this lambda only, which is enough to keep the loop below
        // from indexing past the shorter list. The calling test goes on with its next record.
        ASSERT_EQ(made.size(), expected.size()) << what;
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(text(made[i]->connectionType()), expected[i].type) << what << " " << i;
            EXPECT_EQ(text(made[i]->name()), expected[i].name) << what << " " << i;
            EXPECT_EQ(text(made[i]->stringForKey(NSTR("zvp.protocol"))), expected[i].zvpProtocol) << what << " " << i;
            EXPECT_EQ(made[i]->scannedServerInfo().get(), record) << what;
        }
    };
    NSmartPtr<ZVServerInfo> both = nMake<ZVServerInfo>(NSTR("Mac"), NSTR("mac.local"));
    both->addVNCConnection(5900, 3, 889);
    // The second argument decides the stored protocol: false is expected to give
    // "zvp.protocol.udp", and true, in the mixed record below, "zvp.protocol.tcp".
    both->addZVPConnection(5950, false);
    check(both,
        { { "connectionTypeVNC", "Mac (VNC)", "(null)" }, { "connectionTypeZVP", "Mac (OMRA)", "zvp.protocol.udp" } },
        "VNC and own protocol");

    NSmartPtr<ZVServerInfo> single = nMake<ZVServerInfo>(NSTR("Mac"), NSTR("mac.local"));
    single->addVNCConnection(5900, 3, 8);
    check(single, { { "connectionTypeVNC", "Mac", "(null)" } }, "VNC only");

    NSmartPtr<ZVServerInfo> mixed = nMake<ZVServerInfo>(NSTR("Pc"), NSTR("pc.local"));
    mixed->addConnection(NSTR("connectionTypeRDP"), 3389);
    mixed->addConnection(NSTR("connectionTypeSSH"), 22);
    mixed->addConnection(NSTR("connectionTypeFTP"), 21);
    // This connection is added last but expected first, so the record does not keep its
    // connections in the order they were added. SSH gets no suffix even though the others do.
    mixed->addZVPConnection(5950, true);
    check(mixed,
        { { "connectionTypeZVP", "Pc (OMRA)", "zvp.protocol.tcp" }, { "connectionTypeRDP", "Pc (RDP)", "(null)" },
            { "connectionTypeSSH", "Pc", "(null)" } },
        "RDP, SSH, FTP and own protocol");

    NSmartPtr<ZVServerInfo> none = nMake<ZVServerInfo>(NSTR("Box"), NSTR("box.local"));
    // A record without connections can still become a computer: a null connection gives the
    // unknown type and the host's address.
    NSmartPtr<RFBServerSettings> unknown = RFBServerSettings::createForScannedServer(none, nullptr, false, nullptr);
    EXPECT_EQ(text(unknown->connectionType()), "connectionTypeUnknown");
    EXPECT_EQ(text(unknown->address()), "box.local");
    EXPECT_EQ(unknown->scannedServerInfoConnection(), nullptr);
}

TEST(RFBServerSettingsTest, ScannedCloudComputersUseTheCloudAgent)
{
    // The suffix on the host name is what marks this record as a cloud machine; "M-5" is then
    // derived from it as the machine id.
    NSmartPtr<ZVServerInfo> record
        = nMake<ZVServerInfo>(NSTR("Cloud"), NSTR("M-5")->stringByAppendingString(ZVCloudDomainSuffix()));
    record->addZVPConnection(5950, false);
    record->addVNCConnection(5900, 3, 8);
    NMutableArray* connections = record->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        NSmartPtr<RFBServerSettings> computer
            = RFBServerSettings::createForScannedServer(record, connection, true, nullptr);
        EXPECT_EQ(text(computer->agentKind()), "agent.useCloud") << i;
        EXPECT_EQ(text(computer->agentMachineUID()), "M-5") << i;
        // For a host outside the cloud the same ZVP connection would store "zvp.protocol.udp". For
        // a cloud machine the key must stay absent.
        EXPECT_EQ(computer->settingsDictionary()->objectForKey(NSTR("zvp.protocol")), nullptr) << i;
    }
}

TEST(RFBServerSettingsTest, FormsComeFromTheModelThatAcceptsTheKind)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    NSmartPtr<NArray> form = computer->formForKind(NSTR("settingsModelKind.Test"), nullptr);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->count(), 2u);
    NSmartPtr<NDictionary> header = form->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(header->objectForKey(NSTR("sectionSubmodel")).get(), computer.get());
    EXPECT_EQ(text(form->objectAtIndex(1)), "name");

    // A kind that no model accepts gives an empty array and not null, so callers can walk through
    // the result without a check. A null kind must not give null either.
    NSmartPtr<NArray> none = computer->formForKind(NSTR("settingsModelKind.Nobody"), nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count(), 0u);
    ASSERT_NE(computer->formForKind(nullptr, nullptr), nullptr);
    EXPECT_TRUE(ZVCommonModel::isLiveKind(NSTR("settingsModelKind.Live")));
    EXPECT_TRUE(ZVCommonModel::isLiveKind(NSTR("settingsModelKind.iOSLive")));
    EXPECT_FALSE(ZVCommonModel::isLiveKind(NSTR("settingsModelKind.Desktop")));
    EXPECT_FALSE(ZVCommonModel::isLiveKind(nullptr));
}

TEST(RFBServerSettingsTest, CommonEditorsDescribeTheirKeys)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    NSmartPtr<NDictionary> name = computer->itemForKey(NSTR("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(text(name->objectForKey(NSTR("type"))), "string");
    EXPECT_EQ(text(name->objectForKey(NSTR("promptValue"))), "promptName");
    EXPECT_EQ(text(computer->itemForKey(NSTR("categories"))->objectForKey(NSTR("type"))), "serverListCategories");
    EXPECT_EQ(text(computer->itemForKey(NSTR("categoryUID"))->objectForKey(NSTR("type"))), "serverListCategory");
    EXPECT_EQ(text(computer->itemForKey(NSTR("privacy.storeThumbnail"))->objectForKey(NSTR("type"))), "bool");
    // Not every key has an editor: "notes" can be stored but has no item description, so callers
    // must expect null.
    EXPECT_EQ(computer->itemForKey(NSTR("notes")), nullptr);
}

TEST(RFBServerSettingsTest, CategoriesFallBackToTheOlderSingleGroup)
{
    NSmartPtr<BareEntry> entry = nMake<BareEntry>();
    EXPECT_EQ(strings(entry->categories()), Strings());
    entry->setValueForKey(NSTR("G1"), NSTR("categoryUID"));
    EXPECT_EQ(strings(entry->categories()), Strings({ "G1" }));
    // An empty list that was stored on purpose wins over the older "categoryUID". The fallback to
    // "G1" applies only while no list is stored.
    entry->setCategories(NArray::emptyArray());
    EXPECT_EQ(strings(entry->categories()), Strings());
    entry->setCategories(NArray::arrayWithSingleObject(NSTR("B")));
    // Adding keeps the existing order and skips duplicates: [B] plus [A, B] gives [B, A]. Adding
    // null changes nothing.
    entry->addCategories(NArray::arrayWithObjects2(NSTR("A"), NSTR("B")));
    EXPECT_EQ(strings(entry->categories()), Strings({ "B", "A" }));
    entry->addCategories(nullptr);
    EXPECT_EQ(strings(entry->categories()), Strings({ "B", "A" }));
    EXPECT_FALSE(entry->storeThumbnail());

    NSmartPtr<RFBServerSettings> computer = create("connectionTypeSSH");
    // The older key is put straight into the dictionary, and reading "categories" by key must
    // apply the same fallback as the categories() accessor.
    computer->settingsDictionary()->setObject(NSTR("G2"), NSTR("categoryUID"));
    EXPECT_EQ(strings(computer->valueForKey(NSTR("categories")).as<NArray>()), Strings({ "G2" }));
    EXPECT_TRUE(computer->storeThumbnail());
}

TEST(RFBServerSettingsTest, AccessorsReadDirectlyOrThroughTheKindsDefaults)
{
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeTest");
    // Nothing has been stored for this key, so the true comes from
    // TestKindSettings::defaultValueForKey. The explicit false set below must then win over that
    // default.
    EXPECT_TRUE(computer->isClipboardAutoSyncEnabled());
    EXPECT_FALSE(computer->clipboardCanUserSend());
    EXPECT_FALSE(computer->isClipboardAutoSyncAvailable());
    EXPECT_EQ(text(computer->stringForKey(NSTR("test.default"))), "fallback");
    computer->setClipboardAutoSyncEnabled(false);
    EXPECT_FALSE(computer->isClipboardAutoSyncEnabled());
    computer->setClipboardCanUserSend(true);
    EXPECT_TRUE(computer->clipboardCanUserSend());
    EXPECT_EQ(text(computer->serverKeyboardLayout()), "en-US");
    computer->setCloudConnectToken(NSTR("tok"));
    EXPECT_EQ(text(computer->cloudConnectToken()), "tok");
    computer->setAppSpecificSettings(nullptr);
    EXPECT_EQ(computer->appSpecificSettings(), nullptr);
    computer->setValueForKey(NNumber::numberWithInt(7070), NSTR("agent.port"));
    EXPECT_EQ(computer->agentPort(), 7070);
}

TEST(RFBServerSettingsTest, ActiveDisplayIndexFollowsTheDisplayList)
{
    // Without a display list the index is 0 rather than an error value.
    NSmartPtr<RFBServerSettings> computer = create("connectionTypeTest");
    EXPECT_EQ(computer->activeDisplayIndex(), 0);
    NSmartPtr<NArray> displays
        = NArray::arrayWithObjects2(NDictionary::dictionaryWithObject(NNumber::numberWithInt(10), NSTR("displayId")),
            NDictionary::dictionaryWithObject(NNumber::numberWithInt(20), NSTR("displayId")));
    // The key is the one TestKindSettings::displayList() reads. With ids 10 and 20, active id 20
    // gives index 1, and id 30, which is not listed, falls back to index 0.
    computer->settingsDictionary()->setObject(displays, NSTR("test.displays"));
    computer->setActiveDisplayId(20);
    EXPECT_EQ(computer->activeDisplayIndex(), 1);
    computer->setActiveDisplayId(30);
    EXPECT_EQ(computer->activeDisplayIndex(), 0);
    computer->setActiveDisplayIndex(0);
    EXPECT_EQ(computer->activeDisplayId(), 10u);
    // Index 2 is past the end of the two displays, so the call is ignored and the active id stays
    // 10 from the call before.
    computer->setActiveDisplayIndex(2);
    EXPECT_EQ(computer->activeDisplayId(), 10u);
}

TEST(RFBServerSettingsTest, ValidationChecksNameMachineIdAndAddress)
{
    // Turns each validation error into "key=error" text, so that both the errors and their order
    // are compared at once. It also checks that every error points back to the computer being
    // validated.
    auto errors = [](RFBServerSettings* computer) {
        Strings keys;
        NSmartPtr<NMutableArray> list = computer->validate();
        for (uint64_t i = 0; i < list->count(); ++i) {
            auto error = list->objectAtIndex(i).as<ZVSettingsModelValidateError>();
            keys.push_back(text(error->key()) + "=" + text(error->error()));
            EXPECT_EQ(error->model(), computer);
        }
        return keys;
    };
    NSmartPtr<RFBServerSettings> cloud = create("connectionTypeTest", "", "");
    cloud->setAgentKind(NSTR("agent.useCloud"));
    // The machine id is derived from the address, so removing the address leaves the cloud
    // computer without an id. The error is therefore reported for "agent.machineUID" and not for
    // the address.
    cloud->settingsDictionary()->removeObjectForKey(NSTR("address"));
    EXPECT_EQ(errors(cloud), Strings({ "name=errorServerName", "agent.machineUID=errorAgentMachineUID" }));
    // A name of two spaces brings no name error, unlike the empty name above. With the local agent
    // the empty address is what gets reported.
    NSmartPtr<RFBServerSettings> local = create("connectionTypeTest", "  ", "");
    local->setAgentKind(NSTR("agent.useLocal"));
    EXPECT_EQ(errors(local), Strings({ "address=errorServerHost" }));
    // Setting the id also writes the address, so this one call satisfies the check for a cloud
    // computer and the list of errors becomes empty.
    local->setAgentMachineUID(NSTR("M-1"));
    local->setAgentKind(NSTR("agent.useCloud"));
    EXPECT_EQ(errors(local), Strings());
}

} // namespace
