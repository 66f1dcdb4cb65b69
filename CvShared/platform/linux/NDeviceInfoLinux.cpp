/*
 * Answers questions about the machine, its user and this process from small system files and POSIX
 * calls. The constructor reads the processor count and name, the kernel version and the machine id
 * once, into members that the getters later return under m_mutex. Model, names, clock speed and
 * battery are read again at each call. File reads go through readSmallFile, mostly by way of
 * firstLine, shellVariable or cpuRecords, so a missing file becomes an empty string or list, which
 * stringOrNone turns into a null result. cpuUsage depends on its own earlier calls: it measures
 * against the sample the last one left in the members.
 */
#include "CvShared/platform/linux/NDeviceInfoLinux.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NString.h"

#ifndef ZV_APPLICATION_VERSION
// Lets the file compile when the build passes no version of its own.
#define ZV_APPLICATION_VERSION ""
#endif

N_REGISTER_CLASS(NDeviceInfoLinux, NDeviceInfo)

namespace {

// Returned in place of an identifier when there is no machine id or the hash fails, so
// deviceUIDFromMachineId has a text to return even then.
constexpr const char kNoDeviceUID[] = "__no_device_uid__";
constexpr const char kUnknownName[] = "<unknown>";
// The program's own key: the same machine gives other programs other identifiers.
constexpr const char kDeviceUIDKey[] = "Zevolan device identifier v1";

// Text of blanks only gives an empty string; without that test the npos from the search would
// reach substr as a start position and throw.
std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n\0");
    return text.substr(begin, end - begin + 1);
}

// The whole file, capped: these are small system files, never worth more than this.
bool readSmallFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The buffer is sized first and then cut to gcount(), since the size of a /proc or sysfs file
    // is not known before it is read. Bytes past 65536 are not read.
    std::string bytes(64 * 1024, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    text = std::move(bytes);
    return true;
}

// An unreadable file and an empty first line both give an empty string, so callers test only for
// that.
std::string firstLine(const std::string& path)
{
    std::string text;
    if (!readSmallFile(path, text))
        return std::string();
    // The device tree ends its strings with a zero.
    text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
    return trimmed(text);
}

// Turns "nothing found" into a null pointer, which is how the getters report a missing fact.
NSmartPtr<NString> stringOrNone(const std::string& text)
{
    return text.empty() ? nullptr : NString::stringWithStdString(text);
}

// KEY=VALUE lines with optional shell quotes (os-release, machine-info).
std::string shellVariable(const std::string& path, const std::string& name)
{
    std::string text;
    if (!readSmallFile(path, text))
        return std::string();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The "=" is part of the comparison, so a search for NAME does not stop at NAME_EXTRA=x.
        // The name must start the line, which also passes over PRETTY_NAME when NAME is wanted.
        if (line.compare(0, name.size() + 1, name + "=") != 0)
            continue;
        std::string value = trimmed(line.substr(name.size() + 1));
        // Quotes come off only as a matching pair: "My PC" in double quotes becomes My PC, while a
        // lone quote character stays, because the size must be at least 2.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::string();
}

// The "key : value" records of /proc/cpuinfo, one map per processor.
std::vector<std::vector<std::pair<std::string, std::string>>> cpuRecords(const std::string& path)
{
    // Begins with one empty record for the first lines to go into. A readable file therefore gives
    // at least one record, possibly empty; an unreadable one gives none.
    std::vector<std::vector<std::pair<std::string, std::string>>> records(1);
    std::string text;
    if (!readSmallFile(path, text))
        return {};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            // A line without a colon ends the record. Several in a row add no further records, but
            // one at the end of the file leaves an empty last record, so callers must cope with
            // records that have no fields.
            if (!records.back().empty())
                records.emplace_back();
            continue;
        }
        // Splits at the first colon only, so a value may contain colons itself. The trimming
        // removes the tabs that pad the key.
        records.back().emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return records;
}

// The first match wins. A missing key looks the same as an empty value.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& record, const char* key)
{
    for (const auto& [name, value] : record)
        if (name == key)
            return value;
    return std::string();
}

double wallClockSeconds()
{
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

// True when the line starts with a number; text after it is ignored. When false is returned,
// number may already have been set to 0, so callers must go by the result and not by the value.
bool readNumber(const std::string& path, double& number)
{
    const std::string text = firstLine(path);
    if (text.empty())
        return false;
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    return end != text.c_str();
}

} // namespace

NDeviceInfoLinux::NDeviceInfoLinux()
    : NDeviceInfoLinux(Sources())
{
}

