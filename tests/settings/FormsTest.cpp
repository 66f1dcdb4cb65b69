// Settings forms by kind of computer, against golden forms written by hand, and the cloud computer entry.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "SettingsTestSupport.h"
#include "StandInServerList.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/forms/ZVCommonModel.h"
#include "settings/protocols/RDPSettings.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

// One line per form element: a bare key as itself; a header as "# TITLE Llevel [sub:CLASS] [icon:I]";
// a section hint as "? TEXT [icon:I]"; a hint as "hint: TEXT"; any other item as its type and id with
// its title in quotes, its prompt in angle brackets and "disabled".
std::string render(const NObject* element)
{
    // Strings are tested first because a bare key is the simplest element: it carries no
    // attributes of its own here, so its whole line in a golden form is the key.
    if (const NString* key = queryInterfaceAs<NString>(element))
        return key->stdString();
    const NDictionary* item = queryInterfaceAs<NDictionary>(element);
    // An element that is neither a string nor a dictionary becomes "?", so it shows up as a
    // mismatch in the comparison instead of being dereferenced.
    if (item == nullptr)
        return "?";
    std::string type = text(item->objectForKey(NSTR("type")));
    // Gives null for an entry the item lacks. The code below tests for that before it converts the
    // value, so an optional part is left out of the line and not written as empty text.
    auto field = [&](const char* name) { return item->stringObjectForKey(str(name)); };
    std::string line;
    if (type == "sectionHeader" || type == "sectionHint") {
        // An empty title still leaves the space after the mark, and the level brings its own
        // space. A header with no title at level 0 therefore reads "#  L0" with two spaces, as the
        // live mobile forms expect.
        line = (type == "sectionHeader" ? "# " : "? ") + (field("value") != nullptr ? text(field("value")) : "");
        // Tests that the number is present, not that it is nonzero, so level 0 is written as "
        // L0". An element without the entry gets no level at all, which is how the section hints
        // appear.
        if (NSmartPtr<NNumber> level = item->numberObjectForKey(NSTR("sectionLevel")))
            line += " L" + std::to_string(level->int64Value());
        // Only the class name goes into the line. Two submodels of the same class look alike here,
        // so a test that cares which object it is must compare pointers, as CloudEntryForm does.
        if (NSmartPtr<NObject> submodel = item->objectForKey(NSTR("sectionSubmodel")))
            line += std::string(" sub:") + submodel->className();
        if (field("sectionIconID") != nullptr)
            line += " icon:" + text(field("sectionIconID"));
        // Headers and section hints end here, so attributes such as "isDisabled" or "promptValue"
        // on them never reach the golden text and a test cannot notice them.
        return line;
    }
    if (type == "hint")
        return "hint: " + text(field("value"));
    // From here on the suffixes are added in a fixed order: title, prompt, disabled, icon,
    // destructive, value, options, values. A golden string must keep that order, for example:
    // string agent.machineUID "Computer ID" <computer ID> disabled.
    line = type + " " + text(field("id"));
    if (field("localizedTitle") != nullptr)
        line += " \"" + text(field("localizedTitle")) + "\"";
    if (field("promptValue") != nullptr)
        line += " <" + text(field("promptValue")) + ">";
    if (item->boolForKey(NSTR("isDisabled")))
        line += " disabled";
    // The dark icon is looked at only when there is a normal one, and both are written as a pair,
    // such as "icon:action_info/action_info_dark".
    if (field("icon") != nullptr)
        line += " icon:" + text(field("icon")) + "/" + text(field("icon_dark"));
    if (item->boolForKey(NSTR("isDestructive")))
        line += " destructive";
    if (NSmartPtr<NObject> value = item->objectForKey(NSTR("value")))
        line += std::string(" value:") + value->className();
    // Writes the number of options and then marks the one that limits a form to its protocol part.
    // A dictionary holding just that flag set to true gives " options:1:only".
    if (NSmartPtr<NDictionary> options = item->dictionaryForKey(NSTR("modelOptions")))
        line += " options:" + std::to_string(options->count())
            + (options->boolForKey(NSTR("kRFBServerSettingsModelOption_OnlySubmodel")) ? ":only" : "");
    // Only the number of choices is compared, not the choices themselves. An empty array still
    // gives " values:0", while a select without the array gets no suffix.
    if (type == "select" && item->arrayForKey(NSTR("values")) != nullptr)
        line += " values:" + std::to_string(item->arrayForKey(NSTR("values"))->count());
    return line;
}

// A null form and a form with no elements both give an empty list. The checks against Strings()
// below therefore accept either result for a kind that has no form.
Strings rendered(const NArray* form)
{
    Strings lines;
    for (uint64_t i = 0; form != nullptr && i < form->count(); ++i)
        lines.push_back(render(form->rawObjectAtIndex(i)));
    return lines;
}

