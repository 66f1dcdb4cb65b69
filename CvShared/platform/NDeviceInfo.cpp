#include "CvShared/platform/NDeviceInfo.h"

#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NCPUInfo.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"

NString* const kNDeviceInfoSoftwareUIDKey = NSTR("__ndeviceinfouidsw__");

namespace {

struct OSTypeNames {
    const char* name;
    const char* tag;
};

constexpr OSTypeNames kOSTypes[] = { { "Mac OS X", "macOS" }, { "iOS", "iOS" }, { "Android", "android" },
    { "Windows", "windows" }, { "Windows RT", "windowsrt" }, { "Windows Phone", "windowsphone" }, { "Linux", "linux" },
    { "FreeBSD", "freebsd" }, { "tvOS", "tvOS" }, { "wasm", "wasm" } };

void setIfKnown(NMutableDictionary* dictionary, const char* key, NObject* value)
{
    if (value != nullptr)
        dictionary->setObject(value, NString::stringWithUTF8String(key));
}

void setIfDifferent(NMutableDictionary* dictionary, const char* key, NString* value, const NString* deviceUID)
{
    if (value != nullptr && (deviceUID == nullptr || !value->isEqual(deviceUID)))
        dictionary->setObject(value, NString::stringWithUTF8String(key));
}

} // namespace

NSmartPtr<NDeviceInfo> NDeviceInfo::shared()
{
    return NClassFactory::singletonOf<NDeviceInfo>();
}

const char* NDeviceInfo::osNameOfType(int32_t type)
{
    if (type < 0 || type >= static_cast<int32_t>(std::size(kOSTypes)))
        return nullptr;
    return kOSTypes[type].name;
}

const char* NDeviceInfo::osTagOfType(int32_t type)
{
    if (type < 0 || type >= static_cast<int32_t>(std::size(kOSTypes)))
        return "unknown";
    return kOSTypes[type].tag;
}

NSmartPtr<NString> NDeviceInfo::osName()
{
    const char* name = osNameOfType(osType());
    return name != nullptr ? NString::stringWithUTF8String(name) : nullptr;
}

NSmartPtr<NString> NDeviceInfo::osTag()
{
    return NString::stringWithUTF8String(osTagOfType(osType()));
}

NSmartPtr<NString> NDeviceInfo::osVersionString()
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    getOSVersion(&major, &minor, &patch);
    return NString::stringWithCFormat(
        "%d.%d.%d", static_cast<int64_t>(major), static_cast<int64_t>(minor), static_cast<int64_t>(patch));
}

bool NDeviceInfo::isMacOSAtLeast(uint32_t minor)
{
    if (osType() != kNDeviceOSTypeMacOS)
        return false;
    uint32_t osMajor = 0;
    uint32_t osMinor = 0;
    getOSVersion(&osMajor, &osMinor, nullptr);
    return osMajor > 10 || (osMajor == 10 && osMinor >= minor);
}

int32_t NDeviceInfo::cpuArchitecture()
{
    auto info = NCPUInfo::shared();
    return info != nullptr ? info->kind() : 0;
}

NSmartPtr<NString> NDeviceInfo::cpuArchitectureName()
{
    const int32_t kind = cpuArchitecture();
    // Only the four architectures of the device table have names here.
    const bool named = kind >= kNCPUKindX86 && kind <= kNCPUKindARM64;
    return NString::stringWithUTF8String(named ? NCPUInfo::nameOfKind(kind) : "Unknown");
}

int32_t NDeviceInfo::getBatteryState(bool*, bool*, double*, double*)
{
    return kNResultNotImplemented;
}

NSmartPtr<NString> NDeviceInfo::summary()
{
    auto text = NMutableString::string();
    text->appendFormat(NSTR("%N %N"), osName().get(), osVersionString().get());
    if (auto modelName = model())
        text->appendFormat(NSTR(" %N"), modelName.get());
    text->appendFormat(NSTR(" cpus: "));
    if (auto cpu = cpuModel())
        text->appendFormat(NSTR("%N "), cpu.get());
    text->appendFormat(NSTR("%N "), cpuArchitectureName().get());
    text->appendFormat(NSTR("l:%d p:%d"), cpuLogicalCores(), cpuPhysicalCores());
    const uint32_t mhz = cpuMHz();
    if (mhz >= 1)
        text->appendFormat(NSTR(" %u MHz"), mhz);
    if (auto serial = serialNumber())
        text->appendFormat(NSTR(" s/n: %N"), serial.get());
    if (auto language = NLocale::currentPreferredLanguage())
        text->appendFormat(NSTR(" locale: %N"), language.get());
    if (auto extra = extraDescription())
        text->appendFormat(NSTR(" %N"), extra.get());
    return text;
}

NSmartPtr<NMutableDictionary> NDeviceInfo::properties()
{
    auto dictionary = NMutableDictionary::dictionary();
    auto uid = deviceUID();
    setIfKnown(dictionary, "model", model());
    setIfKnown(dictionary, "deviceuid", uid);
    setIfDifferent(dictionary, "deviceuidsw", deviceUIDSoftware(), uid);
    setIfDifferent(dictionary, "deviceuidhw", deviceUIDHardware(), uid);
    setIfKnown(dictionary, "serial", serialNumber());
    setIfKnown(dictionary, "osTag", osTag());
    setIfKnown(dictionary, "os", osName());
    setIfKnown(dictionary, "os_version", osVersionString());
    setIfKnown(dictionary, "os_name", osMarketingName());
    setIfKnown(dictionary, "os_edition", osEdition());
    setIfKnown(dictionary, "os_servicepack", osServicePack());
    setIfKnown(dictionary, "cpu_arch", cpuArchitectureName());
    setIfKnown(dictionary, "cpu_logical_cores", NNumber::numberWithInt(static_cast<int32_t>(cpuLogicalCores())));
    setIfKnown(dictionary, "cpu_physical_cores", NNumber::numberWithInt(static_cast<int32_t>(cpuPhysicalCores())));
    setIfKnown(dictionary, "cpu_model", cpuModel());
    const uint32_t mhz = cpuMHz();
    if (mhz >= 1)
        setIfKnown(dictionary, "cpu_mhz", NNumber::numberWithInt64(mhz));
    setIfKnown(dictionary, "locale", NLocale::currentPreferredLanguage());
    if (auto extra = extraProperties())
        dictionary->addEntriesFromDictionary(extra);
    return dictionary;
}

NSmartPtr<NDeviceAudioSession> NDeviceAudioSession::create()
{
    if (auto session = NClassFactory::create<NDeviceAudioSession>())
        return session;
    return nMake<NDeviceAudioSession>();
}

int32_t NDeviceAudioSession::activate(int32_t, int32_t)
{
    return kNResultOK;
}
