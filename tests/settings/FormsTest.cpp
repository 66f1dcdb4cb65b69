// Settings forms by kind of computer, against golden forms written by hand, and the cloud computer entry.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/NJSON.h"
#include "CvShared/NNumber.h"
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
    if (const NString* key = queryInterfaceAs<NString>(element))
        return key->stdString();
    const NDictionary* item = queryInterfaceAs<NDictionary>(element);
    if (item == nullptr)
        return "?";
    std::string type = text(item->objectForKey(NSTR("type")));
    auto field = [&](const char* name) { return item->stringObjectForKey(str(name)); };
    std::string line;
    if (type == "sectionHeader" || type == "sectionHint") {
        line = (type == "sectionHeader" ? "# " : "? ") + text(field("value"));
        if (NSmartPtr<NNumber> level = item->numberObjectForKey(NSTR("sectionLevel")))
            line += " L" + std::to_string(level->int64Value());
        if (NSmartPtr<NObject> submodel = item->objectForKey(NSTR("sectionSubmodel")))
            line += std::string(" sub:") + submodel->className();
        if (field("sectionIconID") != nullptr)
            line += " icon:" + text(field("sectionIconID"));
        return line;
    }
    if (type == "hint")
        return "hint: " + text(field("value"));
    line = type + " " + text(field("id"));
    if (field("localizedTitle") != nullptr)
        line += " \"" + text(field("localizedTitle")) + "\"";
    if (field("promptValue") != nullptr)
        line += " <" + text(field("promptValue")) + ">";
    if (item->boolForKey(NSTR("isDisabled")))
        line += " disabled";
    return line;
}

Strings rendered(const NArray* form)
{
    Strings lines;
    for (uint64_t i = 0; form != nullptr && i < form->count(); ++i)
        lines.push_back(render(form->rawObjectAtIndex(i)));
    return lines;
}

Strings join(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const Strings& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Strings kConnection = { "# Connection L0 icon:computer", "? Basic connection settings icon:computer", "name",
    "categories", "privacy.storeThumbnail" };
const Strings kNotes = { "multiline notes \"Notes\"" };
const Strings kRDPAuthentication = { "# RDP L0", "# Authentication L1 icon:authentication",
    "? RDP authentication parameters icon:authentication", "commonCredentialUID commonCredentialUID \"Use credentials\"" };
const Strings kRDPDisplayTail = { "rdp.desktopScaleProfile",
    "hint: Note: Autofit and Desktop Scale are only available on non-server Windows editions starting from Windows "
    "8.1.",
    "rdp.useMultimon", "rdp.consoleSession", "rdp.redirectSound", "rdp.redirectSoundRecording", "rdp.redirectPrinters",
    "rdp.redirectFilesMode" };
const Strings kRDPPerformanceHead = { "# Performance L1 icon:performance",
    "? Settings which affect the performance of your RDP connection icon:performance", "rdp.performanceProfile",
    "rdp.compression", "rdp.colorDepth" };
const Strings kRDPPerformanceTail = { "rdp.enableEGFX", "bool rdp.optimizeForRetina \"Optimize for Retina displays\"",
    "hint: Only recommended for connections to Windows 10, Windows Server 2016, and later." };
const Strings kStartup = { "# Startup L1 icon:startup", "rdp.alternateShell", "rdp.shellWorkingDirectory",
    "hint: Note: startup options are only available on Windows Server." };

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

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_list = nMake<StandInServerList>();
        ZVServerListService::setInstance(m_list);
        if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance())
            policy->setAgentFeaturesAllowed(true);
    }
    void TearDown() override { ZVServerListService::setInstance(nullptr); }

    static NSmartPtr<RFBServerSettings> computer(
        const char* type, std::vector<std::pair<const char*, NSmartPtr<NObject>>> values = {})
    {
        NSmartPtr<RFBServerSettings> made
            = RFBServerSettings::createForConnectionType(str(type), NSTR("PC"), NSTR("pc.example.test"), nullptr);
        for (const auto& [key, value] : values)
            made->setValueForKey(value, str(key));
        return made;
    }

    static Strings form(ZVSettingsModel* settings, const char* kind = "settingsModelKind.Desktop")
    {
        return rendered(settings->formForKind(str(kind), nullptr));
    }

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
    for (int i = 0; i < 3; ++i)
        displays->addObject(NDictionary::dictionaryWithObject(number(i), NSTR("displayId")));
    apple->setDisplayList(displays);
    Strings live = form(apple, "settingsModelKind.Live");
    Strings settingsPart(std::find(live.begin(), live.end(), "# Settings L1 icon:settings"), live.end());
    EXPECT_EQ(settingsPart,
        Strings({ "# Settings L1 icon:settings", "apple.qualityLevel", "apple.serverScalingEnabled",
            "apple.activeDisplayID", "apple.displayType", "clipboard.isAutoSyncEnabled", "hideLocalCursor" }));
    Strings desktop = form(apple);
    EXPECT_EQ(Strings(std::find(desktop.begin(), desktop.end(), "# Settings L1 icon:settings"), desktop.end()),
        Strings({ "# Settings L1 icon:settings", "serverType", "apple.encryptionMode", "apple.qualityLevel",
            "apple.serverScalingEnabled", "hideLocalCursor" }));
    displays->removeObjectAtIndex(2);
    apple->setValueForKey(yes(), NSTR("apple.keyboardModeSendClipboard"));
    live = form(apple, "settingsModelKind.Live");
    EXPECT_EQ(std::count(live.begin(), live.end(), "apple.activeDisplayID"), 0);
    EXPECT_EQ(std::count(live.begin(), live.end(), "clipboard.isAutoSyncEnabled"), 0);

    // A stored credential replaces the security type; a uid the storage does not know does not.
    NSmartPtr<RFBServerSettings> credential
        = computer("connectionTypeVNC", { { "commonCredentialUID", NSTR("C1") }, { "securityType", number(2) } });
    Strings unknown = form(credential);
    EXPECT_EQ(std::count(unknown.begin(), unknown.end(), "vncPassword"), 1);
    m_list->standInStorage()->addCredential("C1");
    Strings known = form(credential);
    EXPECT_EQ(std::count(known.begin(), known.end(), "securityType"), 0);
    EXPECT_EQ(std::count(known.begin(), known.end(), "vncPassword"), 0);
}

