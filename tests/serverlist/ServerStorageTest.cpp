// The server storage against Python's plistlib and libplist's plistutil: the files it writes, the
// legacy files it reads, the touched groups, the keychain-held secrets and the unsafe names.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "CvShared/core/NResult.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string& command, int* status = nullptr)
{
    FILE* pipe = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int result = ::pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string peerScript()
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/serverlist/storage_peer.py";
}

std::string peer(const std::string& arguments)
{
    int status = 0;
    std::string output = run("/usr/bin/python3 " + quoted(peerScript()) + " " + arguments, &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

NSmartPtr<NObject> parseJSON(const std::string& text)
{
    return NJSON::objectFromString(NString::stringWithStdString(text));
}

// The root of a file as plistlib reads it; only binary property lists are accepted.
NSmartPtr<NObject> pythonRead(const fs::path& path)
{
    NSmartPtr<NObject> answer = parseJSON(peer("read " + quoted(path.string())));
    NDictionary* dictionary = queryInterfaceAs<NDictionary>(answer.get());
    if (dictionary == nullptr)
        return nullptr;
    EXPECT_TRUE(dictionary->stringForKey(NSTR("format"))->isEqual(NSTR("binary"))) << path;
    return dictionary->objectForKey(NSTR("root"));
}

void pythonWrite(const fs::path& path, const std::string& json)
{
    peer("write " + quoted(path.string()) + " " + quoted(json));
}

std::set<std::string> keysOf(NObject* object)
{
    std::set<std::string> keys;
    NDictionary* dictionary = queryInterfaceAs<NDictionary>(object);
    if (dictionary == nullptr)
        return keys;
    NSmartPtr<NMutableArray> all = dictionary->allKeys();
    for (uint64_t i = 0; i < all->count(); ++i)
        keys.insert(queryInterfaceAs<NString>(all->rawObjectAtIndex(i))->stdString());
    return keys;
}

std::set<std::string> strings(NArray* array)
{
    std::set<std::string> out;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        out.insert(queryInterfaceAs<NString>(array->rawObjectAtIndex(i))->stdString());
    return out;
}

std::set<std::string> strings(NSet* set)
{
    return set != nullptr ? strings(set->allObjects().get()) : std::set<std::string> {};
}

std::vector<std::string> list(NArray* array)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        out.push_back(queryInterfaceAs<NString>(array->rawObjectAtIndex(i))->stdString());
    return out;
}

NSmartPtr<NMutableDictionary> dictionaryFromJSON(const std::string& json)
{
    NSmartPtr<NObject> parsed = parseJSON(json);
    return nMake<NMutableDictionary>(queryInterfaceAs<NDictionary>(parsed.get()));
}

NSmartPtr<RFBServerSettings> computer(const std::string& json)
{
    return RFBServerSettings::createFromDictionary(dictionaryFromJSON(json), nullptr, true);
}

const std::set<std::string> kCommonShared = { "connectionType", "categories", "serverUid", "name", "address",
    "ssh.tunnelNeedStoreAuth", "ssh.useTunnel", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername",
    "ssh.tunnelUID", "agent.useAgentKind", "agent.port", "commonCredentialUID", "privacy.storeThumbnail", "notes" };
const std::set<std::string> kCommonDevice = { "generic.appSpecificSettings", "macAddress", "hideLocalCursor",
    "alwaysShowCursor", "ssh.tunnelAuthType", "ssh.tunnelPrivateKeyPath" };

struct SplitCase {
    const char* json;
    std::set<std::string> shared; // the protocol's shared keys
    std::set<std::string> device; // the protocol's device keys
    std::set<std::string> sharedPresent; // keys given that must be in the shared half
    std::set<std::string> devicePresent; // keys given that must be in the device half
};

class ServerStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern) / "root";
        m_keychain = nMake<NKeychainMemory>();
        open();
    }

    void TearDown() override
    {
        m_storage = nullptr;
        std::error_code ignored;
        fs::remove_all(m_root.parent_path(), ignored);
    }

    // A storage over the same root and keychain, with every item loaded.
    void open(bool gatewayItems = true, const NArray* history = nullptr)
    {
        m_storage = nMake<ZVServerStorage>();
        m_storage->setGatewayItemsEnabled(gatewayItems);
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        ASSERT_EQ(m_storage->initWithFolder(NString::stringWithStdString(m_root.string()), names, m_keychain, history),
            kNResultOK);
        m_storage->connectFileStorage(0, false);
        m_servers = NMutableArray::array();
        ASSERT_EQ(m_storage->loadItems(m_servers, m_touched), kNResultOK);
    }

    RFBServerSettings* server(const char* uid)
    {
        const uint64_t index = ZVServerStorage::indexOfServer(m_servers, NSTR2(uid));
        return index < m_servers->count() ? queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(index))
                                          : nullptr;
    }

    static NSmartPtr<NString> NSTR2(const char* text) { return NString::stringWithUTF8String(text); }

    fs::path items() const { return m_root / "servers"; }
    fs::path device() const { return m_root / "deviceSettings"; }

    fs::path m_root;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerStorage> m_storage;
    NSmartPtr<NMutableArray> m_servers;
    NSmartPtr<NMutableSet> m_touched;
};

