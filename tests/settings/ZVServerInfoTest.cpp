#include "settings/ZVServerInfo.h"

#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "SettingsTestSupport.h"
#include "settings/ZVCloudNames.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

NSmartPtr<ZVServerInfo> record(const char* host = "host.local")
{
    return nMake<ZVServerInfo>(NSTR("Box"), str(host));
}

NSmartPtr<ZVServerInfo> cloudRecord(const char* machineId)
{
    return nMake<ZVServerInfo>(NSTR("Box"), str(machineId)->stringByAppendingString(ZVCloudDomainSuffix()));
}

Strings order(const NArray* connections)
{
    Strings result;
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        result.push_back(text(connection->connectionType()).substr(14) + ":" + std::to_string(connection->port()));
    }
    return result;
}

TEST(ZVServerInfoTest, ConnectionsKeepRankOrder)
{
    NSmartPtr<ZVServerInfo> info = record();
    info->addConnection(NSTR("connectionTypeSSH"), 2222);
    info->addConnection(NSTR("connectionTypeRDP"), 3389);
    info->addVNCConnection(5901, 3, 8);
    info->addConnection(NSTR("connectionTypeSSH"), 22);
    info->addVNCConnection(5900, 3, 889);
    info->addZVPConnection(5950, false);
    info->addConnection(NSTR("connectionTypeRDP"), 3390);
    EXPECT_EQ(order(info->connections()),
        Strings({ "VNC:5900", "ZVP:5950", "VNC:5901", "RDP:3389", "RDP:3390", "SSH:22", "SSH:2222" }));
    EXPECT_EQ(order(info->remoteDesktopConnections()),
        Strings({ "VNC:5900", "ZVP:5950", "VNC:5901", "RDP:3389", "RDP:3390" }));
}

TEST(ZVServerInfoTest, FindsConnectionsByTypeAndPort)
{
    NSmartPtr<ZVServerInfo> info = record();
    info->addConnection(NSTR("connectionTypeRDP"), 3389);
    info->addConnection(NSTR("connectionTypeSSH"), 22);
    EXPECT_EQ(info->indexOfConnectionType(NSTR("connectionTypeSSH")), 1u);
    EXPECT_EQ(info->indexOfConnectionType(NSTR("connectionTypeVNC")), NNotFound);
    EXPECT_EQ(info->indexOfConnection(NSTR("connectionTypeRDP"), 3389), 0u);
    EXPECT_EQ(info->indexOfConnection(NSTR("connectionTypeRDP"), 3390), NNotFound);
    EXPECT_EQ(NNotFound, 0x7FFFFFFFFFFFFFFFull);
}

TEST(ZVServerInfoTest, ConnectionDefaultsAndFlags)
{
    NSmartPtr<ZVServerInfo> info = record();
    info->addConnection(NSTR("connectionTypeVNC"), 5900);
    info->addZVPConnection(5950, false);
    auto* vnc = static_cast<ZVServerInfoConnection*>(info->connections()->rawObjectAtIndex(0));
    auto* zvp = static_cast<ZVServerInfoConnection*>(info->connections()->rawObjectAtIndex(1));
    EXPECT_EQ(vnc->rfbMajor(), 0);
    EXPECT_EQ(vnc->rfbMinor(), 0);
    EXPECT_TRUE(vnc->announcedOverTCP());
    EXPECT_FALSE(zvp->announcedOverTCP());
}

TEST(ZVServerInfoTest, LabelsByTypeAndPort)
{
    const struct {
        const char* type;
        int64_t port;
        const char* label;
    } cases[] = {
        { "connectionTypeVNC", 5900, "VNC" },
        { "connectionTypeVNC", 5901, "VNC:5901" },
        { "connectionTypeRDP", 3389, "RDP" },
        { "connectionTypeRDP", 3390, "RDP:3390" },
        { "connectionTypeSSH", 22, "SSH" },
        { "connectionTypeSSH", 2222, "SSH:2222" },
        { "connectionTypeZVP", 5950, "OMRA" },
        { "connectionTypeUnknown", 1, "(null)" },
    };
    for (const auto& c : cases) {
        NSmartPtr<ZVServerInfoConnection> connection = nMake<ZVServerInfoConnection>(str(c.type), c.port, 0, 0);
        EXPECT_EQ(text(connection->label()), c.label) << c.type << " " << c.port;
    }
}

