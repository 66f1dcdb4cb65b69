// What the application controller asks of a multi-viewer: one window over many computers' sessions. The
// interface stands below both the controller and the multi-viewer, which implements it.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"

// A multi-viewer for a list of computers.
class ZVMultiViewerController : public NObject {
    N_CLASS_NAME(ZVMultiViewerController)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void setUp(NArray* settingsList) = 0;
    // Whether it started.
    virtual bool start() = 0;
    virtual NArray* items() const = 0;
};