// Each half holds only its own keys, as plistlib and plistutil read the files; SSH computers are
// written whole to the item folder; no secret reaches a file, and reading back joins the halves.
TEST_F(ServerStorageTest, HalvesSplitByConnectionType)
{
    const SplitCase cases[] = {
        { R"({"connectionType": "connectionTypeVNC", "serverUid": "V1", "name": "vnc", "address": "h",
              "port": 5901, "securityType": 2, "generic.preferredBpp": 16, "hideLocalCursor": true,
              "vnc.keyboardType": "x", "vncPassword": "vnc-secret-1", "needStoreAuth": true, "unlisted": 7,
              "ssh.useTunnel": false, "notes": "n"})",
            { "port", "ard.port", "securityType", "serverType", "hostOS", "vnc.keyboardMode",
                "apple.keyboardModeSendClipboard", "apple.autoUpdateFramebuffer", "droid.keyboardType",
                "serverKeyboardLayout", "wantsCursorBitmap", "wantsCursorPosition" },
            { "generic.preferredEncodings", "generic.preferredBpp", "apple.qualityLevel", "apple.serverScalingEnabled",
                "apple.encryptionMode", "vnc.keyboardType", "apple.activeDisplayID", "vnc.certStore" },
            { "port", "securityType", "name", "notes" },
            { "generic.preferredBpp", "hideLocalCursor", "vnc.keyboardType" } },
        { R"({"connectionType": "connectionTypeRDP", "serverUid": "R1", "name": "rdp", "address": "h",
              "rdp.port": 3390, "rdp.desktopWidth": 1280, "rdp.colorDepth": 24, "rdp.remoteAppMode": false,
              "rdp.remoteAppProgram": "notepad", "rdp.password": "rdp-secret-1", "unlisted": 1})",
            { "rdp.port", "rdp.tsgEnabled", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgBypassLocal",
                "rdp.tsgUseSameCredentials", "rdpTsg.UID", "rdp.remoteAppMode", "rdp.remoteAppProgram",
                "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir", "rdp.tsmfEnabled", "rdp.alternateShell",
                "rdp.shellWorkingDirectory", "droid.keyboardType" },
            { "rdp.tsgNeedStoreAuth", "rdp.desktopSizeProfile", "rdp.desktopScaleProfile", "rdp.desktopWidth",
                "rdp.desktopHeight", "rdp.useMultimon", "rdp.consoleSession", "rdp.performanceProfile",
                "rdp.colorDepth", "rdp.enableWallpaper", "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations",
                "rdp.enableTheming", "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
                "rdp.enableDesktopComposition", "rdp.keyboardMode", "serverKeyboardLayout", "rdp.enableNSCodec",
                "rdp.enableRemoteFX", "rdp.RemoteFXMode", "rdp.enableEGFX", "rdp.optimizeForRetina",
                "rdp.redirectSound", "rdp.redirectSoundRecording", "rdp.redirectPrinters", "rdp.redirectFilesMode",
                "rdp.redirectDisksCustomFolder", "rdp.redirectDisksCustomFolderBookmark", "rdp.compression",
                "rdp.certStore" },
            { "rdp.port", "rdp.remoteAppMode" }, { "rdp.desktopWidth", "rdp.colorDepth" } },
        { R"({"connectionType": "connectionTypeZVP", "serverUid": "Z1", "name": "zvp", "address": "h",
              "zvp.port": 5950, "zvp.enableSound": true, "zvp.qualityLevel": 3, "unlisted": "x"})",
            { "zvp.port", "zvp.authType", "zvp.protocol" },
            { "zvp.enableH264", "zvp.disableH264HWDec", "zvp.disableH264HWEnc", "zvp.enableHEVC",
                "zvp.disableHEVCHWDec", "zvp.disableHEVCHWEnc", "zvp.enableScaling", "zvp.enableSound",
                "zvp.qualityLevel", "zvp.activeDisplayID", "zvp.enablePrinting", "zvp.keyboardMode" },
            { "zvp.port" }, { "zvp.enableSound", "zvp.qualityLevel" } },
    };
    for (const SplitCase& c : cases) {
        NSmartPtr<RFBServerSettings> settings = computer(c.json);
        const std::string uid = settings->serverUid()->stdString();
        SCOPED_TRACE(uid);
        int32_t result = -100;
        ASSERT_NE(m_storage->saveServer(m_servers, settings, &result), nullptr);
        EXPECT_EQ(result, kNResultOK);
        std::set<std::string> sharedAllowed = kCommonShared;
        sharedAllowed.insert(c.shared.begin(), c.shared.end());
        std::set<std::string> deviceAllowed = kCommonDevice;
        deviceAllowed.insert(c.device.begin(), c.device.end());
        const std::set<std::string> shared = keysOf(pythonRead(items() / (uid + ".zvserver")));
        const std::set<std::string> local = keysOf(pythonRead(device() / (uid + ".zvserver")));
        for (const std::string& key : shared)
            EXPECT_TRUE(sharedAllowed.count(key)) << "shared half holds " << key;
        for (const std::string& key : local)
            EXPECT_TRUE(deviceAllowed.count(key)) << "device half holds " << key;
        for (const std::string& key : c.sharedPresent)
            EXPECT_TRUE(shared.count(key)) << "shared half lacks " << key;
        for (const std::string& key : c.devicePresent)
            EXPECT_TRUE(local.count(key)) << "device half lacks " << key;
        // libplist reads the same bytes.
        int status = 0;
        std::string xml = run("plistutil -i " + quoted((items() / (uid + ".zvserver")).string()) + " -f xml", &status);
        EXPECT_EQ(status, 0) << xml;
        EXPECT_NE(xml.find("<string>" + uid + "</string>"), std::string::npos) << xml;
    }

    NSmartPtr<RFBServerSettings> ssh = computer(R"({"connectionType": "connectionTypeSSH", "serverUid": "S1",
        "name": "shell", "address": "h", "ssh.port": 2222, "ssh.useTunnel": true, "ssh.tunnelPassword": "ssh-secret-1",
        "ssh.tunnelNeedStoreAuth": true, "custom": "kept"})");
    ASSERT_NE(m_storage->saveServer(m_servers, ssh), nullptr);
    const std::set<std::string> whole = keysOf(pythonRead(items() / "S1.zvserver"));
    EXPECT_TRUE(whole.count("custom") && whole.count("name") && whole.count("ssh.port"));
    EXPECT_FALSE(whole.count("ssh.tunnelPassword"));
    EXPECT_FALSE(fs::exists(device() / "S1.zvserver"));

    EXPECT_EQ(peer("grep " + quoted(m_root.string()) + " vnc-secret-1 rdp-secret-1 ssh-secret-1"), "[]\n");

    // Read back in a new storage: halves joined, secrets from the keychain, and a missing device
    // half gives the shared half alone.
    fs::remove(device() / "Z1.zvserver");
    open();
    ASSERT_EQ(m_servers->count(), 4u);
    EXPECT_EQ(server("V1")->intForKey(NSTR("generic.preferredBpp")), 16);
    EXPECT_TRUE(server("V1")->stringForKey(NSTR("vncPassword"))->isEqual(NSTR("vnc-secret-1")));
    // The SSH computer's inline tunnel became an SSH server, its password with it.
    NSmartPtr<NString> tunnelUid = server("S1")->stringForKey(NSTR("ssh.tunnelUID"));
    ASSERT_NE(tunnelUid, nullptr);
    NSmartPtr<SSHServerSettings> tunnel = m_storage->sshServerByUid(tunnelUid, false);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_NE(tunnel->password(), nullptr);
    EXPECT_TRUE(tunnel->password()->isEqual(NSTR("ssh-secret-1")));
    EXPECT_EQ(server("Z1")->intForKey(NSTR("zvp.port")), 5950);
    NSmartPtr<NNumber> quality = server("Z1")->settingsDictionary()->numberObjectForKey(NSTR("zvp.qualityLevel"));
    EXPECT_TRUE(quality == nullptr || quality->intValue() != 3);
}