TEST_F(FormsTest, RDPComputers)
{
    EXPECT_EQ(form(computer("connectionTypeRDP", { { "rdp.tsgEnabled", yes() } })),
        join({ kConnection, { "agent.useAgentKind", "address", "rdp.port" }, kNotes, kRDPAuthentication,
            { "rdp.username", "rdp.password", "rdp.domain", "# Gateway L1 icon:rdg",
                "? Select either SSH tunnel or RD gateway icon:rdg", "sshServer ssh.tunnelUID disabled",
                "rdGatewayUID rdpTsg.UID", "# Settings L1 icon:settings", "rdp.desktopSizeProfile" },
            kRDPDisplayTail, kRDPPerformanceHead, { "rdp.enableNSCodec", "rdp.enableRemoteFX" }, kRDPPerformanceTail,
            kStartup }));

    // A stored credential and all local displays: no logon keys and no desktop size.
    m_list->standInStorage()->addCredential("C1");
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
    const Strings direct = { "agent.useAgentKind", "address", "zvp.port", "select zvp.protocol \"Protocol\"" };
    EXPECT_EQ(form(computer("connectionTypeZVP")), join({ kConnection, direct, kNotes, zvpSection({ "zvp.authType" }) }));
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(5) } })),
        join({ kConnection, direct, kNotes,
            zvpSection({ "zvp.authType", "password zvp.password \"Access code\" <access code>" }) }));
    EXPECT_EQ(form(computer("connectionTypeZVP", { { "zvp.authType", number(6) } })),
        join({ kConnection, direct, kNotes,
            zvpSection({ "zvp.authType", "zvp.username", "password zvp.password \"Password\" <password>" }) }));

    EXPECT_EQ(form(computer("connectionTypeSSH")), join({ kConnection, { "agent.useAgentKind", "address" } }));
    if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance()) {
        policy->setAgentFeaturesAllowed(false);
        EXPECT_EQ(form(computer("connectionTypeSSH")), join({ kConnection, { "address" } }));
    }

    // Live is the desktop model too; kinds no model takes give an empty form.
    NSmartPtr<RFBServerSettings> omra = computer("connectionTypeZVP");
    EXPECT_EQ(form(omra, "settingsModelKind.Live"), form(omra));
    for (const char* kind : { "settingsModelKind.Unknown", "" })
        EXPECT_EQ(form(omra, kind), Strings()) << kind;
    EXPECT_EQ(rendered(omra->formForKind(nullptr, nullptr)), Strings());
    EXPECT_EQ(ZVCommonModel::modelForKind(NSTR("settingsModelKind.iOS"), nullptr), nullptr);
    EXPECT_STREQ(ZVCommonModel::modelForKind(NSTR("settingsModelKind.Live"), nullptr)->className(), "ZVDesktopModel");
}

