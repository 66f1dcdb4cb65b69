// The pen-tablet records of the local event layer, as the application builds them from tablet events
// and hands them to the viewer and the session.
#pragma once

#include <cstdint>

#include "CvShared/NGeometry.h"

struct NTabletPointEvent {
    double m_timestamp = 0;
    NPoint m_location;
    uint64_t m_deviceID = 0;
    // Which of the optional values below are present.
    uint32_t m_flags = 0;
    uint16_t m_pointerType = 0;
    bool m_inContact = false;
    uint16_t m_pressedButtons = 0;
    double m_tiltX = 0;
    double m_tiltY = 0;
    double m_pressure = 0;
    int16_t m_tangentialPressure = 0;
    double m_rotation = 0;
    int32_t m_absX = 0;
    int32_t m_absY = 0;
    int32_t m_absZ = 0;
    int16_t m_vendor1 = 0;
    int16_t m_vendor2 = 0;
    int16_t m_vendor3 = 0;
};

struct NTabletProximityEvent {
    double m_timestamp = 0;
    bool m_enterProximity = false;
    uint64_t m_deviceID = 0;
    uint32_t m_flags = 0;
    uint16_t m_pointerType = 0;
    NPoint m_location;
    int32_t m_absX = 0;
    int32_t m_absY = 0;
    double m_tiltX = 0;
    double m_tiltY = 0;
    uint16_t m_vendorID = 0;
    uint16_t m_tabletID = 0;
    uint16_t m_pointerID = 0;
    uint16_t m_systemTabletID = 0;
    uint16_t m_vendorPointerType = 0;
    uint32_t m_pointerSerialNumber = 0;
    uint64_t m_uniqueID = 0;
};