// SSH servers, RD gateways and credentials: their file keys, secrets only in the keychain, the
// credentials sorted by name, removal with the keychain item, and -9 for an unknown uid.
TEST_F(ServerStorageTest, GatewayItemsAndCredentials)
{
    auto ssh = nMake<SSHServerSettings>(m_storage->cloudKeychain());
    ssh->setHost(NSTR("jump.example"));
    ssh->setUsername(NSTR("alice"));
    ssh->setPassword(NSTR("tunnel-secret-2"));
    ASSERT_EQ(m_storage->saveSSHServer(ssh), kNResultOK);
    auto rdg = nMake<RDGServerSettings>(m_storage->cloudKeychain());
    rdg->setValueForKey(NSTR("gw.example"), NSTR("rdp.tsgHost"));
    rdg->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgUseSameCredentials"));
    rdg->setValueForKey(NSTR("gw-secret-2"), NSTR("rdp.tsgPassword"));
    ASSERT_EQ(m_storage->saveRDGateway(rdg), kNResultOK);
    for (const char* name : { "zeta", "Alpha", "beta" }) {
        auto credential = nMake<ZVCommonCredential>(m_storage->cloudKeychain());
        credential->setValueForKey(NSTR2(name), NSTR("name"));
        credential->setValueForKey(NSTR("bob"), NSTR("username"));
        credential->setValueForKey(NSTR("cred-secret-2"), NSTR("password"));
        ASSERT_EQ(m_storage->saveCommonCredential(credential), kNResultOK);
    }
    const std::string sshUid = ssh->uid()->stdString();
    EXPECT_EQ(keysOf(pythonRead(items() / (sshUid + ".sshserver"))),
        (std::set<std::string> { "ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelUsername", "ssh.tunnelAuthType" }));
    const std::set<std::string> gatewayKeys = keysOf(pythonRead(items() / (rdg->uid()->stdString() + ".rdgateway")));
    EXPECT_TRUE(gatewayKeys.count("rdpTsg.UID") && gatewayKeys.count("rdp.tsgHost"));
    EXPECT_FALSE(gatewayKeys.count("rdp.tsgPassword"));
    EXPECT_EQ(peer("grep " + quoted(m_root.string()) + " tunnel-secret-2 gw-secret-2 cred-secret-2"), "[]\n");

    open();
    ASSERT_EQ(m_storage->sshServers()->count(), 1u);
    ASSERT_EQ(m_storage->rdGateways()->count(), 1u);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < m_storage->commonCredentials()->count(); ++i)
        names.push_back(queryInterfaceAs<ZVCommonCredential>(m_storage->commonCredentials()->rawObjectAtIndex(i))
                            ->name()
                            ->stdString());
    EXPECT_EQ(names, (std::vector<std::string> { "Alpha", "beta", "zeta" }));
    NSmartPtr<SSHServerSettings> loaded = m_storage->sshServerByUid(ssh->uid(), false);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->password()->isEqual(NSTR("tunnel-secret-2")));
    // A copy is the caller's own.
    NSmartPtr<SSHServerSettings> copy = m_storage->sshServerByUid(ssh->uid(), true);
    copy->setHost(NSTR("other"));
    EXPECT_TRUE(m_storage->sshServerByUid(ssh->uid(), false)->host()->isEqual(NSTR("jump.example")));

    bool changed = false;
    EXPECT_EQ(m_storage->removeSSHServer(ssh->uid(), changed), kNResultOK);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(fs::exists(items() / (sshUid + ".sshserver")));
    EXPECT_EQ(m_keychain->dataForService(NString::stringWithStdString("Zevolan SSH Tunnel: " + sshUid)), nullptr);
    EXPECT_EQ(m_storage->removeSSHServer(NSTR("no-such-uid"), changed), kNResultNotFound);
    EXPECT_FALSE(changed);
}

