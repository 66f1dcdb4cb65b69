// The graphics pipeline's way into the session's remote-application windows: a window whose window object has a
// framebuffer of its own gets the surface there (resized to the surface, bytes R, G, B, A); one that shows its
// rectangle of the desktop framebuffer is drawn through the desktop by the pipeline.
#pragma once

#include "rdp/channels/RDPGFXClientContext.h"
#include "session/RFBFramebuffer.h"

class MZVApplicationWindow;

class RDPGFXSessionWindows final : public RDPGFXWindowOutput {
public:
    // desktop: the session framebuffer, which windows without one of their own show a part of.
    explicit RDPGFXSessionWindows(NSmartPtr<RFBFramebuffer> desktop);
    bool hasWindowObject(RDPWindow* window) override;
    void setHasAlpha(RDPWindow* window, bool hasAlpha) override;
    bool keepsOwnFramebuffer(RDPWindow* window) override;
    bool presentVideo(RDPWindow* window, const std::vector<NSmartPtr<NMediaSample>>& pictures) override;
    bool drawOwnFramebuffer(RDPWindow* window, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
        uint32_t right, uint32_t bottom, const Paint& paint) override;

private:
    static MZVApplicationWindow* windowObject(RDPWindow* window);
    NSmartPtr<RFBFramebuffer> m_desktop;
};
