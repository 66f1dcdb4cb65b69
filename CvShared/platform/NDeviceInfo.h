// What the system knows about the machine it runs on: model, identifiers, operating system,
// processor, user, host names, battery. Rendered as one summary line for logs and as a property
// dictionary for reports. One shared instance of the registered implementation.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

enum NDeviceOSType : int32_t {
    kNDeviceOSTypeMacOS = 0,
    kNDeviceOSTypeIOS = 1,
    kNDeviceOSTypeAndroid = 2,
    kNDeviceOSTypeWindows = 3,
    kNDeviceOSTypeWindowsRT = 4,
    kNDeviceOSTypeWindowsPhone = 5,
    kNDeviceOSTypeLinux = 6,
    kNDeviceOSTypeFreeBSD = 7,
    kNDeviceOSTypeTVOS = 8,
    kNDeviceOSTypeWasm = 9,
};

// The settings key of the software identifier.
extern NString* const kNDeviceInfoSoftwareUIDKey;

class NDeviceInfo : public NObject {
    N_CLASS_NAME(NDeviceInfo)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, or null when no implementation is registered.
    static NSmartPtr<NDeviceInfo> shared();

    // The names of the OS-type table; null name and "unknown" tag for other numbers.
    static const char* osNameOfType(int32_t type);
    static const char* osTagOfType(int32_t type);

    virtual NSmartPtr<NString> extraDescription() { return nullptr; }
    virtual NSmartPtr<NDictionary> extraProperties() { return nullptr; }
    virtual NSmartPtr<NString> summary();
    virtual NSmartPtr<NMutableDictionary> properties();
    // The identifier of this machine as peers and services see it.
    virtual NSmartPtr<NString> deviceUID() = 0;
    virtual NSmartPtr<NString> deviceUIDHardware() { return deviceUID(); }
    virtual NSmartPtr<NString> deviceUIDSoftware() { return nullptr; }
    virtual void resetDeviceUIDSoftware() { }
    virtual NSmartPtr<NString> softwareUID() { return deviceUIDSoftware(); }
    virtual NSmartPtr<NString> serialNumber() = 0;
    virtual NSmartPtr<NString> model() = 0;
    virtual NSmartPtr<NString> localHostName() { return nullptr; }
    virtual NSmartPtr<NString> computerName() { return nullptr; }
    virtual NSmartPtr<NString> cpuModel() { return nullptr; }
    virtual int64_t cpuCount() = 0;
    virtual int64_t cpuLogicalCores() { return cpuCount(); }
    virtual int64_t cpuPhysicalCores() { return cpuCount(); }
    virtual uint32_t cpuMHz() = 0;
    // Percent of one processor used by this process since the previous sample.
    virtual double cpuUsage() { return 0.0; }
    virtual NDeviceOSType osType() = 0;
    virtual void getOSVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) = 0;
    virtual NSmartPtr<NString> osName();
    virtual NSmartPtr<NString> osVersionString();
    virtual NSmartPtr<NString> osMarketingName() { return nullptr; }
    virtual NSmartPtr<NString> osFamilyName() { return osName(); }
    virtual NSmartPtr<NString> osEdition() { return nullptr; }
    virtual NSmartPtr<NString> osServicePack() { return nullptr; }
    virtual NSmartPtr<NString> osTag();
    virtual bool isMacOS10_6OrLater() { return isMacOSAtLeast(6); }
    virtual bool isMacOS10_7OrLater() { return isMacOSAtLeast(7); }
    virtual bool isMacOS10_8OrLater() { return isMacOSAtLeast(8); }
    virtual bool isMacOS10_9OrLater() { return isMacOSAtLeast(9); }
    virtual bool isMacOS10_10OrLater() { return isMacOSAtLeast(10); }
    virtual bool isMacOS10_11OrLater() { return isMacOSAtLeast(11); }
    virtual bool isMacOS10_12OrLater() { return isMacOSAtLeast(12); }
    virtual bool isMacOS10_13OrLater() { return isMacOSAtLeast(13); }
    virtual bool isMacOS10_14OrLater() { return isMacOSAtLeast(14); }
    virtual bool isMacOS10_15OrLater() { return isMacOSAtLeast(15); }
    virtual int32_t cpuArchitecture();
    virtual NSmartPtr<NString> cpuArchitectureName();
    virtual NSmartPtr<NString> userName() { return nullptr; }
    virtual NSmartPtr<NString> fullUserName() { return nullptr; }
    // Each pointer optional; a result code (-7 "Not implemented" here).
    virtual int32_t getBatteryState(bool* present, bool* externalPower, double* level, double* secondsToEmpty);
    virtual NSmartPtr<NString> applicationVersion() { return nullptr; }

protected:
    bool isMacOSAtLeast(uint32_t minor);

    NRecursiveMutex m_mutex;
};

// How a session announces its use of audio before it opens sound channels. The plain class
// accepts every request.
class NDeviceAudioSession : public NObject {
    N_CLASS_NAME(NDeviceAudioSession)
public:
    N_QUERY_INTERFACE(NObject)

    enum : int32_t { kModePlayback = 2, kModeRecording = 3, kModePlaybackAndRecording = 4 };

    // The registered implementation, else a plain session; never null.
    static NSmartPtr<NDeviceAudioSession> create();
    virtual int32_t activate(int32_t mode, int32_t options);
};