// Legacy files written by Python: equal inline tunnels become one SSH server, an inline gateway an
// RD gateway, a file of another name is renamed at the next save, a legacy key is taken over once.
TEST_F(ServerStorageTest, LegacyFilesConverted)
{
    const std::string tunnel = R"("ssh.useTunnel": true, "ssh.tunnelHost": "jump", "ssh.tunnelPort": 22,
        "ssh.tunnelUsername": "u", "ssh.tunnelAuthType": "ssh.tunnelAuthType.passwordOrInteractive")";
    pythonWrite(items() / "C1.zvserver",
        R"({"connectionType": "connectionTypeVNC", "serverUid": "C1", "name": "one", "address": "a", )" + tunnel + "}");
    pythonWrite(items() / "C2.zvserver",
        R"({"connectionType": "connectionTypeVNC", "serverUid": "C2", "name": "two", "address": "b", )" + tunnel + "}");
    pythonWrite(device() / "old-name-A1B2.zvserver", R"({"rdp.desktopWidth": 1600})");
    pythonWrite(items() / "old-name-A1B2.zvserver",
        R"({"connectionType": "connectionTypeRDP", "serverUid": "A1B2", "name": "rdp", "address": "c",
            "rdp.tsgEnabled": true, "rdp.tsgHost": "gw", "rdp.tsgPort": 443})");
    pythonWrite(items() / "K1.sshserver",
        R"({"ssh.tunnelUID": "K1", "ssh.tunnelHost": "k", "ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey"})");
    pythonWrite(items() / "nouid.sshserver", R"({"ssh.tunnelHost": "x"})");
    fs::create_directories(m_root / "sshKeys");
    std::ofstream(m_root / "sshKeys" / "K1") << "-----BEGIN OPENSSH PRIVATE KEY-----legacy-key-3";
    open();

    ASSERT_EQ(m_servers->count(), 3u);
    ASSERT_EQ(m_storage->sshServers()->count(), 2u); // K1 and the converted tunnel; nouid ignored
    NSmartPtr<NString> first = server("C1")->stringForKey(NSTR("ssh.tunnelUID"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isEqual(server("C2")->stringForKey(NSTR("ssh.tunnelUID"))));
    EXPECT_FALSE(server("C1")->boolForKey(NSTR("ssh.useTunnel")));
    EXPECT_TRUE(fs::exists(items() / (first->stdString() + ".sshserver")));
    NSmartPtr<NString> gateway = server("A1B2")->stringForKey(NSTR("rdpTsg.UID"));
    ASSERT_NE(gateway, nullptr);
    EXPECT_FALSE(server("A1B2")->boolForKey(NSTR("rdp.tsgEnabled")));
    EXPECT_TRUE(fs::exists(items() / (gateway->stdString() + ".rdgateway")));
    EXPECT_EQ(strings(m_touched.get()), (std::set<std::string> { "__allServers__" }));

    // The legacy key moved to the keychain and its file is gone.
    EXPECT_FALSE(fs::exists(m_root / "sshKeys" / "K1"));
    NSmartPtr<NData> key = m_storage->sshServerByUid(NSTR("K1"), false)->privateKeyData();
    ASSERT_NE(key, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(key->bytes()), key->length()).find("legacy-key-3"),
        std::string::npos);
    open();
    EXPECT_NE(m_storage->sshServerByUid(NSTR("K1"), false)->privateKeyData(), nullptr);

    // The next save writes A1B2.zvserver and removes the old name.
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(server("A1B2"));
    edited->setName(NSTR("renamed"));
    ASSERT_NE(m_storage->saveServer(m_servers, edited), nullptr);
    EXPECT_TRUE(fs::exists(items() / "A1B2.zvserver"));
    EXPECT_FALSE(fs::exists(items() / "old-name-A1B2.zvserver"));
    EXPECT_FALSE(fs::exists(device() / "old-name-A1B2.zvserver"));
    EXPECT_EQ(queryInterfaceAs<NDictionary>(pythonRead(device() / "A1B2.zvserver").get())
                  ->intForKey(NSTR("rdp.desktopWidth")),
        1600);
    const std::set<std::string> keys = keysOf(pythonRead(items() / "A1B2.zvserver"));
    EXPECT_TRUE(keys.count("rdpTsg.UID"));
    EXPECT_FALSE(keys.count("rdp.tsgHost"));
    EXPECT_EQ(peer("grep " + quoted(m_root.string()) + " legacy-key-3"), "[]\n");
}