NDeviceInfoLinux::NDeviceInfoLinux(Sources sources)
    : m_sources(std::move(sources))
{
    // The lock is held for the whole body, the same one the getters take for these members.
    NRecursiveLock lock(m_mutex);
    // sysconf gives -1 on failure; the count is then 0, which stands for unknown.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    m_processorCount = online > 0 ? static_cast<uint32_t>(online) : 0;

    struct utsname system;
    if (::uname(&system) == 0) {
        unsigned major = 0, minor = 0, patch = 0;
        // One matched number is enough and the rest stay 0: "6.1.0-18-amd64" gives 6, 1, 0, and
        // "6.8-rc1" gives 6, 8, 0. If nothing matches, the members keep their zeros.
        if (std::sscanf(system.release, "%u.%u.%u", &major, &minor, &patch) >= 1) {
            m_osMajor = major;
            m_osMinor = minor;
            m_osPatch = patch;
        }
    }

    // Hardware threads of one core repeat the same pair, and the set folds them together: four
    // processors with core ids 0, 0, 1, 1 in package 0 count as 2 cores. The package belongs to
    // the pair because core ids start again in another package.
    std::set<std::pair<std::string, std::string>> cores;
    std::string cpuName;
    for (const auto& record : cpuRecords(path(m_sources.cpuinfo))) {
        if (cpuName.empty())
            cpuName = valueOf(record, "model name");
        const std::string package = valueOf(record, "physical id");
        const std::string core = valueOf(record, "core id");
        // Records without a core id are not counted, so the total can be 0; cpuPhysicalCores
        // handles that.
        if (!core.empty())
            cores.emplace(package, core);
    }
    // ARM kernels name the board rather than the processor.
    if (cpuName.empty()) {
        // Goes through the records until one has the field, as it need not be in the first.
        const auto records = cpuRecords(path(m_sources.cpuinfo));
        for (size_t index = 0; index < records.size() && cpuName.empty(); ++index)
            cpuName = valueOf(records[index], "Hardware");
    }
    m_cpuModel = stringOrNone(cpuName);
    m_physicalCores = static_cast<uint32_t>(cores.size());

    std::string machineId;
    // Order matters: the first path with a non-empty line wins, and another choice would give the
    // same machine another identifier if the two files differ.
    for (const auto& candidate : m_sources.machineIdPaths) {
        machineId = firstLine(path(candidate));
        if (!machineId.empty())
            break;
    }
    m_deviceUID = deviceUIDFromMachineId(machineId);
}

// The result depends on the id and the key alone, so it stays the same across runs. A change to
// the key, the bytes used or the format changes the identifier of existing machines.
NSmartPtr<NString> NDeviceInfoLinux::deviceUIDFromMachineId(const std::string& machineId)
{
    if (machineId.empty())
        return NString::stringWithUTF8String(kNoDeviceUID);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key length leaves out the terminating zero. SHA-256 yields 32 bytes; the check on 16
    // guards the bytes used below.
    if (HMAC(EVP_sha256(), kDeviceUIDKey, static_cast<int>(sizeof kDeviceUIDKey - 1),
            reinterpret_cast<const unsigned char*>(machineId.data()), machineId.size(), digest, &length)
            == nullptr
        || length < 16)
        return NString::stringWithUTF8String(kNoDeviceUID);
    // The bytes in the canonical text order, marked as a name-based UUID (version 8, RFC 9562 variant) so that it reads
    // as one.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);
    // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF. Byte 6 keeps
    // its low four bits in the same way, so 0xAB becomes 0x8B.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
        digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9], digest[10],
        digest[11], digest[12], digest[13], digest[14], digest[15]);
    return NString::stringWithUTF8String(text);
}

NSmartPtr<NString> NDeviceInfoLinux::deviceUID()
{
    NRecursiveLock lock(m_mutex);
    return m_deviceUID;
}

// Created on first use: when the settings hold no identifier, one is made and stored, then read
// back, so the caller gets what the store holds and not a value that failed to reach it.
NSmartPtr<NString> NDeviceInfoLinux::deviceUIDSoftware()
{
    auto store = NAppSettings::shared();
    if (auto stored = NAppSettings::stringForKey(store, kNDeviceInfoSoftwareUIDKey))
        return stored;
    resetDeviceUIDSoftware();
    return NAppSettings::stringForKey(store, kNDeviceInfoSoftwareUIDKey);
}

