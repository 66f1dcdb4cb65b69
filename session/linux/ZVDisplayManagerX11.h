// The display manager on X11: one connection to the DISPLAY server per manager, RandR for the displays and their
// modes, and the connection's descriptor on the main run loop while monitoring.
#pragma once

#include <cstdint>

#include "CvShared/threads/NRunLoop.h"
#include "session/ZVDisplayManager.h"

struct _XDisplay;

class ZVDisplayManagerX11 final : public ZVDisplayManager {
    N_CLASS_NAME(ZVDisplayManagerX11)
public:
    N_QUERY_INTERFACE(ZVDisplayManager)

    // Opens the connection and loads the first configuration; without a server, one configuration with no display.
    ZVDisplayManagerX11();

    void startMonitoring() override;
    void stopMonitoring() override;
    int32_t applyMode(uint32_t displayId, ZVDisplayMode* mode) override;

protected:
    NSmartPtr<ZVDisplayConfig> loadConfig() override;

private:
    ~ZVDisplayManagerX11() override;

    class EventSource;

    int32_t configureCrtc(uint32_t displayId, ZVDisplayMode* mode);
    // On the main thread.
    void registerCallback();
    void removeCallback();
    void eventsReady(MRunLoopSource* source, int32_t kind);
    // Handles the events Xlib has read; reads more when `read` is set.
    void drainEvents(bool read);
    void connectionLost();

    _XDisplay* m_display = nullptr;
    int m_eventBase = 0;
    NSmartPtr<EventSource> m_source;
    NSmartPtr<NRunLoop> m_runLoop;
};
