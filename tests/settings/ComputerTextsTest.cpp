#include <functional>
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "TestKinds.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVServerInfo.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

NSmartPtr<ZVServerInfo> localRecord()
{
    return nMake<ZVServerInfo>(NSTR("Box"), NSTR("box.local"));
}

NSmartPtr<ZVServerInfo> cloudRecord()
{
    return nMake<ZVServerInfo>(NSTR("Box"), NSTR("M-1")->stringByAppendingString(ZVCloudDomainSuffix()));
}

TEST(ComputerTextsTest, LabelsByTypePortTunnelAndAgent)
{
    const struct {
        const char* what;
        const char* type;
        int32_t port;
        std::function<void(RFBServerSettings*)> prepare;
        Strings labels;
    } cases[] = {
        { "VNC, no port", "connectionTypeVNC", 0, nullptr, { "VNC" } },
        { "VNC, standard port", "connectionTypeVNC", 5900, nullptr, { "VNC" } },
        { "VNC, other port", "connectionTypeVNC", 5901, nullptr, { "VNC:5901" } },
        { "VNC through a stored tunnel", "connectionTypeVNC", 5901,
            [](RFBServerSettings* c) { c->setValueForKey(NSTR("T"), NSTR("ssh.tunnelUID")); }, { "VNC+SSH" } },
        { "VNC through the local agent", "connectionTypeVNC", 5901,
            [](RFBServerSettings* c) { c->setAgentKind(NSTR("agent.useLocal")); }, { "VNC+A" } },
        { "SSH", "connectionTypeSSH", 22, nullptr, { "SSH" } },
        { "SSH, other port", "connectionTypeSSH", 2222, nullptr, { "SSH:2222" } },
        { "RDP", "connectionTypeRDP", 3389, nullptr, { "RDP" } },
        { "RDP, other port", "connectionTypeRDP", 3390, nullptr, { "RDP:3390" } },
        { "RDP, tunnel wins over gateway", "connectionTypeRDP", 3389,
            [](RFBServerSettings* c) {
                c->setValueForKey(NSTR("G"), NSTR("rdpTsg.UID"));
                c->setValueForKey(NSTR("T"), NSTR("ssh.tunnelUID"));
            },
            { "RDP+SSH" } },
        { "RDP through a gateway", "connectionTypeRDP", 3389,
            [](RFBServerSettings* c) {
                c->setValueForKey(NSTR("G"), NSTR("rdpTsg.UID"));
                c->setAgentKind(NSTR("agent.useLocal"));
            },
            { "RDP+RDG" } },
        { "RDP through the local agent", "connectionTypeRDP", 3389,
            [](RFBServerSettings* c) { c->setAgentKind(NSTR("agent.useLocal")); }, { "RDP+A" } },
        { "own protocol", "connectionTypeZVP", 5950, nullptr, { "OMRA" } },
        { "own protocol with file transfer", "connectionTypeZVP", 5950,
            [](RFBServerSettings* c) {
                NSmartPtr<ZVServerInfo> record = localRecord();
                record->setZvpFileTransfer(true);
                c->setScannedServerInfo(record);
            },
            { "OMRA", "FT" } },
        { "unknown type", "connectionTypeUnknown", 1, nullptr, {} },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = computerWithPort(str(c.type), c.port);
        if (c.prepare)
            c.prepare(computer);
        EXPECT_EQ(strings(computer->protocolLabels()), c.labels) << c.what;
        std::string joined;
        for (const std::string& label : c.labels)
            joined += (joined.empty() ? "" : " ") + label;
        EXPECT_EQ(text(computer->protocolLabelsText()), joined) << c.what;
    }
    NSmartPtr<RFBServerSettings> ssh
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeSSH"), NSTR("A"), NSTR("h"), nullptr);
    EXPECT_EQ(strings(ssh->protocolLabels()), Strings({ "SSH" }));
}