// Replaces an identifier that is already stored. Without a store or a new GUID, the old one stays
// as it was.
void NDeviceInfoLinux::resetDeviceUIDSoftware()
{
    auto store = NAppSettings::shared();
    auto guid = NGUID::createGUID();
    if (store == nullptr || guid == nullptr)
        return;
    store->setObjectForKey(guid->string(), kNDeviceInfoSoftwareUIDKey);
    (void)store->synchronize();
}

NSmartPtr<NString> NDeviceInfoLinux::serialNumber()
{
    // Readable by root only on most systems: none otherwise.
    return stringOrNone(firstLine(path(m_sources.dmi + "/product_serial")));
}

// The DMI name comes first; the device tree is asked only when DMI gives nothing, as on boards
// without such tables.
NSmartPtr<NString> NDeviceInfoLinux::model()
{
    std::string name = firstLine(path(m_sources.dmi + "/product_name"));
    if (name.empty())
        name = firstLine(path(m_sources.deviceTreeModel));
    return stringOrNone(name);
}

NSmartPtr<NString> NDeviceInfoLinux::localHostName()
{
    char name[256] = {};
    // One byte less than the buffer is offered, and the buffer starts zeroed, so a name cut to fit
    // still ends with a zero.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return NString::stringWithUTF8String(kUnknownName);
    return NString::stringWithUTF8String(name);
}

NSmartPtr<NString> NDeviceInfoLinux::computerName()
{
    // The name the user gave the machine (hostnamectl --pretty), else the host name.
    const std::string pretty = shellVariable(path(m_sources.machineInfo), "PRETTY_HOSTNAME");
    if (!pretty.empty())
        return NString::stringWithStdString(pretty);
    return localHostName();
}

NSmartPtr<NString> NDeviceInfoLinux::cpuModel()
{
    NRecursiveLock lock(m_mutex);
    return m_cpuModel;
}

int64_t NDeviceInfoLinux::cpuCount()
{
    NRecursiveLock lock(m_mutex);
    return m_processorCount;
}

int64_t NDeviceInfoLinux::cpuPhysicalCores()
{
    NRecursiveLock lock(m_mutex);
    // Falls back to the count of online processors when cpuinfo listed no core ids.
    return m_physicalCores > 0 ? m_physicalCores : m_processorCount;
}

// Prefers the maximum frequency that cpufreq reports in kHz: 3600000 gives 3600. Otherwise it
// takes the "cpu MHz" field of the first processor, and 0 when neither gives a usable number.
uint32_t NDeviceInfoLinux::cpuMHz()
{
    double kiloHertz = 0;
    if (readNumber(path(m_sources.cpuMaxFrequency), kiloHertz) && kiloHertz >= 1000)
        return static_cast<uint32_t>(kiloHertz / 1000);
    const auto records = cpuRecords(path(m_sources.cpuinfo));
    if (records.empty())
        return 0;
    const double mhz = std::strtod(valueOf(records.front(), "cpu MHz").c_str(), nullptr);
    // A missing field parses as 0 and fails the lower bound. The upper bound keeps the value
    // within what uint32_t can hold, and NaN fails both comparisons.
    return mhz >= 1 && mhz < 1e6 ? static_cast<uint32_t>(mhz) : 0;
}

// Processor time of this process, user and system together, as a percentage of the time passed
// since the last kept sample. 1.5 CPU seconds over 2 seconds give 75; several busy threads can
// push it above 100.
double NDeviceInfoLinux::cpuUsage()
{
    NRecursiveLock lock(m_mutex);
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    auto seconds = [](const struct timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1000000.0;
    };
    const double cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const double now = wallClockSeconds();
    // The members start at -1, which marks that there is no sample yet. The first call only
    // records one.
    if (m_lastCpuSeconds < 0 || m_lastSampleTime < 0) {
        m_lastCpuSeconds = cpuSeconds;
        m_lastSampleTime = now;
        return 0.0;
    }
    const double elapsed = now - m_lastSampleTime;
    // Under one second the old sample stays in place, so frequent calls still add up to a full
    // interval instead of restarting it each time.
    if (elapsed < 1.0)
        return 0.0;
    const double load = (cpuSeconds - m_lastCpuSeconds) * 100.0 / elapsed;
    m_lastCpuSeconds = cpuSeconds;
    m_lastSampleTime = now;
    return load;
}

// A null pointer means the caller does not want that part. The numbers are those of the kernel
// release, not of the distribution.
void NDeviceInfoLinux::getOSVersion(uint32_t* major, uint32_t* minor, uint32_t* patch)
{
    NRecursiveLock lock(m_mutex);
    if (major != nullptr)
        *major = m_osMajor;
    if (minor != nullptr)
        *minor = m_osMinor;
    if (patch != nullptr)
        *patch = m_osPatch;
}