// Concatenates the parts in the order given and keeps duplicates, which matters because some live
// forms do list "hideLocalCursor" twice.
Strings join(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const Strings& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Opening of the desktop form of an ordinary computer. It stops before the agent, address and port
// items because those change with the protocol and with the way the computer is reached.
const Strings kConnection = { "# Connection L0 icon:computer", "? Basic connection settings icon:computer", "name",
    "categories", "privacy.storeThumbnail" };
// Kept apart from kConnection because the address and port items come between the two, and because
// the SSH form ends without any notes.
const Strings kNotes = { "multiline notes \"Notes\"" };
// Ends at the credential item. The three logon keys follow it only when no known stored credential
// is chosen, so each test adds or omits them itself.
const Strings kRDPAuthentication = { "# RDP L0", "# Authentication L1 icon:authentication",
    "? RDP authentication parameters icon:authentication", "commonCredentialUID commonCredentialUID \"Use credentials\"" };
// Starts after the desktop size items, which disappear with "rdp.useMultimon" and grow by width
// and height for a custom size. It ends with "rdp.redirectFilesMode" so that a test can append the
// custom folder key directly after it.
const Strings kRDPDisplayTail = { "rdp.desktopScaleProfile",
    "hint: Note: Autofit and Desktop Scale are only available on non-server Windows editions starting from Windows "
    "8.1.",
    "rdp.useMultimon", "rdp.consoleSession", "rdp.redirectSound", "rdp.redirectSoundRecording", "rdp.redirectPrinters",
    "rdp.redirectFilesMode" };
// Split from kRDPPerformanceTail after "rdp.colorDepth", because a custom performance profile puts
// eight more switches there and RemoteFX adds its mode key just before the tail.
const Strings kRDPPerformanceHead = { "# Performance L1 icon:performance",
    "? Settings which affect the performance of your RDP connection icon:performance", "rdp.performanceProfile",
    "rdp.compression", "rdp.colorDepth" };
const Strings kRDPPerformanceTail = { "rdp.enableEGFX", "bool rdp.optimizeForRetina \"Optimize for Retina displays\"",
    "hint: Only recommended for connections to Windows 10, Windows Server 2016, and later." };
const Strings kStartup = { "# Startup L1 icon:startup", "rdp.alternateShell", "rdp.shellWorkingDirectory",
    "hint: Note: startup options are only available on Windows Server." };

// Builds the desktop part for ZVP with the given authentication items placed after the credential
// item. Its headers name a submodel even for a single computer, unlike the VNC and RDP headers,
// which do so only in a cloud entry; that is why both kinds of test can share it.
Strings zvpSection(const Strings& credentials)
{
    return join({ { "# OMRA L0 sub:ZVPSettings", "# Authentication L1 sub:ZVPSettings icon:authentication",
                      "? OMRA authentication scheme icon:authentication",
                      "commonCredentialUID commonCredentialUID \"Use credentials\"" },
        credentials,
        { "# Settings L1 sub:ZVPSettings icon:settings", "zvp.qualityLevel",
            "bool zvp.enableSound \"Enable remote sound\"", "zvp.keyboardMode", "hideLocalCursor",
            "alwaysShowCursor" } });
}

// Fixture that puts a fresh server list behind the global service for each test. GoogleTest makes
// a new fixture object per test, so credentials and the made() counter never carry over from one
// test to the next.
class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is registered before a test body makes any settings, so that code which goes
        // through the global service while building a form reaches this list.
        m_list = nMake<StandInServerList>();
        ZVServerListService::setInstance(m_list);
        // The policy is shared by the whole process and one test switches agent features off.
        // Setting the flag here, not just in that test, makes the result independent of the order
        // in which the tests run.
        if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance())
            policy->setAgentFeaturesAllowed(true);
    }
    // Runs before the fixture and its m_list member are destroyed, so the service is detached from
    // the list before the fixture drops its own reference.
    void TearDown() override { ZVServerListService::setInstance(nullptr); }

    // Makes a computer with a fixed name and address, then applies the given values one by one in
    // list order. Settings on which a form depends are thus written through the same keyed setter
    // for every protocol.
    static NSmartPtr<RFBServerSettings> computer(
        const char* type, std::vector<std::pair<const char*, NSmartPtr<NObject>>> values = {})
    {
        NSmartPtr<RFBServerSettings> made
            = RFBServerSettings::createForConnectionType(str(type), NSTR("PC"), NSTR("pc.example.test"), nullptr);
        // The setter takes the value first and the key second, the reverse of the pair, so the two
        // must not be swapped when this loop is changed.
        for (const auto& [key, value] : values)
            made->setValueForKey(value, str(key));
        return made;
    }

    // Turns the form into plain strings before returning. Callers can therefore pass a temporary
    // computer: it lives until the end of the full expression, and nothing in the result refers to
    // it.
    static Strings form(ZVSettingsModel* settings, const char* kind = "settingsModelKind.Desktop")
    {
        return rendered(settings->formForKind(str(kind), nullptr));
    }

    // Builds a record whose uid is "M1" followed by the cloud domain suffix. The tests later get
    // plain "M1" back as display address and machine id, which shows that the suffix is taken off.
    // Connections are added in the order given.
    NSmartPtr<ZVServerInfo> cloudRecord(std::vector<std::pair<const char*, int64_t>> connections)
    {
        NSmartPtr<ZVServerInfo> record
            = nMake<ZVServerInfo>(NSTR("Cloud PC"), NSTR("M1")->stringByAppendingString(ZVCloudDomainSuffix()));
        for (const auto& [type, port] : connections)
            record->addConnection(str(type), port);
        return record;
    }

    NSmartPtr<StandInServerList> m_list;
};

// Returns the base type so that the call fits straight into the key and value pairs computer()
// takes; number() below does the same for integers.
NSmartPtr<NObject> yes()
{
    return NNumber::trueNumber();
}

NSmartPtr<NObject> number(int32_t value)
{
    return NNumber::numberWithInt(value);
}

TEST_F(FormsTest, VNCComputers)
{
    // Security type 2 asks for a password and no user name. The tunnel title itself ends in a
    // space and the level adds another, so the double space in "SSH tunnel  L0" is deliberate and
    // must be kept.
    EXPECT_EQ(form(computer("connectionTypeVNC", { { "securityType", number(2) } })),
        join({ kConnection, { "agent.useAgentKind", "address", "port" }, kNotes,
            { "# VNC L0", "# Authentication L1 icon:authentication",
                "? VNC authentication scheme icon:authentication",
                "commonCredentialUID commonCredentialUID \"Use credentials\"", "securityType", "vncPassword",
                "# SSH tunnel  L0 icon:ssh", "sshServer ssh.tunnelUID", "# Settings L1 icon:settings", "serverType",
                "hostOS", "vnc.keyboardMode", "generic.preferredEncodings", "generic.preferredBpp",
                "hideLocalCursor" } }));

    // Through a local agent: the agent's address and port, no direct address and no tunnel.
    EXPECT_EQ(form(computer("connectionTypeVNC",
                  { { "agent.useAgentKind", NSTR("agent.useLocal") }, { "securityType", number(30) },
                      { "serverType", NSTR("x11vnc") } })),
        join({ kConnection, { "agent.useAgentKind", "address", "agent.port", "port" }, kNotes,
            { "# VNC L0", "# Authentication L1 icon:authentication",
                "? VNC authentication scheme icon:authentication",
                "commonCredentialUID commonCredentialUID \"Use credentials\"", "securityType", "apple.username",
                "apple.password", "# Settings L1 icon:settings", "serverType", "generic.preferredEncodings",
                "generic.preferredBpp", "hideLocalCursor" } }));

    // An Apple server in a live form: no server type or encryption, the display and clipboard items.
    NSmartPtr<RFBServerSettings> apple = computer("connectionTypeVNC",
        { { "serverType", NSTR("apple") }, { "apple.displayTypeSupported", yes() },
            { "clipboard.isAutoSyncAvailable", yes() } });
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    // Three entries are enough for the form to offer a choice of active display; further down one
    // is removed to show that two are not.
    for (int i = 0; i < 3; ++i)
        displays->addObject(NDictionary::dictionaryWithObject(number(i), NSTR("displayId")));
    apple->setDisplayList(displays);
    Strings live = form(apple, "settingsModelKind.Live");
    // Only the part from the settings header onward is compared. If the header were missing, find
    // would return the end, the range would be empty and the comparison would fail cleanly.
    Strings settingsPart(std::find(live.begin(), live.end(), "# Settings L1 icon:settings"), live.end());
    EXPECT_EQ(settingsPart,
        Strings({ "# Settings L1 icon:settings", "apple.qualityLevel", "apple.serverScalingEnabled",
            "apple.activeDisplayID", "apple.displayType", "clipboard.isAutoSyncEnabled", "hideLocalCursor" }));
    // The same object as a desktop form: the server type and encryption mode come back, while the
    // active display, display type and clipboard items go, although the values that enabled them
    // are still set.
    Strings desktop = form(apple);
    EXPECT_EQ(Strings(std::find(desktop.begin(), desktop.end(), "# Settings L1 icon:settings"), desktop.end()),
        Strings({ "# Settings L1 icon:settings", "serverType", "apple.encryptionMode", "apple.qualityLevel",
            "apple.serverScalingEnabled", "hideLocalCursor" }));
    // The array is changed after it was handed over and setDisplayList is not called again, so
    // this check relies on the settings still holding this very object.
    displays->removeObjectAtIndex(2);
    // Clipboard syncing is still marked as available here. Its switch must vanish all the same
    // once this keyboard mode flag is set.
    apple->setValueForKey(yes(), NSTR("apple.keyboardModeSendClipboard"));
    live = form(apple, "settingsModelKind.Live");
    EXPECT_EQ(std::count(live.begin(), live.end(), "apple.activeDisplayID"), 0);
    EXPECT_EQ(std::count(live.begin(), live.end(), "clipboard.isAutoSyncEnabled"), 0);

    // A stored credential replaces the security type; a uid the storage does not know does not.
    NSmartPtr<RFBServerSettings> credential
        = computer("connectionTypeVNC", { { "commonCredentialUID", NSTR("C1") }, { "securityType", number(2) } });
    // The storage has no "C1" yet, so the form must keep asking for the password; otherwise a
    // computer with a dangling credential would offer no place to enter one.
    Strings unknown = form(credential);
    EXPECT_EQ(std::count(unknown.begin(), unknown.end(), "vncPassword"), 1);
    // The credential is added after the computer was made and after one form was built. The same
    // object then gives a different form, so the lookup has to happen on each build and cannot be
    // cached.
    m_list->standInStorage()->addCredential("C1");
    Strings known = form(credential);
    EXPECT_EQ(std::count(known.begin(), known.end(), "securityType"), 0);
    EXPECT_EQ(std::count(known.begin(), known.end(), "vncPassword"), 0);
}