TEST(ZVServerInfoTest, CloudMachineIdNeedsTheSuffixAtTheEnd)
{
    EXPECT_EQ(text(cloudRecord("ABC-123")->cloudMachineId()), "ABC-123");
    EXPECT_EQ(record("ABC.cloud.zevolan.example.org")->cloudMachineId(), nullptr);
    EXPECT_EQ(record("host.local")->cloudMachineId(), nullptr);
    EXPECT_EQ(nMake<ZVServerInfo>(NSTR("Box"), nullptr)->cloudMachineId(), nullptr);
    EXPECT_EQ(text(cloudRecord("")->cloudMachineId()), "");
}

TEST(ZVServerInfoTest, OnlineRuleDependsOnCloudOrLocal)
{
    const struct {
        const char* what;
        bool cloud;
        bool withConnection;
        bool announced;
        bool reachable;
        bool cloudOnline;
        bool online;
    } cases[] = {
        { "local, nothing", false, false, false, false, false, false },
        { "local, one connection", false, true, false, false, false, true },
        { "local, reachable", false, false, false, true, false, true },
        { "local, announced", false, false, true, false, false, true },
        { "local, cloud flag counts for nothing", false, false, false, false, true, false },
        { "cloud, connections but not online", true, true, false, true, false, false },
        { "cloud, online", true, false, false, false, true, true },
        { "cloud, announced", true, false, true, false, false, true },
    };
    for (const auto& c : cases) {
        NSmartPtr<ZVServerInfo> info = c.cloud ? cloudRecord("M1") : record();
        if (c.withConnection)
            info->addConnection(NSTR("connectionTypeVNC"), 5900);
        info->setAnnounced(c.announced);
        info->setReachable(c.reachable);
        info->setCloudOnline(c.cloudOnline);
        EXPECT_EQ(info->isOnline(), c.online) << c.what;
    }
}

TEST(ZVServerInfoTest, CapabilitiesAndPermissions)
{
    NSmartPtr<ZVServerInfo> info = record();
    info->setCapabilities(NArray::arrayWithObjects2(NSTR("files"), NSTR("chat")));
    EXPECT_TRUE(info->supportsChat());
    info->setCapabilities(nullptr);
    EXPECT_FALSE(info->supportsChat());

    NSmartPtr<NMutableDictionary> permissions = NMutableDictionary::dictionary();
    permissions->setBool(true, NSTR("allow_system_reporting"));
    info->setPermissions(permissions);
    EXPECT_TRUE(info->allowsSystemReporting());
    EXPECT_FALSE(info->allowsSystemActions());
    permissions->setBool(true, NSTR("allow_system_actions"));
    info->setPermissions(permissions);
    EXPECT_TRUE(info->allowsSystemActions());
    info->setPermissions(nullptr);
    EXPECT_FALSE(info->allowsSystemReporting());
    EXPECT_FALSE(info->allowsSystemActions());
}

TEST(ZVServerInfoTest, NewRecordStartsEmpty)
{
    NSmartPtr<ZVServerInfo> info = record();
    EXPECT_EQ(info->connections()->count(), 0u);
    EXPECT_EQ(info->sessionCount(), -1);
    EXPECT_FALSE(info->announced());
    EXPECT_EQ(info->os(), nullptr);
    info->setGroups(NArray::emptyArray());
    EXPECT_EQ(info->groups(), nullptr);
}

TEST(ZVServerInfoTest, EqualityIgnoresTheSystemButNotTheSessionCount)
{
    NSmartPtr<ZVServerInfo> a = record();
    NSmartPtr<ZVServerInfo> b = record();
    a->addConnection(NSTR("connectionTypeRDP"), 3389);
    b->addConnection(NSTR("connectionTypeRDP"), 3389);
    a->setOs(NSTR("windows"));
    EXPECT_TRUE(a->isEqual(b));
    b->setSessionCount(2);
    EXPECT_FALSE(a->isEqual(b));
    b->setSessionCount(-1);
    b->setAddress(NSocketAddress::addressWithString(NSTR("127.0.0.1")));
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_EQ(a->copy().get(), a.get());
}

TEST(ZVServerInfoTest, DescriptionListsWhatIsKnown)
{
    NSmartPtr<ZVServerInfo> info = record();
    info->setOs(NSTR("linux"));
    info->setServerUid(NSTR("U1"));
    info->addConnection(NSTR("connectionTypeSSH"), 22);
    info->addVNCConnection(5900, 3, 8);
    EXPECT_EQ(text(info->description()),
        "<ZVServerInfo: name Box host host.local os linux serveruid: U1 connectionTypeVNC on 5900\n"
        "connectionTypeSSH on 22\n:>>>");
    info->setAddress(NSocketAddress::addressWithString(NSTR("127.0.0.1")));
    EXPECT_NE(text(info->description()).find(" addr "), std::string::npos);
}

} // namespace
