// The local display manager: lists the local displays with their modes, follows reconfigurations, switches a
// display's mode and restores the modes it changed. The platform implementation is registered under
// "ZVDisplayManager"; the reload after a burst of reconfigurations and the listeners live here.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/NSync.h"
#include "session/ZVDisplayConfig.h"

class ZVDisplayManager : public NObject {
    N_CLASS_NAME(ZVDisplayManager)
public:
    N_QUERY_INTERFACE(NObject)

    // A new manager from the class registry, its configuration loaded; null when no platform has one.
    static NSmartPtr<ZVDisplayManager> instance();

    // Seconds between a reconfiguration event and the reload it asks for; each event of a burst moves the
    // reload on, so one reload follows the last event.
    static constexpr double kReloadDelay = 1.0;

    virtual void start() { }
    // Registers for the system's reconfiguration events on the main thread (posted, not waited for).
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual NSmartPtr<ZVDisplayConfig> currentConfig();
    // 0, or -1 when the mode is null, unknown to the display or the system refuses it.
    virtual int32_t applyMode(uint32_t displayId, ZVDisplayMode* mode) = 0;
    // Applies again the mode each changed display had before its first change; the saved modes stay.
    virtual int32_t restoreModes();

    // Each listener is called on the main thread with the new configuration after a reload, in the order added.
    template <class T> void addChangeListener(T* target, void (T::*method)(ZVDisplayConfig*))
    {
        NRecursiveLock lock(m_mutex);
        m_listeners.add(target, method);
    }
    void removeChangeListener(const void* target);

    bool isMonitoring() const;

protected:
    ZVDisplayManager();
    ~ZVDisplayManager() override;

    // The platform's configuration now; never null.
    virtual NSmartPtr<ZVDisplayConfig> loadConfig() = 0;
    // Publishes a configuration without telling the listeners (the first load).
    void setCurrentConfig(ZVDisplayConfig* config);
    // Keeps the mode the display has now, before the manager's first change of it.
    void saveModeBeforeChange(uint32_t displayId);
    // One reconfiguration event from the system: schedules a reload after kReloadDelay.
    void noteReconfiguration();
    void reloadConfig();

    mutable NRecursiveMutex m_mutex;
    bool m_monitoring = false;

private:
    NSmartPtr<ZVDisplayConfig> m_config;
    NSmartPtr<NMutableDictionary> m_savedModes;
    NSelectorList<ZVDisplayConfig*> m_listeners;
    int64_t m_pendingReconfigurations = 0;
};