// Gateways are loaded before any computer, whatever the listing order: a computer whose inline
// tunnel matches a stored SSH server links to it and makes no second file.
TEST_F(ServerStorageTest, GatewaysLoadBeforeComputers)
{
    auto probe = nMake<SSHServerSettings>(nullptr);
    probe->setHost(NSTR("jump"));
    probe->setPort(NNumber::numberWithInt(22));
    probe->setUsername(NSTR("u"));
    probe->setAuthType(NSTR("ssh.tunnelAuthType.passwordOrInteractive"));
    const std::string uid = probe->contentUid()->stdString();
    pythonWrite(items() / "a.zvserver", R"({"connectionType": "connectionTypeVNC", "serverUid": "A", "name": "a",
        "address": "h", "ssh.useTunnel": true, "ssh.tunnelHost": "jump", "ssh.tunnelPort": 22, "ssh.tunnelUsername": "u",
        "ssh.tunnelAuthType": "ssh.tunnelAuthType.passwordOrInteractive"})");
    pythonWrite(items() / "z-stored.sshserver", R"({"ssh.tunnelUID": ")" + uid + R"(", "ssh.tunnelHost": "jump",
        "ssh.tunnelPort": 22, "ssh.tunnelUsername": "u",
        "ssh.tunnelAuthType": "ssh.tunnelAuthType.passwordOrInteractive"})");
    open();
    ASSERT_EQ(m_storage->sshServers()->count(), 1u);
    EXPECT_TRUE(server("A")->stringForKey(NSTR("ssh.tunnelUID"))->isEqual(NString::stringWithStdString(uid)));
    EXPECT_FALSE(fs::exists(items() / (uid + ".sshserver")));
    EXPECT_TRUE(
        m_storage->fileNameForUid(NString::stringWithStdString(uid), "sshserver")->isEqual(NSTR("z-stored.sshserver")));
}

// Touched groups of saves: new, moved, unchanged, not to be saved.
TEST_F(ServerStorageTest, TouchedGroups)
{
    const char* base = R"({"connectionType": "connectionTypeVNC", "serverUid": "T1", "name": "t", "address": "a",
        "categories": ["g1"]})";
    NSmartPtr<NMutableSet> touched = m_storage->saveServer(m_servers, computer(base));
    EXPECT_EQ(strings(touched.get()), (std::set<std::string> { "__allServers__", "g1" }));
    // Equal settings (an unedited copy of the stored ones): nothing written, null.
    fs::remove(items() / "T1.zvserver");
    EXPECT_EQ(m_storage->saveServer(m_servers, RFBServerSettings::copySettings(server("T1"))), nullptr);
    EXPECT_FALSE(fs::exists(items() / "T1.zvserver"));
    touched = m_storage->saveServer(m_servers, computer(R"({"connectionType": "connectionTypeVNC",
        "serverUid": "T1", "name": "t", "address": "a", "categories": ["g2"]})"));
    EXPECT_EQ(strings(touched.get()), (std::set<std::string> { "__allServers__", "g1", "g2" }));
    // A change that turns thumbnails off removes the stored ones.
    fs::create_directories(m_root / "screenshots");
    std::ofstream(m_root / "screenshots" / "thumb_T1.png") << "png";
    std::ofstream(m_root / "screenshots" / "screen_T1.png") << "png";
    touched = m_storage->saveServer(m_servers, computer(R"({"connectionType": "connectionTypeVNC",
        "serverUid": "T1", "name": "t2", "address": "a", "categories": ["g2"], "privacy.storeThumbnail": false})"));
    EXPECT_EQ(strings(touched.get()), (std::set<std::string> { "__allServers__", "g2" }));
    EXPECT_FALSE(fs::exists(m_root / "screenshots" / "thumb_T1.png"));
    EXPECT_FALSE(fs::exists(m_root / "screenshots" / "screen_T1.png"));
    touched = m_storage->saveServer(m_servers, computer(R"({"connectionType": "connectionTypeVNC",
        "serverUid": "T9", "name": "t9", "address": "a", "settings.doNotSaveSettings": true})"));
    ASSERT_NE(touched, nullptr);
    EXPECT_EQ(touched->count(), 0u);
    EXPECT_EQ(server("T9"), nullptr);
    EXPECT_TRUE(fs::exists(items() / "T9.zvserver"));
}

