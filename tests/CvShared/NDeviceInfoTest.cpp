/*
 * Checks device information against a fake Linux tree. The fixture points a device's sources and
 * the settings folders at one scratch root, then tests write small system files there and compare
 * the getters, the property dictionary and the summary with them. Files may change while a device
 * lives, and the clock and battery tests rely on the next call seeing the change. The expected
 * identifier comes from Python, so python3 must be on the path. The later tests leave the fake
 * tree and use the shared instance, the static OS table and the command line tool on the real
 * machine.
 */
#include "CvShared/platform/NDeviceInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/linux/NDeviceInfoLinux.h"
#include "CvShared/text/NString.h"
#include "EnvironmentTestSupport.h"
#include "FilesTestSupport.h"

namespace {

// The parent folders come first because an ofstream does not create them and would fail without a
// word. Opening truncates, so a second call for the same path replaces the text, as the battery
// test does with its status file.
void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A fake system tree under a scratch folder, which is also the home folder: the device identifier is kept in the
// settings store, and a test must not write the real one.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_environment.set("HOME", m_root.path());
        m_environment.set("XDG_CONFIG_HOME", m_root.path(".config"));
    }

    // Gives a new device on each call, all over the same tree, so a test can compare two instances
    // or write files before the next one is built.
    NSmartPtr<NDeviceInfoLinux> make()
    {
        NDeviceInfoLinux::Sources sources;
        sources.root = m_root.path();
        return nMake<NDeviceInfoLinux>(sources);
    }
    // Plain concatenation, so callers pass a path that begins with a slash.
    std::string at(const std::string& path) const { return m_root.path() + path; }

    // Declared before m_environment and so destroyed after it: the folder is still there while the
    // environment object goes away.
    TempDirectory m_root;
    ScopedEnvironment m_environment;
};

