// The base of the tile decoders that the VIDEO client may hand a stream to: it keeps the framebuffer
// layer it draws into and that layer's framebuffer. Implementations register under "ZVPDecoder".
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "media/NMediaTransform.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVPLayer.h"

class ZVPDecoder : public NObject, public MMediaDest {
    N_CLASS_NAME(ZVPDecoder)
public:
    N_QUERY_INTERFACE(NObject, MMediaDest)

    ~ZVPDecoder() override;

    // Keeps the layer and the framebuffer it shows (none when the layer shows none).
    virtual void setFrameBufferLayer(ZVPLayer* layer);
    virtual NSmartPtr<NString> name() = 0;
    // False: every new stream gets a new decoder.
    virtual bool isReusable() { return false; }

    ZVPLayer* layer() const { return m_layer; }
    RFBFramebuffer* frameBuffer() const { return m_framebuffer; }

protected:
    ZVPDecoder() = default;

    NSmartPtr<RFBFramebuffer> m_framebuffer;
    NSmartPtr<ZVPLayer> m_layer;
};