// The cases cover a gateway, a tunnel and a cloud agent. The first two exclude each other, so the
// unused choice stays listed but disabled. Through the cloud agent the whole gateway section is
// gone, and the computer ID takes the place of the address.
TEST_F(FormsTest, RDPComputers)
{
    // With the gateway enabled the SSH tunnel item is shown as disabled, not removed, so the user
    // can still see that the choice exists.
    EXPECT_EQ(form(computer("connectionTypeRDP", { { "rdp.tsgEnabled", yes() } })),
        join({ kConnection, { "agent.useAgentKind", "address", "rdp.port" }, kNotes, kRDPAuthentication,
            { "rdp.username", "rdp.password", "rdp.domain", "# Gateway L1 icon:rdg",
                "? Select either SSH tunnel or RD gateway icon:rdg", "sshServer ssh.tunnelUID disabled",
                "rdGatewayUID rdpTsg.UID", "# Settings L1 icon:settings", "rdp.desktopSizeProfile" },
            kRDPDisplayTail, kRDPPerformanceHead, { "rdp.enableNSCodec", "rdp.enableRemoteFX" }, kRDPPerformanceTail,
            kStartup }));

    // A stored credential and all local displays: no logon keys and no desktop size.
    m_list->standInStorage()->addCredential("C1");
    // Three values change the form independently: the known credential removes user name, password
    // and domain, "rdp.useMultimon" removes the size profile, and the tunnel uid disables the
    // gateway item.
    EXPECT_EQ(form(computer("connectionTypeRDP",
                  { { "commonCredentialUID", NSTR("C1") }, { "rdp.useMultimon", yes() },
                      { "ssh.tunnelUID", NSTR("T1") } })),
        join({ kConnection, { "agent.useAgentKind", "address", "rdp.port" }, kNotes, kRDPAuthentication,
            { "# Gateway L1 icon:rdg", "? Select either SSH tunnel or RD gateway icon:rdg", "sshServer ssh.tunnelUID",
                "rdGatewayUID rdpTsg.UID disabled", "# Settings L1 icon:settings" },
            kRDPDisplayTail, kRDPPerformanceHead, { "rdp.enableNSCodec", "rdp.enableRemoteFX" }, kRDPPerformanceTail,
            kStartup }));

    // Custom size and experience, RemoteFX and a custom folder, through the cloud agent.
    EXPECT_EQ(form(computer("connectionTypeRDP",
                  { { "rdp.desktopSizeProfile", NSTR("rdp.desktopSizeProfileCustom") },
                      { "rdp.performanceProfile", NSTR("rdp.performanceProfileCustom") },
                      { "rdp.enableRemoteFX", yes() },
                      { "rdp.redirectFilesMode", NSTR("rdp.redirectDisksMode.customFolder") },
                      { "agent.useAgentKind", NSTR("agent.useCloud") }, { "agent.machineUID", NSTR("M7") } })),
        join({ kConnection,
            { "agent.useAgentKind", "string agent.machineUID \"Computer ID\" <computer ID>", "rdp.port" }, kNotes,
            kRDPAuthentication,
            { "rdp.username", "rdp.password", "rdp.domain", "# Settings L1 icon:settings", "rdp.desktopSizeProfile",
                "rdp.desktopWidth", "rdp.desktopHeight" },
            kRDPDisplayTail, { "rdp.redirectDisksCustomFolder" }, kRDPPerformanceHead,
            { "rdp.enableWallpaper", "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations", "rdp.enableTheming",
                "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
                "rdp.enableDesktopComposition", "rdp.enableNSCodec", "rdp.enableRemoteFX", "rdp.RemoteFXMode" },
            kRDPPerformanceTail, kStartup }));
}