// The mends: exact file names only, unusable uids refused and skipped, private permissions,
// atomic replacement, no key file written in legacy mode, no subsetting for unknown types.
TEST_F(ServerStorageTest, UnsafeNamesAndFiles)
{
    pythonWrite(items() / "AB.zvserver",
        R"({"connectionType": "connectionTypeVNC", "serverUid": "AB", "name": "ab", "address": "a"})");
    pythonWrite(items() / "A.sshserver", R"({"ssh.tunnelUID": "A", "ssh.tunnelHost": "x"})");
    pythonWrite(items() / "evil.zvserver",
        R"({"connectionType": "connectionTypeVNC", "serverUid": "../escape", "name": "e", "address": "a"})");
    open();
    EXPECT_EQ(m_servers->count(), 1u);
    // Removing a computer "A" that is not stored leaves AB.zvserver and A.sshserver alone.
    m_storage->removeServerFiles(NSTR("A"), true);
    EXPECT_TRUE(fs::exists(items() / "AB.zvserver"));
    EXPECT_TRUE(fs::exists(items() / "A.sshserver"));
    EXPECT_EQ(m_storage->fileNameForUid(NSTR("A"), "zvserver"), nullptr);
    bool changed = false;
    EXPECT_EQ(m_storage->removeCommonCredential(NSTR("B"), changed), kNResultNotFound);
    EXPECT_TRUE(fs::exists(items() / "AB.zvserver"));

    const std::string longUid(201, 'x');
    for (const std::string& uid : { std::string("a/b"), std::string("a\\b"), std::string(".hidden"),
             std::string("tab\there"), longUid, std::string("nul\0x", 5) }) {
        SCOPED_TRACE(uid);
        NSmartPtr<RFBServerSettings> settings = computer(R"({"connectionType": "connectionTypeVNC", "name": "n"})");
        settings->setServerUid(NString::stringWithStdString(uid));
        int32_t result = 0;
        EXPECT_EQ(m_storage->saveServer(m_servers, settings, &result), nullptr);
        EXPECT_EQ(result, kNResultInvalidArguments);
        auto connection = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5900, 0, 0);
        EXPECT_EQ(m_storage->saveSubsettings(NString::stringWithStdString(uid), connection, settings),
            kNResultInvalidArguments);
    }
    EXPECT_TRUE(ZVServerStorage::isUsableUid(NString::stringWithStdString(std::string(200, 'x'))));
    EXPECT_EQ(m_servers->count(), 1u);
    for (const auto& entry : fs::recursive_directory_iterator(m_root.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();

    // Folders 0700, files 0600, no temporary left behind.
    ASSERT_EQ(m_storage->addToHistory(NSTR("AB")), kNResultOK);
    ASSERT_NE(m_storage->saveServer(m_servers, computer(R"({"connectionType": "connectionTypeVNC",
        "serverUid": "P1", "name": "p", "address": "a"})")),
        nullptr);
    for (const fs::path& folder : { m_root, items(), device(), m_root / "screenshots", m_root / "sshKeys" }) {
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    for (const fs::path& file : { m_root / "history.plist", items() / "P1.zvserver", device() / "P1.zvserver" }) {
        struct stat status;
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
    }
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    // An unknown connection type has no subsetting name and gets no file.
    auto unknown = nMake<ZVServerInfoConnection>(NSTR("connectionTypeUnknown"), 1, 0, 0);
    EXPECT_EQ(ZVServerStorage::subsettingsBaseName(NSTR("M1"), unknown), nullptr);
    EXPECT_EQ(m_storage->saveSubsettings(NSTR("M1"), unknown, computer(R"({"connectionType": "connectionTypeVNC"})")),
        kNResultInvalidArguments);
}

// Legacy mode: gateway items skipped, empty look-ups, the key file read but never written.
TEST_F(ServerStorageTest, LegacyModeReadsKeysWithoutWriting)
{
    pythonWrite(items() / "G1.sshserver", R"({"ssh.tunnelUID": "G1", "ssh.tunnelHost": "x"})");
    pythonWrite(items() / "L1.zvserver", R"({"connectionType": "connectionTypeVNC", "serverUid": "L1", "name": "l",
        "address": "a", "ssh.useTunnel": true, "ssh.tunnelHost": "j"})");
    pythonWrite(device() / "L1.zvserver", R"({"ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey"})");
    fs::create_directories(m_root / "sshKeys");
    std::ofstream(m_root / "sshKeys" / "L1") << "legacy-inline-key-4";
    open(false);
    EXPECT_EQ(m_storage->sshServers(), nullptr);
    EXPECT_EQ(m_storage->rdGateways(), nullptr);
    EXPECT_EQ(m_storage->sshServerByUid(NSTR("G1"), false), nullptr);
    ASSERT_EQ(m_servers->count(), 1u);
    EXPECT_TRUE(server("L1")->boolForKey(NSTR("ssh.useTunnel")));
    NSmartPtr<NData> key = server("L1")->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->length(), std::string("legacy-inline-key-4").size());

    fs::remove(m_root / "sshKeys" / "L1");
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(server("L1"));
    edited->setName(NSTR("edited"));
    ASSERT_NE(m_storage->saveServer(m_servers, edited), nullptr);
    EXPECT_FALSE(fs::exists(m_root / "sshKeys" / "L1"));
    EXPECT_EQ(peer("grep " + quoted(m_root.string()) + " legacy-inline-key-4"), "[]\n");
    // The key lives on in the computer's keychain item.
    open(false);
    NSmartPtr<NData> kept = server("L1")->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->length(), std::string("legacy-inline-key-4").size());
}

