// How a protocol session makes the viewer's remote application windows, and finds the one an application's window
// action names. The viewer registers its factory in the class registry; without one, `required` logs the refused
// action and answers null, and the session shows no application windows.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "session/MZVApplicationWindow.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVPLayer.h"

class ZVApplicationWindowFactory : public NObject {
    N_CLASS_NAME(ZVApplicationWindowFactory)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered factory (the registry's singleton) for an action that needs one; null, with an error naming
    // the refused action, when none is registered.
    static NSmartPtr<ZVApplicationWindowFactory> required(const char* action);

    // The window shows video with the framebuffer's alpha (videoAlpha), a framebuffer of its own (ownFramebuffer),
    // or else its rectangle of the desktop layer's framebuffer. Scale: remote pixels per local point.
    virtual NSmartPtr<MZVApplicationWindow> createWindow(uint32_t windowId, RFBFramebuffer* framebuffer,
        ZVPLayer* desktopLayer, bool ownFramebuffer, bool videoAlpha, float scale)
        = 0;
    // The window an action of MZVWindowOperations names; null for null.
    virtual MZVApplicationWindow* applicationWindow(ZVWindow* window) = 0;
};