TEST_F(FormsTest, CloudEntryForm)
{
    NSmartPtr<ZVCloudSettings> empty = ZVCloudSettings::createFromServerInfo(cloudRecord({}), m_list);
    const Strings computerPart = { "# Computer L0 icon:computer", "? Basic computer parameters icon:computer", "name",
        "categories", "privacy.storeThumbnail", "multiline notes \"Notes\"" };
    EXPECT_EQ(form(empty), computerPart);

    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(
        cloudRecord({ { "connectionTypeVNC", 5900 }, { "connectionTypeZVP", 5850 } }), m_list);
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
    EXPECT_EQ(vncHeader->objectForKey(NSTR("sectionSubmodel")).get(), entry->connectionSettingsList()->rawObjectAtIndex(0));

    NSmartPtr<ZVCloudSettings> withRDP
        = ZVCloudSettings::createFromServerInfo(cloudRecord({ { "connectionTypeRDP", 3390 } }), m_list);
    Strings rdp = form(withRDP);
    EXPECT_EQ(Strings(rdp.begin() + 6, rdp.begin() + 10),
        Strings({ "# RDP L0 sub:RDPSettings", "# Authentication L1 sub:RDPSettings icon:authentication",
            "? RDP authentication icon:authentication",
            "commonCredentialUID commonCredentialUID \"Use credentials\"" }));
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "# Performance L1 sub:RDPSettings icon:performance"), 1);
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "# Startup L1 icon:startup"), 1);
    EXPECT_EQ(std::count(rdp.begin(), rdp.end(), "rdGatewayUID rdpTsg.UID"), 0);
}