NSmartPtr<NString> NDeviceInfoLinux::osMarketingName()
{
    return stringOrNone(shellVariable(path(m_sources.osRelease), "PRETTY_NAME"));
}

NSmartPtr<NString> NDeviceInfoLinux::userName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // Looks up the effective user. getpwuid_r returns 0 with a null result when there is no entry,
    // so both are tested. The strings lie in the local buffer and must be copied before the method
    // returns.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return stringOrNone(found->pw_name);
    return nullptr;
}

NSmartPtr<NString> NDeviceInfoLinux::fullUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return nullptr;
    // The first field of the comment is the full name.
    std::string gecos = found->pw_gecos != nullptr ? found->pw_gecos : "";
    // "Full Name,Room 5" gives Full Name. Without a comma, find returns npos and the whole text is
    // taken.
    return stringOrNone(gecos.substr(0, gecos.find(',')));
}

// Reports on one battery. Fails only when the supply folder cannot be opened, and then writes no
// output. Null pointers are skipped.
int32_t NDeviceInfoLinux::getBatteryState(bool* present, bool* externalPower, double* level, double* secondsToEmpty)
{
    const std::string folder = path(m_sources.powerSupply);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return kNResultFail;
    std::vector<std::string> supplies;
    while (struct dirent* item = ::readdir(directory)) {
        if (item->d_name[0] != '.')
            supplies.emplace_back(folder + "/" + item->d_name);
    }
    ::closedir(directory);
    // readdir gives no fixed order; sorting makes the choice repeatable, so BAT0 is taken before
    // BAT1.
    std::sort(supplies.begin(), supplies.end());

    std::string battery;
    bool mainsOnline = false;
    for (const auto& supply : supplies) {
        const std::string type = firstLine(supply + "/type");
        // A battery counts as present unless its file says 0; a missing file reads as empty and
        // passes.
        if (type == "Battery" && battery.empty() && firstLine(supply + "/present") != "0")
            battery = supply;
        else if (type == "Mains" && firstLine(supply + "/online") == "1")
            mainsOnline = true;
    }
    // A machine without a battery is a success, running on external power. level and
    // secondsToEmpty are left untouched here.
    if (battery.empty()) {
        if (present != nullptr)
            *present = false;
        if (externalPower != nullptr)
            *externalPower = true;
        return kNResultOK;
    }
    const std::string status = firstLine(battery + "/status");
    const bool charging = status == "Charging";
    // "Full" and "Not charging" count as external power even when no mains supply says it is
    // online.
    const bool external = charging || mainsOnline || status == "Full" || status == "Not charging";

    // The current charge against the last full charge, in energy or in charge units, whichever
    // the driver gives; the percentage when it gives neither.
    double now = 0, full = 0, ratio = -1;
    // Both numbers must come from the same pair of files, since energy and charge have different
    // units. With 30000000 now and 40000000 full the ratio is 0.75.
    if ((readNumber(battery + "/energy_now", now) && readNumber(battery + "/energy_full", full))
        || (readNumber(battery + "/charge_now", now) && readNumber(battery + "/charge_full", full))) {
        // Avoids a division by zero. The ratio then stays -1 and level is not written.
        if (full >= 1)
            ratio = now / full;
    } else if (readNumber(battery + "/capacity", now)) {
        ratio = now / 100.0;
    }
    double seconds = 0;
    double timeToEmpty = 0, power = 0, energy = 0;
    if (readNumber(battery + "/time_to_empty_now", timeToEmpty)) {
        // The driver's own estimate is already in seconds and is preferred.
        seconds = timeToEmpty;
    } else if (!external && readNumber(battery + "/power_now", power) && power > 0
        && readNumber(battery + "/energy_now", energy)) {
        // Energy over power gives hours: 30 Wh at 10 W is 3 hours, or 10800 seconds. Drivers that
        // report only charge get no estimate, and seconds stays 0 for unknown.
        seconds = energy / power * 3600.0;
    }
    if (secondsToEmpty != nullptr)
        *secondsToEmpty = seconds;
    if (externalPower != nullptr)
        *externalPower = external;
    if (level != nullptr && ratio >= 0)
        *level = ratio;
    if (present != nullptr)
        *present = true;
    return kNResultOK;
}

NSmartPtr<NString> NDeviceInfoLinux::applicationVersion()
{
    return stringOrNone(ZV_APPLICATION_VERSION);
}
