// The X11 layer of the display records: a configuration read from the X server's RandR resources, and the error
// trap that every request of the layer runs under. No Xlib type leaves this folder.
#pragma once

#include <cstdint>

#include "session/ZVDisplayConfig.h"

struct _XDisplay;
struct _XRRModeInfo;

// Catches the X errors of one connection while it lives, so that a failed request becomes a result code instead
// of the default handler's exit. Errors of other connections go on to the handler installed before.
class ZVX11ErrorTrap {
public:
    explicit ZVX11ErrorTrap(_XDisplay* display);
    ~ZVX11ErrorTrap();
    ZVX11ErrorTrap(const ZVX11ErrorTrap&) = delete;
    ZVX11ErrorTrap& operator=(const ZVX11ErrorTrap&) = delete;

    // Waits until the server has answered every request so far; the first error's code since the trap was set or
    // last cleared, 0 when none.
    int32_t sync();
    int32_t errorCode() const { return m_error; }
    void clear() { m_error = 0; }

    // For the process's error handler: keeps the code in the innermost trap of the connection; false when no trap
    // holds that connection.
    static bool record(_XDisplay* display, int32_t code);

private:
    _XDisplay* m_display;
    ZVX11ErrorTrap* m_outer;
    int32_t m_error = 0;
};

class ZVDisplayConfigX11 final : public ZVDisplayConfig {
    N_CLASS_NAME(ZVDisplayConfigX11)
public:
    N_QUERY_INTERFACE(ZVDisplayConfig)

    // One display per connected output that drives a CRTC, in the resources' order; the primary output is the main
    // display (else the first). Without a connection, or when the resources cannot be read: no display.
    static NSmartPtr<ZVDisplayConfigX11> load(_XDisplay* display);
    // A RandR mode as a record: points equal pixels (scale 1.0), no depth, the refresh rate as X's own tools count
    // it (a double-scan mode shows each line twice, an interlaced one half the lines per field).
    static NSmartPtr<ZVDisplayMode> modeFromInfo(const _XRRModeInfo& info);

private:
    ZVDisplayConfigX11() = default;
    ~ZVDisplayConfigX11() override = default;
};