TEST_F(FormsTest, OwnProtocolAndSSHComputers)
{
    // The connection items common to the three ZVP cases below, so that the cases differ only in
    // what zvpSection receives.
    const Strings direct = { "agent.useAgentKind", "address", "zvp.port", "select zvp.protocol \"Protocol\" values:2" };
    EXPECT_EQ(form(computer("connectionTypeZVP")), join({ kConnection, direct, kNotes, zvpSection({ "zvp.authType" }) }));
    // Authentication type 5 adds one password item titled as an access code. Type 6 adds a user
    // name too and uses the same "zvp.password" key under another title, so the key alone does not
    // tell the two apart.
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(5) } })),
        join({ kConnection, direct, kNotes,
            zvpSection({ "zvp.authType", "password zvp.password \"Access code\" <access code>" }) }));
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(6) } })),
        join({ kConnection, direct, kNotes,
            zvpSection({ "zvp.authType", "zvp.username", "password zvp.password \"Password\" <password>" }) }));

    // The SSH form stops after the address: it has no port, no notes and no protocol section.
    EXPECT_EQ(form(computer("connectionTypeSSH")), join({ kConnection, { "agent.useAgentKind", "address" } }));
    if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance()) {
        // With agent features off, the agent choice disappears from the form. The flag stays off
        // for the rest of this test, which does no harm to the checks below because they compare
        // forms built under the same policy.
        policy->setAgentFeaturesAllowed(false);
        EXPECT_EQ(form(computer("connectionTypeSSH")), join({ kConnection, { "address" } }));
    }

    // Live is the desktop model too; kinds no model takes give an empty form.
    NSmartPtr<RFBServerSettings> omra = computer("connectionTypeZVP");
    EXPECT_EQ(form(omra, "settingsModelKind.Live"), form(omra));
    for (const char* kind : { "settingsModelKind.Unknown", "" })
        EXPECT_EQ(form(omra, kind), Strings()) << kind;
    // A null kind must be accepted and give no elements, just like a kind that no model knows.
    EXPECT_EQ(rendered(omra->formForKind(nullptr, nullptr)), Strings());
    // Asks the factory directly which model serves a kind. This pins the choice itself, which
    // comparing two forms that happen to be equal would not.
    EXPECT_STREQ(ZVCommonModel::modelForKind(NSTR("settingsModelKind.iOS"), nullptr)->className(), "ZVMobileModel");
    EXPECT_STREQ(ZVCommonModel::modelForKind(NSTR("settingsModelKind.Live"), nullptr)->className(), "ZVDesktopModel");
}

TEST_F(FormsTest, CloudEntryForm)
{
    // A record without connections still gives a usable entry, whose form is only the common
    // computer part.
    NSmartPtr<ZVCloudSettings> empty = ZVCloudSettings::createFromServerInfo(cloudRecord({}), m_list);
    // Six elements long, so the first protocol header of a cloud entry sits at index 6. The index
    // checks below depend on that length and must be adjusted if an item is added here.
    const Strings computerPart = { "# Computer L0 icon:computer", "? Basic computer parameters icon:computer", "name",
        "categories", "privacy.storeThumbnail", "multiline notes \"Notes\"" };
    EXPECT_EQ(form(empty), computerPart);

    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(
        cloudRecord({ { "connectionTypeVNC", 5900 }, { "connectionTypeZVP", 5850 } }), m_list);
    // No agent, address, port or tunnel items appear, since the entry is reached through the
    // cloud. The VNC hint is also worded differently from the one for a single computer, so the
    // text is written out here.
    EXPECT_EQ(form(entry),
        join({ computerPart,
            { "# VNC L0 sub:RFBSettings", "# Authentication L1 sub:RFBSettings icon:authentication",
                "? VNC/Screen Sharing authentication scheme icon:authentication",
                "commonCredentialUID commonCredentialUID \"Use credentials\"", "securityType",
                "# Settings L1 sub:RFBSettings icon:settings", "serverType", "hostOS", "vnc.keyboardMode",
                "generic.preferredEncodings", "generic.preferredBpp", "hideLocalCursor" },
            zvpSection({ "zvp.authType" }) }));
    // The headers name the entry's own connection settings.
    NSmartPtr<NArray> built = entry->formForKind(NSTR("settingsModelKind.Desktop"), nullptr);
    NSmartPtr<NDictionary> vncHeader = built->objectAtIndex(6).as<NDictionary>();
    // The rendered text shows just the class of the submodel. Comparing pointers proves that the
    // header refers to the settings object the entry itself keeps, so edits made through the form
    // reach the entry.
    EXPECT_EQ(vncHeader->objectForKey(NSTR("sectionSubmodel")).get(), entry->connectionSettingsList()->rawObjectAtIndex(0));

    NSmartPtr<ZVCloudSettings> withRDP
        = ZVCloudSettings::createFromServerInfo(cloudRecord({ { "connectionTypeRDP", 3390 } }), m_list);
    Strings rdp = form(withRDP);
    // Elements 6 to 9 are the start of the RDP part. Its hint lacks the word "parameters" used for
    // a single computer, which is why kRDPAuthentication is not reused.
    EXPECT_EQ(Strings(rdp.begin() + 6, rdp.begin() + 10),
        Strings({ "# RDP L0 sub:RDPSettings", "# Authentication L1 sub:RDPSettings icon:authentication",
            "? RDP authentication icon:authentication",
            "commonCredentialUID commonCredentialUID \"Use credentials\"" }));
    // The performance header names its submodel but the startup header does not, even inside a
    // cloud entry. The two lines record that difference.
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "# Performance L1 sub:RDPSettings icon:performance"), 1);
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "# Startup L1 icon:startup"), 1);
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "rdGatewayUID rdpTsg.UID"), 0);
}

