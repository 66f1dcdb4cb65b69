// What a connection hands screen content to a viewer through: a layer with its recursive mutex, the part
// of its source it shows, where it appears on the remote desktop and how it is turned, and the interfaces
// by which decoders reach its source (a framebuffer, decoded video samples, an alpha plane, a framebuffer
// shared with another layer). The viewer derives its layers from these, so protocol code includes no
// engine header; tests and tools use the plain layers where no viewer draws.
#pragma once

#include <atomic>
#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"
#include "session/RFBFramebuffer.h"

class NMediaSample;

// Rotation codes of a layer: a quarter turn either way or a half turn.
inline constexpr uint32_t kZVPRotationNone = 0;
inline constexpr uint32_t kZVPRotationQuarter = 1;
inline constexpr uint32_t kZVPRotationQuarterBack = 2;
inline constexpr uint32_t kZVPRotationHalf = 3;

class ZVPLayer : public NObject {
    N_CLASS_NAME(ZVPLayer)
public:
    N_QUERY_INTERFACE(NObject)

    // No stacking key set yet: behind every layer whose connection set one.
    static constexpr uint64_t kNoStackingKey = 0x7FFFFFFFFFFFFFFFull;

    // Every operation takes it; decoders hold it across a whole frame so that no reader sees half of it.
    NRecursiveMutex& mutex() const { return m_mutex; }
    // The mutex is not fair: a decoder that holds it for whole frames and takes it again at once keeps the
    // drawing side out for as long as frames keep coming, and the screen seems to stand still. The viewer's layer
    // operations take the mutex through lockToDraw; a decoder calls letDrawingIn before it takes the mutex for its
    // next frame, which lets such a waiter in first.
    NRecursiveLock lockToDraw() const;
    void letDrawingIn() const;

    // -1 means no remote window.
    int32_t windowId() const;
    void setWindowId(int32_t windowId);
    // The smallest key is the front layer.
    uint64_t stackingKey() const;
    void setStackingKey(uint64_t key);
    // The remote display the layer shows (0 where the connection has one display only).
    uint32_t displayId() const;
    void setDisplayId(uint32_t displayId);

    // The part of the source the layer shows, in source pixels.
    virtual NIntRect sourceRect() const;
    virtual void setSourceRect(const NIntRect& rect);
    // Where the layer appears, in desktop pixels (origin top left).
    virtual NIntRect frame() const;
    virtual void setFrame(const NIntRect& rect);
    virtual uint32_t rotation() const;
    // Applied with the next frame change.
    virtual void setRotation(uint32_t code);
    // A part of the source changed: from any thread, and on the render side only (Now).
    virtual void invalidateRect(const NIntRect&) { }
    virtual void invalidateRectNow(const NIntRect&) { }

    // The older names of the source rectangle.
    void setContentRect(const NIntRect& rect) { setSourceRect(rect); }
    NIntRect contentRect() const { return sourceRect(); }

protected:
    ZVPLayer() = default;

    mutable NRecursiveMutex m_mutex;
    NIntRect m_sourceRect {};
    NIntRect m_frame {};
    uint32_t m_rotation = kZVPRotationNone;

private:
    mutable std::atomic<int32_t> m_drawsWaiting { 0 };
    int32_t m_windowId = 0;
    uint64_t m_stackingKey = kNoStackingKey;
    uint32_t m_displayId = 0;
};

class MZVPFrameBufferLayer : public virtual MObject {
    N_CLASS_NAME(MZVPFrameBufferLayer)
public:
    // The framebuffer the layer shows, retained.
    virtual NSmartPtr<RFBFramebuffer> frameBuffer() = 0;
};

class MZVPVideoLayer : public virtual MObject {
    N_CLASS_NAME(MZVPVideoLayer)
public:
    // Shows the decoded sample's rectangle next; 0 (callers treat anything else as an error).
    virtual int32_t pushSample(NMediaSample* sample, const NIntRect& sourceRect) = 0;
};

class MZVPVideoAlphaLayer : public virtual MObject {
    N_CLASS_NAME(MZVPVideoAlphaLayer)
public:
    // The framebuffer whose pixels give the video its transparency, retained.
    virtual NSmartPtr<RFBFramebuffer> alphaFrameBuffer() = 0;
};

class MZVPSharedLayer : public virtual MObject {
    N_CLASS_NAME(MZVPSharedLayer)
public:
    // Brackets reads of the shared framebuffer, excluding the layer's render-side update.
    virtual void lock() = 0;
    virtual void unlock() = 0;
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

// The frame-buffer layer a connection hands its renderer: the viewer's drawable layer where the viewer has
// registered its maker, else the plain one (tools and tests without a viewer). From any thread.
using ZVPFrameBufferLayerMaker = NSmartPtr<ZVPLayer> (*)(RFBFramebuffer* framebuffer);
void ZVPSetFrameBufferLayerMaker(ZVPFrameBufferLayerMaker maker);
NSmartPtr<ZVPLayer> ZVPMakeFrameBufferLayer(RFBFramebuffer* framebuffer);

// The video layer (a layer with MZVPVideoLayer) a connection hands its renderer for decoded pictures: the viewer's
// where it has registered its maker, else none (the connection keeps its own). From any thread.
using ZVPVideoLayerMaker = NSmartPtr<ZVPLayer> (*)();
void ZVPSetVideoLayerMaker(ZVPVideoLayerMaker maker);
NSmartPtr<ZVPLayer> ZVPMakeVideoLayer();
