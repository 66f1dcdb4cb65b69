// What the viewer's layers give the session's decoders: the layer's recursive mutex, under which a
// decoder draws a whole frame so that no reader sees half of it, and the rectangle of its content. A
// layer that shows a framebuffer also answers MZVPFrameBufferLayer. The viewer derives its layers from
// these; until then tests and tools use a plain layer over a framebuffer.
#pragma once

#include <cstdint>

#include "CvShared/NGeometry.h"
#include "CvShared/NObject.h"
#include "CvShared/NSync.h"
#include "session/RFBFramebuffer.h"

class ZVPLayer : public NObject {
    N_CLASS_NAME(ZVPLayer)
public:
    N_QUERY_INTERFACE(NObject)

    // Held across a frame by the decoders; the layer's own operations take it too.
    NRecursiveMutex& mutex() const { return m_mutex; }

    // Stores the rectangle and marks the content changed.
    virtual void setContentRect(const NIntRect& rect)
    {
        NRecursiveLock lock(m_mutex);
        m_contentRect = rect;
        m_contentChanged = true;
    }
    NIntRect contentRect() const
    {
        NRecursiveLock lock(m_mutex);
        return m_contentRect;
    }
    // Answers whether the content changed since the last call, and clears the mark.
    bool takeContentChanged()
    {
        NRecursiveLock lock(m_mutex);
        bool changed = m_contentChanged;
        m_contentChanged = false;
        return changed;
    }

protected:
    ZVPLayer() = default;

private:
    mutable NRecursiveMutex m_mutex;
    NIntRect m_contentRect;
    bool m_contentChanged = false;
};

class MZVPFrameBufferLayer : public virtual MObject {
    N_CLASS_NAME(MZVPFrameBufferLayer)
public:
    // The framebuffer the layer shows, retained.
    virtual NSmartPtr<RFBFramebuffer> frameBuffer() = 0;
};

// A layer that shows a framebuffer and draws nothing itself: what decoders are given where no viewer
// is present (tools, tests).
class ZVPPlainFrameBufferLayer : public ZVPLayer, public MZVPFrameBufferLayer {
    N_CLASS_NAME(ZVPPlainFrameBufferLayer)
public:
    N_QUERY_INTERFACE(ZVPLayer, MZVPFrameBufferLayer)

    static NSmartPtr<ZVPPlainFrameBufferLayer> create(RFBFramebuffer* framebuffer)
    {
        return NSmartPtr<ZVPPlainFrameBufferLayer>(new ZVPPlainFrameBufferLayer(framebuffer));
    }
    NSmartPtr<RFBFramebuffer> frameBuffer() override { return m_framebuffer; }

private:
    explicit ZVPPlainFrameBufferLayer(RFBFramebuffer* framebuffer)
        : m_framebuffer(framebuffer)
    {
    }

    NSmartPtr<RFBFramebuffer> m_framebuffer;
};