TEST_F(FormsTest, CloudEntryValuesAndConnections)
{
    NSmartPtr<ZVServerInfo> record = cloudRecord(
        { { "connectionTypeVNC", 5900 }, { "connectionTypeSSH", 22 }, { "connectionTypeVNC", 5901 } });
    // Added last on purpose: the ranking and the default connection checked below must not follow
    // the order in which connections were added.
    record->addZVPConnection(5850, true);
    record->setZvpAvailable(true);
    record->setOs(NSTR("macOS"));
    record->setGroups(NArray::arrayWithObjects2(NSTR("G1"), NSTR("G2")));
    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(record, m_list);
    EXPECT_EQ(text(entry->serverUid()), "uidM1");
    EXPECT_EQ(text(entry->displayAddress()), "M1");
    EXPECT_EQ(text(entry->osKind()), "macosx");
    // A label carries the port only where it is needed: VNC on 5900 is plain "VNC", the one on
    // 5901 is "VNC:5901". The own protocol comes first although it was added last.
    EXPECT_EQ(strings(entry->protocolLabels()), Strings({ "OMRA", "VNC", "VNC:5901", "SSH" }));
    // The record has four connections but the entry keeps three. SSH gets a label above, yet it
    // has no connection settings of its own.
    EXPECT_EQ(entry->connections()->count(), 3u);
    NSmartPtr<NMutableDictionary> stored = entry->storedValues();
    // Exactly these five keys are stored. Comparing the sorted list catches an extra key as well
    // as a missing one.
    EXPECT_EQ(sortedKeys(stored), Strings({ "agent.machineUID", "categories", "name", "privacy.storeThumbnail", "uid" }));
    EXPECT_EQ(text(stored->objectForKey(NSTR("uid"))), "uidM1");
    EXPECT_TRUE(stored->boolForKey(NSTR("privacy.storeThumbnail")));

    // The own protocol is the default connection whatever the order; settings are made once and kept.
    EXPECT_EQ(m_list->made(), 0);
    NSmartPtr<RFBServerSettings> first = entry->defaultConnectionSettings();
    // An assertion that ends the test, because the lines after it dereference the pointer.
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->className(), "ZVPSettings");
    EXPECT_EQ(text(first->name()), "Cloud PC");
    EXPECT_EQ(text(first->agentMachineUID()), "M1");
    EXPECT_TRUE(first->boolForKey(NSTR("settings.isSubsetting")));
    // Asking again must hand back the same object. Together with the counter staying at 1, this
    // shows that the settings are kept and not rebuilt, so changes made to them are not lost.
    EXPECT_EQ(entry->defaultConnectionSettings(), first);
    EXPECT_EQ(m_list->made(), 1);
    // Ranked: VNC on 5900, the own protocol, VNC on 5901.
    ZVServerInfoConnection* zvp = static_cast<ZVServerInfoConnection*>(entry->connections()->rawObjectAtIndex(1));
    EXPECT_TRUE(zvp->connectionType()->isEqual(NSTR("connectionTypeZVP")));
    // Settings are filed under "subsettings" followed by the protocol label, giving
    // "subsettingsOMRA" here and "subsettingsVNC:5901" further down.
    EXPECT_NE(entry->settingsDictionary()->objectForKey(NSTR("subsettingsOMRA")), nullptr);
    EXPECT_EQ(entry->removeSettingsForConnection(zvp), 0);
    // Removal drops the kept object, so the next request makes another and the counter goes from 1
    // to 2. The variable first still holds the old object, so the new one cannot have the same
    // address by chance.
    EXPECT_NE(entry->settingsForConnection(zvp), first);
    EXPECT_EQ(m_list->made(), 2);

    // A rename reaches the connections; validation makes and keeps the other connections' settings.
    entry->setName(NSTR(""));
    NSmartPtr<NMutableArray> errors = entry->validate();
    // Validation needs the settings of all three connections. The own protocol's already exist, so
    // only the two VNC ones are made: 2 + 2 = 4.
    EXPECT_EQ(m_list->made(), 4);
    // Only a lower limit, because the connections' own errors may follow. What matters is that the
    // complaint about the empty name comes first.
    ASSERT_GE(errors->count(), 1u);
    EXPECT_EQ(text(errors->objectAtIndex(0).as<ZVSettingsModelValidateError>()->key()), "name");
    entry->setName(NSTR("Renamed"));
    // The settings already exist when the name changes, so this checks that the new name is pushed
    // into them. The next line reaches the VNC settings for port 5901 by key and expects the same
    // name.
    EXPECT_EQ(text(entry->connectionSettingsList()->objectAtIndex(2).as<RFBServerSettings>()->name()), "Renamed");
    EXPECT_EQ(text(entry->settingsDictionary()->objectForKeyAs<RFBServerSettings>(NSTR("subsettingsVNC:5901"))->name()),
        "Renamed");

    // A copy has its own connection settings.
    NSmartPtr<ZVCloudSettings> copy = entry->copy().as<ZVCloudSettings>();
    ASSERT_NE(copy, nullptr);
    // This connection object belongs to the original entry but is also used to ask the copy for
    // its settings, so the copy must be able to find them from it.
    ZVServerInfoConnection* vnc = static_cast<ZVServerInfoConnection*>(entry->connections()->rawObjectAtIndex(0));
    copy->settingsForConnection(vnc)->setValueForKey(NSTR("copied"), NSTR("notes"));
    // The note was written through the copy. Were the settings object shared between the two
    // entries, it would show up here.
    EXPECT_EQ(entry->settingsForConnection(vnc)->notes(), nullptr);
    EXPECT_EQ(copy->owner(), entry->owner());
    // Still 4: the copy's settings came from copying, not from asking the list to make new ones.
    EXPECT_EQ(m_list->made(), 4);

    // The "info" of the cloud record: notes and the thumbnail flag, which is then absent unless given.
    NSmartPtr<ZVServerInfo> withInfo = cloudRecord({ { "connectionTypeVNC", 5900 } });
    withInfo->setInfo(NDictionary::dictionaryWithObject(NSTR("my notes"), NSTR("notes")));
    NSmartPtr<ZVCloudSettings> noted = ZVCloudSettings::createFromServerInfo(withInfo, m_list);
    EXPECT_EQ(text(noted->notes()), "my notes");
    // The earlier record without any "info" stored this flag as true. Once "info" is present the
    // default no longer applies, so a missing flag stays missing and is not written as true or
    // false.
    EXPECT_EQ(noted->settingsDictionary()->objectForKey(NSTR("privacy.storeThumbnail")), nullptr);
    EXPECT_EQ(text(noted->osKind()), "other");
    // An entry that offers only RDP has no default connection, so callers must be ready for null.
    EXPECT_EQ(ZVCloudSettings::createFromServerInfo(cloudRecord({ { "connectionTypeRDP", 3389 } }), m_list)
                  ->defaultConnectionSettings(),
        nullptr);
}

TEST_F(FormsTest, DisplayResolutionSelectFollowsTheOwnProtocolsDisplayList)
{
    auto mode = [](int id, int width, int height) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(number(id), NSTR("modeId"));
        entry->setObject(number(width), NSTR("width"));
        entry->setObject(number(height), NSTR("height"));
        return entry;
    };
    // Mode 2 comes before mode 1 so that sorting the stored array in place, instead of working on
    // a copy, would be noticed by the order check further down.
    NSmartPtr<NArray> modes = NArray::arrayWithObjects2(mode(2, 800, 600), mode(1, 1920, 1080));
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(NMutableDictionary::dictionary());
    list->addObject(NMutableDictionary::dictionary());
    // The modes of display 0 are read from entry 2 of the list, so the two empty entries before it
    // are needed. Without them the first select would not find its modes.
    list->addObject(NDictionary::dictionaryWithObject(modes, NSTR("modes")));
    NSmartPtr<RFBServerSettings> omra = computer("connectionTypeZVP");
    omra->setDisplayList(list);
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    // The select is appended to the array passed in, so the two calls put display 0 at index 0 and
    // display 1 at index 1.
    ZVCommonModel::addDisplayResolutionSelect(NSTR("zvp.display0ModeID"), omra, form);
    ZVCommonModel::addDisplayResolutionSelect(NSTR("zvp.display1ModeID"), omra, form);
    NSmartPtr<NDictionary> first = form->objectAtIndex(0).as<NDictionary>();
    // Titles count from one while keys count from zero: "zvp.display0ModeID" is shown as "Display
    // 1 resolution".
    EXPECT_EQ(text(first->objectForKey(NSTR("localizedTitle"))), "Display 1 resolution");
    NSmartPtr<NArray> values = first->arrayForKey(NSTR("values"));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->count(), 2u);
    // The readable names run parallel to the values, so both arrays must have the same length.
    EXPECT_EQ(first->arrayForKey(NSTR("friendlyValues"))->count(), 2u);
    // The stored array keeps its order.
    EXPECT_EQ(queryInterfaceAs<NDictionary>(modes->rawObjectAtIndex(0))->intForKey(NSTR("modeId")), 2);
    NSmartPtr<NDictionary> second = form->objectAtIndex(1).as<NDictionary>();
    // Display 1 would need entry 3, which the list does not have. The select is still added, with
    // an empty array of values rather than none.
    EXPECT_EQ(second->arrayForKey(NSTR("values"))->count(), 0u);
    EXPECT_EQ(text(second->objectForKey(NSTR("id"))), "zvp.display1ModeID");
}

