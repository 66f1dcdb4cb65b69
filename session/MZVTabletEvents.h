// Pen-tablet input for a remote session: the full records of the local event layer, and the simpler
// events the renderer views read (turned into the full records by the connection).
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/platform/NTabletEvents.h"

// One pen-tablet event as the renderer views read it.
struct ZVTabletEvent {
    int64_t x = 0, y = 0;
    double pressure = 0;
    uint32_t buttons = 0;
};

class MZVTabletEvents : public virtual MObject {
    N_CLASS_NAME(MZVTabletEvents)
public:
    // -1 when the remote takes no tablet input.
    virtual int32_t sendTabletEvent(const NTabletPointEvent& event) = 0;
    virtual int32_t sendTabletProximity(const NTabletProximityEvent& event) = 0;
    virtual bool isTabletSupported() const = 0;

    // The viewer's events: a point with its pressure and buttons, the pen entering proximity there, and
    // whether tablet input is taken (1) or not (0).
    virtual int32_t tabletPoint(const ZVTabletEvent& event)
    {
        NTabletPointEvent point;
        point.location = { static_cast<double>(event.x), static_cast<double>(event.y) };
        point.pressure = event.pressure;
        point.buttons = static_cast<uint16_t>(event.buttons);
        point.primaryButton = (event.buttons & 1) != 0;
        return sendTabletEvent(point);
    }
    virtual int32_t tabletProximity(const ZVTabletEvent& event)
    {
        NTabletProximityEvent proximity;
        proximity.location = { static_cast<double>(event.x), static_cast<double>(event.y) };
        proximity.enteringProximity = true;
        return sendTabletProximity(proximity);
    }
    virtual int32_t tabletQuery() { return isTabletSupported() ? 1 : 0; }
};