TEST(ComputerTextsTest, OperatingSystemKindIsInferred)
{
    const struct {
        const char* what;
        const char* type;
        const char* hostOS;
        std::function<NSmartPtr<ZVServerInfo>()> record;
        const char* kind;
    } cases[] = {
        { "stored host OS", "connectionTypeVNC", "linux", nullptr, "linux" },
        { "nothing known", "connectionTypeVNC", "other", nullptr, "other" },
        { "RDP is always Windows", "connectionTypeRDP", "macosx", nullptr, "windows" },
        { "cloud record's system wins", "connectionTypeVNC", "linux",
            [] {
                NSmartPtr<ZVServerInfo> r = cloudRecord();
                r->setOs(NSTR("macOS"));
                return r;
            },
            "macosx" },
        { "local record's system does not beat a stored one", "connectionTypeVNC", "linux",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->setOs(NSTR("windows"));
                return r;
            },
            "linux" },
        { "local record's system", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->setOs(NSTR("linux"));
                return r;
            },
            "linux" },
        { "unknown system, announced", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = cloudRecord();
                r->setOs(NSTR("beos"));
                r->setAnnounced(true);
                return r;
            },
            "macosx" },
        { "Apple's RFB version", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->addVNCConnection(5900, 3, 889);
                return r;
            },
            "macosx" },
        { "plain RFB version", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->addVNCConnection(5900, 3, 8);
                return r;
            },
            "other" },
        { "the first deciding service in list order", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->addConnection(NSTR("connectionTypeRDP"), 3389);
                r->addVNCConnection(5901, 3, 889);
                return r;
            },
            "macosx" },
        { "RDP service alone", "connectionTypeVNC", "other",
            [] {
                NSmartPtr<ZVServerInfo> r = localRecord();
                r->addConnection(NSTR("connectionTypeRDP"), 3389);
                return r;
            },
            "windows" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = computerWithPort(str(c.type), 0);
        computer->setValueForKey(str(c.hostOS), NSTR("hostOS"));
        if (c.record)
            computer->setScannedServerInfo(c.record());
        EXPECT_EQ(text(computer->osKind()), c.kind) << c.what;
    }
}

TEST(ComputerTextsTest, OperatingSystemNameShowsTheScannedVersion)
{
    const struct {
        const char* hostOS;
        const char* os;
        const char* version;
        const char* name;
        const char* shown;
    } cases[] = {
        { "macosx", "macOS", "14.0", nullptr, "macOS 14" },
        { "macosx", "macOS", "9.0", nullptr, "macOS 9" },
        { "macosx", "macOS", "10.15", nullptr, "macOS 10.15" },
        { "macosx", "macOS", ".0", nullptr, "macOS .0" },
        { "macosx", nullptr, nullptr, nullptr, "macOS" },
        { "windows", "windows", nullptr, "Windows 11 Pro", "Windows Windows 11 Pro" },
        { "windows", "linux", nullptr, "Ubuntu", "Windows" },
        { "linux", nullptr, nullptr, nullptr, "Linux" },
        { "other", nullptr, nullptr, nullptr, "" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = computerWithPort(NSTR("connectionTypeVNC"), 0);
        computer->setValueForKey(str(c.hostOS), NSTR("hostOS"));
        if (c.os != nullptr) {
            NSmartPtr<ZVServerInfo> record = localRecord();
            record->setOs(str(c.os));
            if (c.version != nullptr)
                record->setOsVersion(str(c.version));
            if (c.name != nullptr)
                record->setOsName(str(c.name));
            computer->setScannedServerInfo(record);
        }
        EXPECT_EQ(text(computer->osDisplayName()), c.shown) << c.hostOS << " " << (c.version ? c.version : "");
    }
}

TEST(ComputerTextsTest, DisplayAddressByAgentKindAndICloudName)
{
    const struct {
        const char* what;
        const char* address;
        const char* agentKind;
        const char* shown;
    } cases[] = {
        { "plain", "host.example", "agent.useAgentNone", "host.example" },
        { "no address", nullptr, "agent.useAgentNone", "<unknown address>" },
        { "local agent", "host.example", "agent.useLocal", "host.example" },
        { "local agent, no address", nullptr, "agent.useLocal", "(null)" },
        { "cloud", "M-3.cloud.zevolan", "agent.useCloud", "M-3" },
        { "strange kind", "host.example", "agent.useElsewhere", "" },
        { "iCloud host", "Studio.12345.members.btmm.icloud.com.", "agent.useAgentNone", "Studio (iCloud)" },
        { "iCloud host without a dot", "Studio.members.btmm.icloud.com.", "agent.useCloud", "Studio (iCloud)" },
        { "iCloud suffix not at the end", "a.members.btmm.icloud.com.x", "agent.useAgentNone",
            "a.members.btmm.icloud.com.x" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeSSH"), NSTR("A"), c.address != nullptr ? str(c.address).get() : nullptr, nullptr);
        computer->setAgentKind(str(c.agentKind));
        EXPECT_EQ(text(computer->displayAddress()), c.shown) << c.what;
        EXPECT_EQ(computer->isICloudAddress(), std::string(c.shown).find("(iCloud)") != std::string::npos) << c.what;
    }
}

} // namespace
