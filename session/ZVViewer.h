// The window of one session, as the session controller and the viewers that implement it see it. It stands
// below both, so that a viewer outside the session window (the multi-window viewer) derives from it without
// the session controller.
#pragma once

#include "CvShared/core/NData.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/imaging/NBitmap.h"

class ZVViewer : public NObject {
    N_CLASS_NAME(ZVViewer)
public:
    N_QUERY_INTERFACE(NObject)

    // Subscribes to the connection's screen events.
    virtual void start() = 0;
    // Detaches from the session and closes the windows.
    virtual void cleanup() = 0;
    virtual void updateCursor(NBitmap* image, NIntPoint hotSpot, NIntPoint position, double scale) = 0;
    // PNG of the remote screen, or null.
    virtual NSmartPtr<NData> screenshotData() = 0;
    // The states of the viewer's windows when they closed, keyed by display index; null without windows.
    virtual NSmartPtr<NObject> closedWindowStates() const { return nullptr; }

    // Fired with the failure's error object.
    NSelectorList<ZVViewer*, NObject*> failed;
};