// Sets each named option to true, which is how callers switch on a form option or a live button.
NSmartPtr<NDictionary> optionsWith(std::initializer_list<const char*> keys)
{
    NSmartPtr<NMutableDictionary> options = NMutableDictionary::dictionary();
    for (const char* key : keys)
        options->setObject(NNumber::trueNumber(), str(key));
    return options;
}

// The RDP part of every kiosk form. The size profile is at index 6, so the custom width and height
// belong at index 7, before the performance profile.
const Strings kKioskRDP = { "rdp.port", "# Authentication L0", "rdp.domain", "rdp.username", "rdp.password",
    "# RDP settings L0", "rdp.desktopSizeProfile", "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth",
    "rdp.keyboardMode" };

TEST_F(FormsTest, KioskForms)
{
    NSmartPtr<RFBServerSettings> vnc = computer("connectionTypeVNC", { { "securityType", number(2) } });
    // A kiosk form lists the keys of both protocols whatever the type of the computer: this one is
    // a VNC computer, yet the whole RDP part is expected.
    const Strings iOSForm = join({ { "# Connection L0", "address", "port", "# Authentication L0", "securityType",
                                       "vncPassword", "# SSH tunnel L0", "bool ssh.useTunnel \"Use SSH tunnel\"" },
        kKioskRDP,
        { "rdp.redirectSound", "# Kiosk settings L0", "kiosk.masterPassword", "kiosk.autoReconnect",
            "kiosk.fitAndLockScreen", "kiosk.dontDimScreen", "kiosk.visualizeClicks", "kiosk.clickSounds",
            "kiosk.hideMouseCursor" } });
    for (const char* kind : { "settingsModelKind.iOSVNCKiosk", "settingsModelKind.iOSRDPKiosk",
             "settingsModelKind.WinRDPKiosk" })
        EXPECT_EQ(form(vnc, kind), iOSForm) << kind;

    // The tunnel switch opens the host, port, user name and authentication items, the password
    // authentication type adds the tunnel password, and the custom size adds width and height.
    NSmartPtr<RFBServerSettings> rdp = computer("connectionTypeRDP",
        { { "ssh.useTunnel", yes() }, { "ssh.tunnelAuthType", NSTR("ssh.tunnelAuthType.passwordOrInteractive") },
            { "kiosk.fitAndLockScreen", yes() }, { "rdp.desktopSizeProfile", NSTR("rdp.desktopSizeProfileCustom") } });
    // Works on a copy, because kKioskRDP is shared with the form without a custom size.
    Strings rdpKiosk = kKioskRDP;
    rdpKiosk.insert(rdpKiosk.begin() + 7, { "rdp.desktopWidth", "rdp.desktopHeight" });
    EXPECT_EQ(form(rdp, "settingsModelKind.AndroidKiosk"),
        join({ { "# Connection L0", "address", "port", "# Authentication L0", "securityType", "# SSH tunnel L0",
                   "bool ssh.useTunnel \"Use SSH tunnel\"", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername",
                   "ssh.tunnelAuthType", "ssh.tunnelPassword" },
            rdpKiosk,
            { "droid.keyboardType", "serverKeyboardLayout", "rdp.redirectSound", "# Kiosk settings L0",
                "kiosk.masterPassword", "kiosk.autoReconnect", "kiosk.droidImmersiveMode", "kiosk.droidShowToolbar",
                "kiosk.fitAndLockScreen", "kiosk.longTapForDrag", "kiosk.dontDimScreen", "kiosk.keepWIFI",
                "kiosk.visualizeClicks", "kiosk.clickSounds", "kiosk.hideMouseCursor" } }));
    rdp->setValueForKey(NSTR("ssh.tunnelAuthType.publickey"), NSTR("ssh.tunnelAuthType"));
    Strings key = form(rdp, "settingsModelKind.iOSRDPKiosk");
    // With the tunnel switched on, its authentication type is element 10. Elements 11 and 12 must
    // now be the private key and its passphrase, in place of the tunnel password.
    EXPECT_EQ(Strings(key.begin() + 11, key.begin() + 13),
        Strings({ "ssh.tunnelPrivateKeyPathContent", "ssh.tunnelPublicKeyPassphrase" }));

    // Unix login over VeNCrypt has no keys in the kiosk form; a cloud entry has no kiosk form.
    Strings plain = form(computer("connectionTypeVNC", { { "securityType", number(259) } }),
        "settingsModelKind.iOSVNCKiosk");
    // Element 4 is the security type and the tunnel header follows at once, so no logon keys were
    // put between them.
    EXPECT_EQ(Strings(plain.begin() + 4, plain.begin() + 6), Strings({ "securityType", "# SSH tunnel L0" }));
    EXPECT_EQ(form(ZVCloudSettings::createFromServerInfo(cloudRecord({ { "connectionTypeVNC", 5900 } }), m_list),
                  "settingsModelKind.AndroidKiosk"),
        Strings());
}