// History, groups with the legacy fallback, properties and subsettings.
TEST_F(ServerStorageTest, SideStores)
{
    for (const char* uid : { "c", "b", "a" })
        ASSERT_EQ(m_storage->addToHistory(NSTR2(uid)), kNResultOK);
    ASSERT_EQ(m_storage->addToHistory(NSTR("b")), kNResultOK);
    EXPECT_EQ(list(m_storage->history()), (std::vector<std::string> { "b", "a", "c" }));
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(m_storage->addToHistory(NString::stringWithStdString(std::string("h").append(std::to_string(i)))),
            kNResultOK);
    EXPECT_EQ(m_storage->history()->count(), 10u);
    EXPECT_EQ(list(queryInterfaceAs<NArray>(pythonRead(m_root / "history.plist").get())), list(m_storage->history()));
    ASSERT_EQ(m_storage->clearHistory(), kNResultOK);
    EXPECT_EQ(queryInterfaceAs<NArray>(pythonRead(m_root / "history.plist").get())->count(), 0u);
    // A history file of another shape gives an empty history; the initial one is used without a file.
    fs::remove(m_root / "history.plist");
    open(true, NArray::arrayWithObject(NSTR("init")));
    EXPECT_EQ(list(m_storage->history()), (std::vector<std::string> { "init" }));
    pythonWrite(m_root / "history.plist", R"({"not": "an array"})");
    open(true, NArray::arrayWithObject(NSTR("init")));
    EXPECT_EQ(m_storage->history()->count(), 0u);

    // Groups: the legacy list only while the new one is missing.
    pythonWrite(items() / "__categories__.plist", R"([{"uid": "old"}])");
    ASSERT_NE(m_storage->loadCategories(), nullptr);
    EXPECT_EQ(m_storage->loadCategories()->count(), 1u);
    NSmartPtr<NObject> groups = parseJSON(R"([{"uid": "g1", "name": "One"}, {"uid": "g2", "name": "Two"}])");
    ASSERT_EQ(m_storage->saveCategories(queryInterfaceAs<NArray>(groups.get())), kNResultOK);
    EXPECT_EQ(m_storage->loadCategories()->count(), 2u);
    EXPECT_EQ(queryInterfaceAs<NArray>(pythonRead(device() / "categories.plist").get())->count(), 2u);

    // Properties: a malformed file reads as empty; lastGroupUpdate keeps 64 bits.
    std::ofstream(device() / "properties.plist") << "garbage";
    EXPECT_EQ(m_storage->lastGroupUpdate(), nullptr);
    ASSERT_EQ(m_storage->setLastGroupUpdate(int64_t(1) << 40), kNResultOK);
    EXPECT_EQ(m_storage->lastGroupUpdate()->int64Value(), int64_t(1) << 40);
    NSmartPtr<NObject> properties = pythonRead(device() / "properties.plist");
    EXPECT_EQ(queryInterfaceAs<NDictionary>(properties.get())->int64ForKey(NSTR("lastGroupUpdate")), int64_t(1) << 40);

    // Subsetting names and files.
    const struct {
        const char* type;
        int64_t port;
        const char* name;
    } names[] = { { "connectionTypeVNC", 5900, "A1B2 VNC" }, { "connectionTypeVNC", 5901, "A1B2 VNC 5901" },
        { "connectionTypeRDP", 3389, "A1B2 RDP" }, { "connectionTypeRDP", 3390, "A1B2 RDP 3390" },
        { "connectionTypeZVP", 7000, "A1B2 OMRA" }, { "connectionTypeSSH", 2222, "A1B2 SSH" } };
    for (const auto& n : names) {
        auto connection = nMake<ZVServerInfoConnection>(NSTR2(n.type), n.port, 0, 0);
        EXPECT_TRUE(ZVServerStorage::subsettingsBaseName(NSTR("A1B2"), connection)->isEqual(NSTR2(n.name))) << n.name;
    }
    auto vnc = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5901, 0, 0);
    EXPECT_FALSE(m_storage->hasAnySubsettingsFile());
    ASSERT_EQ(m_storage->saveSubsettings(NSTR("A1B2"), vnc, computer(R"({"connectionType": "connectionTypeVNC",
        "name": "sub", "agent.machineUID": "A1B2", "securityType": 2, "generic.preferredBpp": 8, "vncPassword": "sub-secret-5",
        "needStoreAuth": true})")),
        kNResultOK);
    EXPECT_TRUE(fs::exists(items() / "A1B2 VNC 5901.zvsubsettings"));
    EXPECT_TRUE(m_storage->hasAnySubsettingsFile());
    NSmartPtr<RFBServerSettings> loaded = m_storage->loadSubsettings(NSTR("A1B2"), vnc);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->serverUid()->isEqual(NSTR("A1B2 VNC 5901")));
    EXPECT_TRUE(loaded->boolForKey(NSTR("settings.isSubsetting")));
    EXPECT_EQ(loaded->intForKey(NSTR("generic.preferredBpp")), 8);
    EXPECT_NE(m_keychain->dataForService(NSTR("A1B2 VNC 5901")), nullptr);
    ASSERT_NE(loaded->stringForKey(NSTR("vncPassword")), nullptr);
    EXPECT_TRUE(loaded->stringForKey(NSTR("vncPassword"))->isEqual(NSTR("sub-secret-5")));
    EXPECT_EQ(peer("grep " + quoted(m_root.string()) + " sub-secret-5"), "[]\n");
    // Device half alone: present, but nothing loads.
    fs::remove(items() / "A1B2 VNC 5901.zvsubsettings");
    EXPECT_TRUE(m_storage->hasSubsettings(NSTR("A1B2"), vnc));
    EXPECT_EQ(m_storage->loadSubsettings(NSTR("A1B2"), vnc), nullptr);
}

