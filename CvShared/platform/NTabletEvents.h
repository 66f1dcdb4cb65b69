// The pen-tablet records of the local event layer: the application builds them from the platform's tablet events
// and hands them to the engine's tablet events, the viewer and the session's INPUT channel.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"

struct NTabletPointEvent {
    double timestamp = 0;
    NPoint location {};
    uint64_t deviceID = 0;
    // Which of the optional values below are present.
    uint32_t capabilities = 0;
    uint16_t pointerType = 0;
    bool primaryButton = false;
    uint16_t buttons = 0;
    double tiltX = 0;
    double tiltY = 0;
    double pressure = 0;
    int16_t tangentialPressure = 0;
    double rotation = 0;
    int32_t absoluteX = 0;
    int32_t absoluteY = 0;
    int32_t absoluteZ = 0;
    int16_t vendor1 = 0;
    int16_t vendor2 = 0;
    int16_t vendor3 = 0;
};

struct NTabletProximityEvent {
    double timestamp = 0;
    bool enteringProximity = false;
    uint64_t deviceID = 0;
    uint32_t capabilities = 0;
    uint16_t pointerType = 0;
    NPoint location {};
    // Not filled by the local producer; the INPUT channel carries them.
    int32_t absoluteX = 0;
    int32_t absoluteY = 0;
    double tiltX = 0;
    double tiltY = 0;
    uint16_t vendorID = 0;
    uint16_t tabletID = 0;
    uint16_t pointerID = 0;
    uint16_t systemTabletID = 0;
    uint16_t vendorPointerType = 0;
    uint32_t pointerSerialNumber = 0;
    uint64_t uniqueID = 0;
};