TEST_F(FormsTest, TVForms)
{
    EXPECT_EQ(form(computer("connectionTypeVNC", { { "agent.useAgentKind", NSTR("agent.useLocal") } }),
                  "settingsModelKind.tvOS"),
        Strings({ "# Connection L0", "name", "agent.useAgentKind", "address", "agent.port", "port",
            "privacy.storeThumbnail", "# Authentication L0",
            "commonCredentialUID commonCredentialUID \"Use credentials\"", "securityType", "# VNC settings L0",
            "serverType", "hostOS", "vnc.keyboardMode", "generic.preferredEncodings", "generic.preferredBpp",
            "hideLocalCursor" }));
    // Unlike the VNC form on the TV, this one has no credential item in its authentication section
    // and goes straight to the logon keys.
    EXPECT_EQ(form(computer("connectionTypeRDP"), "settingsModelKind.tvOS"),
        Strings({ "# Connection L0", "name", "agent.useAgentKind", "address", "rdp.port", "privacy.storeThumbnail",
            "# Authentication L0", "rdp.username", "rdp.password", "rdp.domain", "# Desktop L0",
            "rdp.desktopSizeProfile", "rdp.desktopScaleProfile",
            "hint: Note: Autofit and Desktop Scale are only available on non-server Windows editions starting from "
            "Windows 8.1.",
            "# Performance L0", "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth", "rdp.enableEGFX",
            "# Audio L0", "rdp.redirectSound", "# SSH tunnel  L0 icon:ssh", "sshServer ssh.tunnelUID",
            "# RD gateway L0", "rdGatewayUID rdpTsg.UID", "# Advanced L0", "rdp.consoleSession",
            "rdp.alternateShell", "rdp.shellWorkingDirectory",
            "hint: Startup and console options are only available on Windows Server." }));
    Strings gateway = form(computer("connectionTypeRDP", { { "rdpTsg.UID", NSTR("G1") } }), "settingsModelKind.tvOS");
    // The Audio section ends at element 20, so the tunnel starts at 21. A gateway uid alone
    // disables the tunnel and adds a hint telling why, while the gateway item itself stays
    // enabled.
    EXPECT_EQ(Strings(gateway.begin() + 21, gateway.begin() + 26),
        Strings({ "# SSH tunnel  L0 icon:ssh", "sshServer ssh.tunnelUID disabled",
            "hint: You can only use SSH tunnel if the RD gateway is disabled.", "# RD gateway L0",
            "rdGatewayUID rdpTsg.UID" }));

    // Ends at the authentication type, because the credential items it calls for are inserted
    // between head and tail.
    const Strings head = { "# Connection L0", "name", "agent.useAgentKind", "address", "zvp.port",
        "privacy.storeThumbnail", "zvp.authType" };
    const Strings tail = { "zvp.qualityLevel", "bool zvp.enableScaling \"Server scaling\"",
        "bool zvp.enableSound \"Redirect sound\"", "hideLocalCursor", "alwaysShowCursor" };
    EXPECT_EQ(form(computer("connectionTypeZVP"), "settingsModelKind.tvOS"), join({ head, tail }));
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(5) } }), "settingsModelKind.tvOS"),
        join({ head, { "password zvp.password \"Access Code\" <access code>" }, tail }));
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(6) } }), "settingsModelKind.tvOS"),
        join({ head, { "zvp.username", "password zvp.password \"Password\" <password>" }, tail }));
    EXPECT_EQ(form(computer("connectionTypeSSH"), "settingsModelKind.tvOS"),
        Strings({ "# Connection L0", "name", "agent.useAgentKind", "address" }));
    Strings cloudAgent = form(computer("connectionTypeZVP",
                                  { { "agent.useAgentKind", NSTR("agent.useCloud") }, { "agent.machineUID", NSTR("M") } }),
        "settingsModelKind.tvOS");
    // The computer ID is shown disabled on the TV, whereas the desktop form leaves it editable.
    // The port is missing because the computer is reached through the cloud agent.
    EXPECT_EQ(Strings(cloudAgent.begin(), cloudAgent.begin() + 6),
        Strings({ "# Connection L0", "name", "agent.useAgentKind",
            "string agent.machineUID \"Computer ID\" <computer ID> disabled", "privacy.storeThumbnail",
            "zvp.authType" }));
}

TEST_F(FormsTest, MobileOrdinaryAndCloudForms)
{
    NSmartPtr<RFBServerSettings> vnc = computer("connectionTypeVNC");
    // The part that remains when only the submodel is asked for. On mobile the tunnel comes after
    // the protocol's settings, not between authentication and settings as on the desktop.
    const Strings protocolPart = { "# Authentication L0", "commonCredentialUID commonCredentialUID \"Use credentials\"",
        "securityType", "# VNC settings L0", "serverType", "hostOS", "vnc.keyboardMode", "generic.preferredEncodings",
        "generic.preferredBpp", "hideLocalCursor", "# SSH tunnel  L0 icon:ssh", "sshServer ssh.tunnelUID" };
    EXPECT_EQ(rendered(vnc->formForKind(NSTR("settingsModelKind.iOS"), nullptr)),
        join({ { "# Common L0", "name", "categories", "privacy.storeThumbnail", "# Connection L0", "address", "port" },
            protocolPart, { "# Notes (optional) L0", "multiline notes" } }));
    // The option removes the common, connection and notes sections around the protocol part and
    // leaves the part itself unchanged.
    EXPECT_EQ(rendered(vnc->formForKind(
                  NSTR("settingsModelKind.iOS"), optionsWith({ "kRFBServerSettingsModelOption_OnlySubmodel" }))),
        protocolPart);
    Strings hidden = rendered(vnc->formForKind(
        NSTR("settingsModelKind.Android"), optionsWith({ "kRFBServerSettingsModelOption_HideCategorySelector" })));
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "categories"), 0);
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "droid.keyboardType"), 1);

    // RDP on a phone: keyboard keys by kind; ZVP with a stored credential goes straight to its settings.
    Strings iOS = form(computer("connectionTypeRDP"), "settingsModelKind.iOS");
    EXPECT_EQ(std::count(iOS.begin(), iOS.end(), "droid.keyboardType"), 0);
    Strings android = form(computer("connectionTypeRDP"), "settingsModelKind.Android");
    auto keyboard = std::find(android.begin(), android.end(), "# Keyboard L0");
    // Stops the test if the header is missing, because the next check steps four elements on from
    // this iterator.
    ASSERT_NE(keyboard, android.end());
    EXPECT_EQ(Strings(keyboard, keyboard + 4),
        Strings({ "# Keyboard L0", "rdp.keyboardMode", "droid.keyboardType", "# SSH tunnel  L0 icon:ssh" }));
    m_list->standInStorage()->addCredential("C1");
    Strings zvp = form(computer("connectionTypeZVP", { { "commonCredentialUID", NSTR("C1") } }), "settingsModelKind.iOS");
    auto credential = std::find(zvp.begin(), zvp.end(), "commonCredentialUID commonCredentialUID \"Use credentials\"");
    ASSERT_NE(credential, zvp.end());
    // The item straight after the credential is the settings header, so with a known credential
    // the authentication type is not asked for at all.
    EXPECT_EQ(*(credential + 1), "# Settings L0");

    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(
        cloudRecord({ { "connectionTypeVNC", 5900 }, { "connectionTypeRDP", 3389 } }), m_list);
    // Instead of listing each protocol's keys inline, the mobile form gives one item per
    // connection. Each carries the settings object and the option that limits the opened form to
    // its protocol part.
    EXPECT_EQ(form(entry, "settingsModelKind.iOS"),
        Strings({ "# Common L0", "name", "categories", "privacy.storeThumbnail", "# Connection L0",
            "submodel subsettingsVNC \"VNC settings\" value:RFBSettings options:1:only",
            "submodel subsettingsRDP \"RDP settings\" value:RDPSettings options:1:only", "# Notes (optional) L0",
            "multiline notes" }));
    // The submodel's own form: the protocol part of a computer reached through the cloud.
    NSmartPtr<RFBServerSettings> rdp = entry->connectionSettingsList()->objectAtIndex(1).as<RFBServerSettings>();
    Strings part = rendered(
        rdp->formForKind(NSTR("settingsModelKind.iOS"), optionsWith({ "kRFBServerSettingsModelOption_OnlySubmodel" })));
    EXPECT_EQ(part.front(), "# Authentication L0");
    // Computers reached through the cloud offer no gateway, and this must also hold when their
    // settings are opened as a form of their own.
    EXPECT_EQ(std::count(part.begin(), part.end(), "rdGatewayUID rdpTsg.UID"), 0);
    EXPECT_EQ(part.back(), "hint: Startup and console options are only available on Windows Server.");
    EXPECT_EQ(form(entry, "settingsModelKind.iOSLive"), Strings());
}