// What cannot be written or read is kept and said: a folder that cannot be made still leaves the
// computers that can be read; unreadable files stay where they are and are named; a computer whose
// write failed stays in the list and is written by its next save, even unchanged.
TEST_F(ServerStorageTest, FailuresKeepWhatTheUserHas)
{
    m_storage = nullptr;
    pythonWrite(items() / "K1.zvserver",
        R"({"connectionType": "connectionTypeVNC", "serverUid": "K1", "name": "kept", "address": "a"})");
    {
        std::ofstream(items() / "garbage.zvserver") << "not a property list";
        std::ifstream whole(items() / "K1.zvserver", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(items() / "cut.zvserver", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    // A folder the storage cannot make, as in a read-only home.
    fs::remove_all(m_root / "screenshots");
    std::ofstream(m_root / "screenshots") << "in the way";
    m_storage = nMake<ZVServerStorage>();
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.device = NSTR("deviceSettings");
    EXPECT_LT(m_storage->initWithFolder(NString::stringWithStdString(m_root.string()), names, m_keychain, nullptr), 0);
    m_storage->connectFileStorage(0, false);
    m_servers = NMutableArray::array();
    ASSERT_EQ(m_storage->loadItems(m_servers, m_touched), kNResultOK);
    ASSERT_EQ(m_servers->count(), 1u);
    std::set<std::string> unreadable;
    for (uint64_t i = 0; m_storage->unreadableFiles() != nullptr && i < m_storage->unreadableFiles()->count(); ++i)
        unreadable.insert(queryInterfaceAs<NString>(m_storage->unreadableFiles()->rawObjectAtIndex(i))->stdString());
    EXPECT_EQ(unreadable, (std::set<std::string> { "garbage.zvserver", "cut.zvserver" }));
    EXPECT_TRUE(fs::exists(items() / "garbage.zvserver"));
    EXPECT_TRUE(fs::exists(items() / "cut.zvserver"));

    // The item folder replaced by a file: the write fails and the edit stays in the list.
    fs::rename(items(), m_root / "servers-away");
    std::ofstream(items()) << "in the way";
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(server("K1"));
    edited->setName(NSTR("renamed"));
    int32_t result = 0;
    EXPECT_NE(m_storage->saveServer(m_servers, edited, &result), nullptr);
    EXPECT_LT(result, 0);
    EXPECT_EQ(server("K1")->name()->stdString(), "renamed");
    EXPECT_TRUE(m_storage->isUnsaved(NSTR("K1")));
    // Once the folder is back, saving the same settings again writes them.
    fs::remove(items());
    fs::rename(m_root / "servers-away", items());
    EXPECT_NE(m_storage->saveServer(m_servers, RFBServerSettings::copySettings(edited), &result), nullptr);
    EXPECT_EQ(result, kNResultOK);
    EXPECT_FALSE(m_storage->isUnsaved(NSTR("K1")));
    EXPECT_NE(peer("read " + quoted((items() / "K1.zvserver").string())).find("renamed"), std::string::npos);
}

class Recorder : public NObject {
    N_CLASS_NAME(Recorder)
public:
    void changed(ZVServerStorage*, NString* name) { changes.push_back(name->stdString()); }
    void state(ZVServerStorage*, int32_t value) { states.push_back(value); }
    std::vector<std::string> changes;
    std::vector<int32_t> states;
};

// The item folder switch: kind 3 falls back to a local folder until it is registered, the cloud
// keychain follows the sync method and its stored password, and a second connect leaves one
// subscription of each forwarder.
TEST_F(ServerStorageTest, FileStorageSwitch)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NSTR("cloud-password-6")->dataUsingEncoding(kNStringEncodingUTF8), kNKeychainData);
    ASSERT_EQ(m_keychain->setDataForService(NSTR("Zevolan Cloud Keychain"), item,
                  NSTR("cloud-password-6")->dataUsingEncoding(kNStringEncodingUTF8)),
        kNResultOK);
    ASSERT_NE(m_keychain->dataForService(NSTR("Zevolan Cloud Keychain")), nullptr);
    ASSERT_NE(m_storage->cloudKeychainPassword(), nullptr);
    EXPECT_TRUE(m_storage->cloudKeychainPassword()->isEqual(NSTR("cloud-password-6")));

    m_storage->connectFileStorage(3, false);
    ASSERT_NE(m_storage->fileStorage(), nullptr);
    EXPECT_EQ(m_storage->fileStorage()->kind(), 0u);
    EXPECT_FALSE(m_storage->fileStorage()->isEnabled());
    EXPECT_TRUE(m_storage->cloudKeychain()->isEnabled());
    EXPECT_EQ(m_storage->cloudKeychain()->fileStorage(), m_storage->fileStorage());
    m_storage->connectFileStorage(3, true);
    EXPECT_TRUE(m_storage->fileStorage()->isEnabled());
    m_storage->connectFileStorage(0, true);
    EXPECT_FALSE(m_storage->fileStorage()->isEnabled());
    EXPECT_FALSE(m_storage->cloudKeychain()->isEnabled());

    auto recorder = nMake<Recorder>();
    m_storage->itemChangedListeners.add(recorder.get(), &Recorder::changed);
    m_storage->fileStorageStateListeners.add(recorder.get(), &Recorder::state);
    m_storage->connectFileStorage(0, false);
    NCloudFileStorage* files = m_storage->fileStorage();
    files->fileAdded.invokeAll(files, NSTR("x.zvserver"));
    files->fileUpdated.invokeAll(files, NSTR("y.zvserver"));
    files->stateChanged.invokeAll(files);
    EXPECT_EQ(recorder->changes, (std::vector<std::string> { "x.zvserver", "y.zvserver" }));
    EXPECT_EQ(recorder->states, (std::vector<int32_t> { 0 }));
    // One forwarder of the storage, one of the cloud keychain that mirrors its items there.
    EXPECT_EQ(files->fileAdded.count(), 2u);
    m_storage->itemChangedListeners.removeTarget(recorder.get());
    m_storage->fileStorageStateListeners.removeTarget(recorder.get());

    // The ignore list and names that cannot name a file of the folder.
    std::ofstream(items() / ".DS_Store") << "x";
    int32_t error = 0;
    NSmartPtr<NArray> names = files->list(NSTR("."), error);
    EXPECT_FALSE(strings(names.get()).count(".DS_Store"));
    EXPECT_EQ(files->writeData(NData::dataWithBytes("x", 1), NSTR("../out")), kNResultInvalidArguments);
    EXPECT_EQ(files->readData(NSTR("..")), nullptr);
}

} // namespace