// The HMAC-SHA-256 of the machine id under the program's key, computed by Python's hmac.
std::string pythonDeviceUID(const std::string& machineId)
{
    // Python keeps the first 16 of the 32 digest bytes and forces the UUID version and variant
    // bits: in byte 6, 0x3c becomes 0x8c, and in byte 8, 0xff becomes 0xbf. The id is pasted as it
    // stands inside shell and Python quotes, so it must hold no quote; the test passes hex digits.
    const std::string command = "python3 -c \"import hmac,hashlib,uuid;"
                                "d=bytearray(hmac.new(b'Zevolan device identifier v1',b'"
        + machineId
        + "',hashlib.sha256).digest()[:16]);d[6]=d[6]&15|0x80;d[8]=d[8]&63|0x80;"
          "print(str(uuid.UUID(bytes=bytes(d))).upper())\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    // No pipe or no line gives an empty text, which cannot equal a non-empty identifier.
    if (pipe == nullptr)
        return std::string();
    // Room to spare for the 36 characters of a UUID, its line end and the terminator.
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

TEST_F(DeviceFixture, DeviceUIDIsAKeyedDigestOfTheMachineIdNeverTheIdItself)
{
    const std::string machineId = "0123456789abcdef0123456789abcdef";
    // The file ends in a newline but the expected digest is taken without it, so the reader has to
    // strip it.
    writeFile(at("/etc/machine-id"), machineId + "\n");
    auto device = make();
    auto uid = device->deviceUID()->stdString();
    EXPECT_EQ(uid, pythonDeviceUID(machineId));
    // These eight characters would be the first group if the id were merely laid out as a UUID.
    // They are all digits, so the upper case of the identifier cannot hide them.
    EXPECT_EQ(uid.find(machineId.substr(0, 8)), std::string::npos);
    EXPECT_NE(NGUID::guidWithString(device->deviceUID()), nullptr);
    // Stable across instances (runs), and different for another machine.
    EXPECT_EQ(make()->deviceUID()->stdString(), uid);
    EXPECT_NE(NDeviceInfoLinux::deviceUIDFromMachineId("fedcba9876543210fedcba9876543210")->stdString(), uid);
    EXPECT_EQ(device->properties()->stringForKey(NSTR("deviceuid"))->stdString(), uid);
}

TEST_F(DeviceFixture, MissingMachineIdGivesTheNoDeviceText)
{
    auto device = make();
    EXPECT_EQ(device->deviceUID()->stdString(), "__no_device_uid__");
    EXPECT_EQ(device->properties()->stringForKey(NSTR("deviceuid"))->stdString(), "__no_device_uid__");
    // The dbus copy serves when /etc has none.
    writeFile(at("/var/lib/dbus/machine-id"), "aa\n");
    // A new device is made after the file is written, so the check does not depend on what the
    // first one remembers. The two-letter id shows that the text need not be 32 hex digits long.
    EXPECT_EQ(make()->deviceUID()->stdString(), NDeviceInfoLinux::deviceUIDFromMachineId("aa")->stdString());
}

TEST_F(DeviceFixture, ReadsModelProcessorAndSystemNames)
{
    writeFile(at("/sys/class/dmi/id/product_name"), "ThinkPad X1\n");
    // Both NAME and PRETTY_NAME are present, and the longer pretty name must win. The double
    // quotes here and the single quotes in machine-info must both be stripped.
    writeFile(at("/etc/os-release"), "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    writeFile(at("/etc/machine-info"), "PRETTY_HOSTNAME='Study Desk'\n");
    // The pairs of physical id and core id are (0,0), (0,0) and (0,1): two processors share a
    // core, so the expected core count is 2, not 3. The clock 1999.9 is expected as 1999, cut and
    // not rounded.
    writeFile(at("/proc/cpuinfo"),
        "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\nphysical id\t: 0\ncore id\t\t: 0\ncpu MHz\t\t: 1999.9\n\n"
        "processor\t: 1\nmodel name\t: Test CPU @ 2.00GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 2\nmodel name\t: Test CPU @ 2.00GHz\nphysical id\t: 0\ncore id\t\t: 1\n\n");
    auto device = make();
    EXPECT_EQ(device->model()->stdString(), "ThinkPad X1");
    EXPECT_EQ(device->cpuModel()->stdString(), "Test CPU @ 2.00GHz");
    EXPECT_EQ(device->cpuPhysicalCores(), 2);
    EXPECT_EQ(device->cpuMHz(), 1999u);
    EXPECT_EQ(device->osMarketingName()->stdString(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(device->computerName()->stdString(), "Study Desk");
    EXPECT_EQ(device->osName()->stdString(), "Linux");
    EXPECT_EQ(device->osTag()->stdString(), "linux");
    EXPECT_FALSE(device->isMacOS10_6OrLater());

    // The file appears after the first cpuMHz call, and the same device must still pick it up. Its
    // value is in kHz, so 3400000 gives 3400, which takes precedence over the 1999 from cpuinfo.
    writeFile(at("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"), "3400000\n");
    EXPECT_EQ(device->cpuMHz(), 3400u);
    auto summary = device->summary()->stdString();
    EXPECT_NE(summary.find("Linux "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" ThinkPad X1 cpus: Test CPU @ 2.00GHz "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 3400 MHz"), std::string::npos) << summary;

    auto properties = device->properties();
    EXPECT_EQ(properties->stringForKey(NSTR("model"))->stdString(), "ThinkPad X1");
    EXPECT_EQ(properties->stringForKey(NSTR("osTag"))->stdString(), "linux");
    EXPECT_EQ(properties->numberForKey(NSTR("cpu_mhz"))->intValue(), 3400);
    EXPECT_EQ(properties->objectForKey(NSTR("serial")), nullptr);
    EXPECT_EQ(properties->objectForKey(NSTR("deviceuidhw")), nullptr);
}

TEST_F(DeviceFixture, SummaryLeavesOutAnUnknownClockAndNamesFallBack)
{
    auto device = make();
    // Zero stands for an unknown clock. The summary then has no MHz part and the dictionary gives
    // no cpu_mhz, so a reader never sees a clock of 0.
    EXPECT_EQ(device->cpuMHz(), 0u);
    EXPECT_EQ(device->summary()->stdString().find("MHz"), std::string::npos);
    EXPECT_EQ(device->properties()->objectForKey(NSTR("cpu_mhz")), nullptr);
    // Without cpuinfo there are no core ids to tell apart, so the logical count is used.
    EXPECT_EQ(device->cpuPhysicalCores(), device->cpuCount());
    char host[256] = {};
    // Passing one byte less than the size keeps the last zero in place, so the name is terminated
    // even if it is cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(device->localHostName()->stdString(), host);
    EXPECT_EQ(device->computerName()->stdString(), host);
}

TEST_F(DeviceFixture, BatteryStateFromPowerSupplies)
{
    // The first two start values are the opposite of what the mains-only case expects, so those
    // checks can pass only if a call writes them.
    bool present = true;
    bool external = false;
    double level = -1;
    double seconds = -1;
    auto device = make();
    EXPECT_EQ(device->getBatteryState(&present, &external, &level, &seconds), kNResultFail);

    std::filesystem::create_directories(at("/sys/class/power_supply"));
    // With a supply but no battery the answer is external power, even though online says 0.
    writeFile(at("/sys/class/power_supply/AC/type"), "Mains\n");
    writeFile(at("/sys/class/power_supply/AC/online"), "0\n");
    EXPECT_EQ(device->getBatteryState(&present, &external, &level, &seconds), 0);
    EXPECT_FALSE(present);
    EXPECT_TRUE(external);
    EXPECT_EQ(level, -1);

    const std::string battery = at("/sys/class/power_supply/BAT0/");
    writeFile(battery + "type", "Battery\n");
    writeFile(battery + "status", "Discharging\n");
    // The level is 25000000 / 50000000 = 0.5, and the time left is 25000000 / 10000000 = 2.5
    // hours, or 9000 seconds.
    writeFile(battery + "energy_now", "25000000\n");
    writeFile(battery + "energy_full", "50000000\n");
    writeFile(battery + "power_now", "10000000\n");
    EXPECT_EQ(device->getBatteryState(&present, &external, &level, &seconds), 0);
    EXPECT_TRUE(present);
    EXPECT_FALSE(external);
    EXPECT_DOUBLE_EQ(level, 0.5);
    EXPECT_DOUBLE_EQ(seconds, 2.5 * 3600);

    // Without energy_now the level falls back on capacity, 80 giving 0.8. Charging means external
    // power although AC still says 0, and the time left becomes 0. The null first argument shows
    // that a caller may leave out a result.
    writeFile(battery + "status", "Charging\n");
    std::filesystem::remove(battery + "energy_now");
    writeFile(battery + "capacity", "80\n");
    EXPECT_EQ(device->getBatteryState(nullptr, &external, &level, &seconds), 0);
    EXPECT_TRUE(external);
    EXPECT_DOUBLE_EQ(level, 0.8);
    EXPECT_DOUBLE_EQ(seconds, 0);
}

TEST(NDeviceInfo, SharedAndTheAudioSession)
{
    auto device = NDeviceInfo::shared();
    ASSERT_NE(device, nullptr);
    // Comparing raw pointers shows that both calls give the same object, not just an equal one.
    EXPECT_EQ(device.get(), NDeviceInfo::shared().get());
    EXPECT_NE(device->userName(), nullptr);
    EXPECT_EQ(device->applicationVersion()->stdString(), ZEVOLAN_VERSION);
    EXPECT_EQ(device->cpuUsage(), 0.0);
    auto session = NDeviceAudioSession::create();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->activate(NDeviceAudioSession::kModePlaybackAndRecording, 0), 0);
}

TEST(NDeviceInfo, OSTypeTable)
{
    EXPECT_STREQ(NDeviceInfo::osNameOfType(0), "Mac OS X");
    EXPECT_STREQ(NDeviceInfo::osTagOfType(4), "windowsrt");
    EXPECT_STREQ(NDeviceInfo::osNameOfType(9), "wasm");
    // Past the table the name is null while the tag is "unknown", so a caller has to check the
    // name before using it as text.
    EXPECT_EQ(NDeviceInfo::osNameOfType(10), nullptr);
    EXPECT_STREQ(NDeviceInfo::osTagOfType(10), "unknown");
    EXPECT_STREQ(NDeviceInfo::osTagOfType(-1), "unknown");
}

TEST(ZvToolDevinfo, ShowsTheHostNameAndNeverTheMachineId)
{
    const char* tool = std::getenv("ZVTOOL");
    if (tool == nullptr)
        GTEST_SKIP() << "ZVTOOL not set";
    TempDirectory config;
    // The scratch settings folder keeps the tool away from the user's real store.
    const std::string command = "XDG_CONFIG_HOME='" + config.path() + "' '" + tool + "' devinfo";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t count;
    // Reads to the end before closing: a pipe closed early could kill the tool with SIGPIPE, and
    // the status below would no longer be 0.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    ASSERT_EQ(::pclose(pipe), 0);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(output.find("host: " + std::string(host) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("deviceuid: "), std::string::npos) << output;
    std::ifstream machineIdFile("/etc/machine-id");
    std::string machineId;
    // On a machine without a readable, non-empty id these two checks are left out, and the test
    // rests on the lines above.
    if (std::getline(machineIdFile, machineId) && !machineId.empty()) {
        EXPECT_EQ(output.find(machineId), std::string::npos) << output;
        EXPECT_NE(output.find(NDeviceInfoLinux::deviceUIDFromMachineId(machineId)->stdString()), std::string::npos);
    }
}