TEST_F(FormsTest, MobileLiveForms)
{
    // Closing part of the iOS live form. It lists "hideLocalCursor" again although the VNC part
    // already has it, so the key rightly occurs twice in the expected result.
    const Strings viewer = { "# Viewer L0", "hideLocalCursor", "alwaysShowCursor", "kZVAppSettingCursorScale",
        "kZVAppSettingScrollInverted", "displayOnInViewer", "# Bluetooth mouse L0", "kZVAppSettingMouseSensitivity",
        "kZVAppSettingMouseScrollSensitivity" };
    const Strings vncPart = { "# VNC settings L0", "hostOS", "vnc.keyboardMode", "generic.preferredEncodings",
        "generic.preferredBpp", "hideLocalCursor" };
    const std::string disconnect
        = "button disconnect \"Disconnect\" icon:action_disconnect/action_disconnect_dark destructive";
    NSmartPtr<RFBServerSettings> vnc = computer("connectionTypeVNC");
    EXPECT_EQ(form(vnc, "settingsModelKind.iOSLive"), join({ { "#  L0", disconnect }, vncPart, viewer }));
    // The options name the buttons in a different order from the expected one. The form sets the
    // order itself: screenshot, hide, show, then clipboard.
    EXPECT_EQ(rendered(vnc->formForKind(NSTR("settingsModelKind.iOSLive"),
                  optionsWith({ "showConnInfo", "takeScreenshot", "hideConnInfo", "recvClipboard" }))),
        join({ { "#  L0", disconnect,
                   "button takeScreenshot \"Take screenshot\" icon:action_screenshot/action_screenshot_dark",
                   "button hideConnInfo \"Hide connection info\" icon:action_info/action_info_dark",
                   "button showConnInfo \"Show connection info\" icon:action_info/action_info_dark",
                   "button recvClipboard \"Receive clipboard\" "
                   "icon:action_clipboard_receive/action_clipboard_receive_dark" },
            vncPart, viewer }));
    // Without button options the Android form has no leading section, not even for disconnecting.
    // The two keyboard items go directly below the VNC header, so that header is written out and
    // skipped in vncPart by the + 1.
    EXPECT_EQ(form(vnc, "settingsModelKind.AndroidLive"),
        join({ { "# VNC settings L0", "droid.keyboardType", "serverKeyboardLayout" },
            Strings(vncPart.begin() + 1, vncPart.end()), { "hideLocalCursor", "alwaysShowCursor" } }));

    NSmartPtr<RFBServerSettings> rdp = computer("connectionTypeRDP",
        { { "rdp.keyboardMode", NSTR("vnc.keyboardModeKeysyms") }, { "clipboard.isAutoSyncAvailable", yes() } });
    // The settings section is here only because clipboard syncing is available; its switch is the
    // one item in it.
    EXPECT_EQ(form(rdp, "settingsModelKind.AndroidLive"),
        Strings({ "# Settings L0", "clipboard.isAutoSyncEnabled", "# Keyboard L0", "rdp.keyboardMode",
            "serverKeyboardLayout", "droid.keyboardType", "hideLocalCursor", "alwaysShowCursor" }));

    // The live ZVP part follows the display list the own protocol writes.
    auto withDisplays = [&](size_t entries) {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (size_t i = 0; i < entries; ++i) {
            NSmartPtr<NMutableDictionary> mode = NMutableDictionary::dictionary();
            mode->setObject(number(int32_t(i)), NSTR("modeId"));
            mode->setObject(number(800), NSTR("width"));
            mode->setObject(number(600), NSTR("height"));
            // Every entry gets one mode, including the first two. Those must still not count as
            // displays, which the case with two entries proves.
            list->addObject(NDictionary::dictionaryWithObject(NArray::arrayWithObject(mode), NSTR("modes")));
        }
        NSmartPtr<RFBServerSettings> omra = computer("connectionTypeZVP");
        omra->setDisplayList(list);
        return form(omra, "settingsModelKind.AndroidLive");
    };
    const Strings zvpTail = { "zvp.qualityLevel", "zvp.keyboardMode", "hideLocalCursor", "alwaysShowCursor" };
    // Two entries mean no display, so neither the active display choice nor a resolution select
    // appears. A third entry brings both.
    EXPECT_EQ(withDisplays(2), join({ { "# Connection L0" }, zvpTail }));
    EXPECT_EQ(withDisplays(3),
        join({ { "# Connection L0", "zvp.activeDisplayID",
                   "select zvp.display0ModeID \"Display 1 resolution\" values:1" },
            zvpTail }));
    Strings many = withDisplays(13);
    // 13 entries less the first two leave 11 displays, but only ten selects are made. The total is
    // the header and the active display item, ten selects and the four tail items: 2 + 10 + 4 =
    // 16. The assertion also guards the indexing below.
    ASSERT_EQ(many.size(), 2u + 10u + zvpTail.size());
    EXPECT_EQ(many[2], "select zvp.display0ModeID \"Display 1 resolution\" values:1");
    // The selects start at index 2, so index 11 is the tenth and last one, for display 9 with the
    // title counting from one.
    EXPECT_EQ(many[11], "select zvp.display9ModeID \"Display 10 resolution\" values:1");
}

} // namespace