TEST_F(FormsTest, CloudEntryValuesAndConnections)
{
    NSmartPtr<ZVServerInfo> record = cloudRecord(
        { { "connectionTypeVNC", 5900 }, { "connectionTypeSSH", 22 }, { "connectionTypeVNC", 5901 } });
    record->addZVPConnection(5850, true);
    record->setZvpAvailable(true);
    record->setOs(NSTR("macOS"));
    record->setGroups(NArray::arrayWithObjects2(NSTR("G1"), NSTR("G2")));
    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(record, m_list);
    EXPECT_EQ(text(entry->serverUid()), "uidM1");
    EXPECT_EQ(text(entry->displayAddress()), "M1");
    EXPECT_EQ(text(entry->osKind()), "macosx");
    EXPECT_EQ(strings(entry->protocolLabels()), Strings({ "OMRA", "VNC", "VNC:5901", "SSH" }));
    EXPECT_EQ(entry->connections()->count(), 3u);
    NSmartPtr<NMutableDictionary> stored = entry->storedValues();
    EXPECT_EQ(sortedKeys(stored), Strings({ "agent.machineUID", "categories", "name", "privacy.storeThumbnail", "uid" }));
    EXPECT_EQ(text(stored->objectForKey(NSTR("uid"))), "uidM1");
    EXPECT_TRUE(stored->boolForKey(NSTR("privacy.storeThumbnail")));

    // The own protocol is the default connection whatever the order; settings are made once and kept.
    EXPECT_EQ(m_list->made(), 0);
    NSmartPtr<RFBServerSettings> first = entry->defaultConnectionSettings();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->className(), "ZVPSettings");
    EXPECT_EQ(text(first->name()), "Cloud PC");
    EXPECT_EQ(text(first->agentMachineUID()), "M1");
    EXPECT_TRUE(first->boolForKey(NSTR("settings.isSubsetting")));
    EXPECT_EQ(entry->defaultConnectionSettings(), first);
    EXPECT_EQ(m_list->made(), 1);
    ZVServerInfoConnection* zvp = static_cast<ZVServerInfoConnection*>(entry->connections()->rawObjectAtIndex(2));
    EXPECT_NE(entry->settingsDictionary()->objectForKey(NSTR("subsettingsOMRA")), nullptr);
    EXPECT_EQ(entry->removeSettingsForConnection(zvp), 0);
    EXPECT_NE(entry->settingsForConnection(zvp), first);
    EXPECT_EQ(m_list->made(), 2);

    // A rename reaches the connections; validation makes and keeps the other connections' settings.
    entry->setName(NSTR(""));
    NSmartPtr<NMutableArray> errors = entry->validate();
    EXPECT_EQ(m_list->made(), 4);
    ASSERT_GE(errors->count(), 1u);
    EXPECT_EQ(text(errors->objectAtIndex(0).as<ZVSettingsModelValidateError>()->key()), "name");
    entry->setName(NSTR("Renamed"));
    EXPECT_EQ(text(entry->connectionSettingsList()->objectAtIndex(1).as<RFBServerSettings>()->name()), "Renamed");
    EXPECT_EQ(text(entry->settingsDictionary()->objectForKeyAs<RFBServerSettings>(NSTR("subsettingsVNC:5901"))->name()),
        "Renamed");

    // A copy has its own connection settings.
    NSmartPtr<ZVCloudSettings> copy = entry->copy().as<ZVCloudSettings>();
    ASSERT_NE(copy, nullptr);
    ZVServerInfoConnection* vnc = static_cast<ZVServerInfoConnection*>(entry->connections()->rawObjectAtIndex(0));
    copy->settingsForConnection(vnc)->setValueForKey(NSTR("copied"), NSTR("notes"));
    EXPECT_EQ(entry->settingsForConnection(vnc)->notes(), nullptr);
    EXPECT_EQ(copy->owner(), entry->owner());
    EXPECT_EQ(m_list->made(), 4);

    // The "info" of the cloud record: notes and the thumbnail flag, which is then absent unless given.
    NSmartPtr<ZVServerInfo> withInfo = cloudRecord({ { "connectionTypeVNC", 5900 } });
    withInfo->setInfo(NDictionary::dictionaryWithObject(NSTR("my notes"), NSTR("notes")));
    NSmartPtr<ZVCloudSettings> noted = ZVCloudSettings::createFromServerInfo(withInfo, m_list);
    EXPECT_EQ(text(noted->notes()), "my notes");
    EXPECT_EQ(noted->settingsDictionary()->objectForKey(NSTR("privacy.storeThumbnail")), nullptr);
    EXPECT_EQ(text(noted->osKind()), "other");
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
    NSmartPtr<NArray> modes = NArray::arrayWithObjects2(mode(2, 800, 600), mode(1, 1920, 1080));
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(NMutableDictionary::dictionary());
    list->addObject(NMutableDictionary::dictionary());
    list->addObject(NDictionary::dictionaryWithObject(modes, NSTR("modes")));
    NSmartPtr<RFBServerSettings> omra = computer("connectionTypeZVP");
    omra->setDisplayList(list);
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    ZVCommonModel::addDisplayResolutionSelect(NSTR("zvp.display0ModeID"), omra, form);
    ZVCommonModel::addDisplayResolutionSelect(NSTR("zvp.display1ModeID"), omra, form);
    NSmartPtr<NDictionary> first = form->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(text(first->objectForKey(NSTR("localizedTitle"))), "Display 1 resolution");
    NSmartPtr<NArray> values = first->arrayForKey(NSTR("values"));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->count(), 2u);
    EXPECT_EQ(first->arrayForKey(NSTR("friendlyValues"))->count(), 2u);
    // The stored array keeps its order.
    EXPECT_EQ(queryInterfaceAs<NDictionary>(modes->rawObjectAtIndex(0))->intForKey(NSTR("modeId")), 2);
    NSmartPtr<NDictionary> second = form->objectAtIndex(1).as<NDictionary>();
    EXPECT_EQ(second->arrayForKey(NSTR("values"))->count(), 0u);
    EXPECT_EQ(text(second->objectForKey(NSTR("id"))), "zvp.display1ModeID");
}

// zvtool's forms read by Python's json.
TEST(FormsToolTest, PythonReadsForms)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command = std::string("/usr/bin/python3 '") + source + "/tests/settings/forms_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
