// Device information from Linux sources: /etc/os-release and uname for the system, /proc/cpuinfo
// and sysfs for the processor, DMI or the device tree for the model, /sys/class/power_supply for
// the battery, the password database for the user.
#pragma once

#include <string>

#include "CvShared/platform/NDeviceInfo.h"

class NDeviceInfoLinux final : public NDeviceInfo {
    N_CLASS_NAME(NDeviceInfoLinux)
public:
    N_QUERY_INTERFACE(NDeviceInfo)

    // Where the facts are read; tests point these at fixtures.
    struct Sources {
        std::string root; // prefixed to every path below
        std::string machineIdPaths[2] = { "/etc/machine-id", "/var/lib/dbus/machine-id" };
        std::string osRelease = "/etc/os-release";
        std::string cpuinfo = "/proc/cpuinfo";
        std::string cpuMaxFrequency = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
        std::string dmi = "/sys/class/dmi/id";
        std::string deviceTreeModel = "/proc/device-tree/model";
        std::string machineInfo = "/etc/machine-info";
        std::string powerSupply = "/sys/class/power_supply";
    };

    NDeviceInfoLinux();
    explicit NDeviceInfoLinux(Sources sources);

    // The identifier derived from a machine id: HMAC-SHA-256 under the program's own key, its
    // first 16 bytes as a GUID. Peers never see the machine id itself (other programs use it as
    // a secret); "__no_device_uid__" for an empty id.
    static NSmartPtr<NString> deviceUIDFromMachineId(const std::string& machineId);

    NSmartPtr<NString> deviceUID() override;
    NSmartPtr<NString> deviceUIDSoftware() override;
    void resetDeviceUIDSoftware() override;
    NSmartPtr<NString> serialNumber() override;
    NSmartPtr<NString> model() override;
    NSmartPtr<NString> localHostName() override;
    NSmartPtr<NString> computerName() override;
    NSmartPtr<NString> cpuModel() override;
    int64_t cpuCount() override;
    int64_t cpuPhysicalCores() override;
    uint32_t cpuMHz() override;
    double cpuUsage() override;
    NDeviceOSType osType() override { return kNDeviceOSTypeLinux; }
    void getOSVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) override;
    NSmartPtr<NString> osMarketingName() override;
    NSmartPtr<NString> userName() override;
    NSmartPtr<NString> fullUserName() override;
    int32_t getBatteryState(bool* present, bool* externalPower, double* level, double* secondsToEmpty) override;
    NSmartPtr<NString> applicationVersion() override;

private:
    std::string path(const std::string& relative) const { return m_sources.root + relative; }

    Sources m_sources;
    uint32_t m_osMajor = 0;
    uint32_t m_osMinor = 0;
    uint32_t m_osPatch = 0;
    uint32_t m_processorCount = 0;
    uint32_t m_physicalCores = 0;
    double m_lastCpuSeconds = -1.0;
    double m_lastSampleTime = -1.0;
    NSmartPtr<NString> m_cpuModel;
    NSmartPtr<NString> m_deviceUID;
};
