// The drawing side of the graphics pipeline: off-screen surfaces and cache entries in the plug-in's tables, the
// codecs that decode into them, and the output of changed surface areas onto the session's drawing surface (the
// software GDI's primary). Commands inside a frame reach the screen at its end, others at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "media/NMediaSample.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/codec/CodecSet.h"
#include "rdp/codec/Region16.h"

class rdpGdi;
class RdpUpdateObject;
class RDPWindow;
class RDPWindowList;
class RDPWindowMapping;
struct ClearContext;

struct RDPGFXSurface {
    uint16_t surfaceId = 0;
    std::unique_ptr<RDPCodecSet> codecs;
    uint32_t width = 0, height = 0;
    uint32_t scanline = 0; // (width + width mod 4) x 4
    uint32_t format = 0;
    uint8_t* data = nullptr; // scanline x height, owned
    uint8_t* alpha = nullptr; // (width + width mod 4) x height, owned; only for pixel format 0x21
    bool outputMapped = false;
    bool videoDecoded = false; // an AVC444 picture went through
    uint32_t outputOriginX = 0, outputOriginY = 0;
    Region16 invalid;
};

struct RDPGFXCacheEntry {
    uint32_t width = 0, height = 0;
    uint32_t scanline = 0;
    uint32_t format = 0;
    uint8_t* data = nullptr;
    uint8_t* alpha = nullptr;
};

// A surface's H.264 decoder for the AVC444 video path, as its codec set holds it.
class RDPGFXVideoDecoder : public RDPVideoDecoderInterface {
public:
    // 0 when a decoder is held afterwards.
    virtual uint32_t prepare(bool wantHardware) = 0;
    virtual uint32_t decode(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary)
        = 0;
    // Every picture decoded so far, taken away.
    virtual std::vector<NSmartPtr<NMediaSample>> pullPictures() = 0;
    // Hands the pictures to the session's video output with the layout (0, 0, width, height): 0, or 1359 at the
    // first picture it refused.
    virtual uint32_t presentPictures(
        const std::vector<NSmartPtr<NMediaSample>>& pictures, uint32_t width, uint32_t height)
        = 0;
};

// The window objects behind remote-application windows, as the session has them.
class RDPGFXWindowOutput {
public:
    virtual ~RDPGFXWindowOutput() = default;
    virtual bool hasWindowObject(RDPWindow* window) = 0;
    virtual void setHasAlpha(RDPWindow* window, bool hasAlpha) = 0;
    // Whether the window object keeps a framebuffer of its own (then video is decoded in software).
    virtual bool keepsOwnFramebuffer(RDPWindow*) { return false; }
    // Decoded video for the window object; false when it took none.
    virtual bool presentVideo(RDPWindow*, const std::vector<NSmartPtr<NMediaSample>>&) { return false; }
    // The rectangle of a surface painted into a window: pixels (bytes R, G, B, A), bytes per row, and the
    // rectangle's left, top, right, bottom.
    using Paint = std::function<bool(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;
    // Under the window object's lock and then its layer's: the window's own framebuffer made width x height,
    // paint called for the rectangle (for the whole surface when the framebuffer had to be made anew, so that
    // no pixel of it is left unset), then the framebuffer marked valid and dirty there. False, with nothing
    // called, when the window has no framebuffer of its own and shows its rectangle of the desktop instead.
    virtual bool drawOwnFramebuffer(RDPWindow* window, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
        uint32_t right, uint32_t bottom, const Paint& paint)
        = 0;
};

inline constexpr uint8_t GFX_PIXEL_FORMAT_XRGB_8888 = 0x20;
inline constexpr uint8_t GFX_PIXEL_FORMAT_ARGB_8888 = 0x21;

class RDPGFXClientContext : public NObject, public MRDPGFXClientContext {
    N_CLASS_NAME(RDPGFXClientContext)
public:
    N_QUERY_INTERFACE(NObject, MRDPGFXClientContext)

    // The plug-in is not retained (it holds this context); update may be null (no paint handlers then).
    RDPGFXClientContext(RDPGFXPlugin* plugin, rdpGdi* gdi, RdpUpdateObject* update, bool inverted);

    uint32_t ResetGraphics(uint32_t width, uint32_t height, const RDPGFX_MONITOR* monitors, uint32_t count) override;
    uint32_t StartFrame(uint32_t frameId, uint32_t timestamp) override;
    uint32_t EndFrame(uint32_t frameId) override;
    uint32_t SurfaceCommand(const RDPGFX_SURFACE_COMMAND& command) override;
    uint32_t CreateSurface(uint16_t surfaceId, uint16_t width, uint16_t height, uint8_t pixelFormat) override;
    uint32_t DeleteSurface(uint16_t surfaceId) override;
    uint32_t SolidFill(uint16_t surfaceId, RDPGFX_COLOR32 colour, const RDPGFX_RECT16* rects, uint16_t count) override;
    uint32_t SurfaceToSurface(uint16_t srcId, uint16_t dstId, const RDPGFX_RECT16& rect,
        const RDPGFX_POINT16* points, uint16_t count) override;
    uint32_t SurfaceToCache(
        uint16_t surfaceId, uint64_t cacheKey, uint16_t cacheSlot, const RDPGFX_RECT16& rect) override;
    uint32_t CacheToSurface(
        uint16_t cacheSlot, uint16_t surfaceId, const RDPGFX_POINT16* points, uint16_t count) override;
    uint32_t EvictCacheEntry(uint16_t cacheSlot) override;
    uint32_t MapSurfaceToOutput(uint16_t surfaceId, uint32_t x, uint32_t y) override;
    uint32_t MapSurfaceToWindow(uint16_t surfaceId, uint64_t windowId, uint32_t width, uint32_t height) override;

    bool inFrame() const { return m_inFrame; }
    bool graphicsReset() const { return m_graphicsReset; }
    // Called with the new size when a reset changes the desktop size, before the reset goes on.
    std::function<void(uint32_t, uint32_t)> onDesktopResize;
    // Makes a surface's video decoder on its first AVC444 command; without it those commands show nothing.
    std::function<std::shared_ptr<RDPGFXVideoDecoder>()> makeVideoDecoder;
    bool UsesVideoLayer() override { return m_usesVideoLayer; }
    // The session's remote-application windows: mappings are recorded in the list, and surfaces mapped to a
    // window with a window object are drawn through the output. Without a list, a mapped surface draws nothing.
    void setWindows(RDPWindowList* list, std::shared_ptr<RDPGFXWindowOutput> output);

private:
    ~RDPGFXClientContext() override;
    uint32_t updateSurfaces();
    uint32_t outputSurface(RDPGFXSurface* surface);
    uint32_t outputToWindow(RDPGFXSurface* surface, RDPWindow* window, const Rect16& extents);
    void onMappedWindowCreated(RDPWindowMapping* mapping);
    // The window of the surface's mapping and whether it has a window object; false without a mapping.
    bool mappedWindow(uint16_t surfaceId, NSmartPtr<RDPWindow>& window, bool& hasObject) const;
    // What every drawing command does last.
    void finishCommand(bool invalidated);
    void beginPaint();
    void endPaint();
    void invalidateScreen(int32_t x, int32_t y, int32_t w, int32_t h);
    uint32_t uncompressed(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t remoteFX(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t clearCodec(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t planar(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t alphaCodec(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t progressive(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t avc420(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    uint32_t avc444(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& command);
    // Copies the tiles' pixels inside the update region (moved by the offset) into the surface.
    void copyTiles(RDPGFXSurface* surface, const Region16& update, uint32_t count,
        const std::function<void(uint32_t, int32_t&, int32_t&, const uint8_t*&)>& tile, int32_t dx, int32_t dy);

    RDPGFXPlugin* m_plugin;
    rdpGdi* m_gdi;
    RdpUpdateObject* m_update;
    bool m_inverted;
    ClearContext* m_clear = nullptr;
    bool m_inFrame = false;
    bool m_graphicsReset = false;
    bool m_usesVideoLayer = false;
    std::map<uint16_t, uint64_t> m_windowMappings; // surface id to window id, without a window list
    NSmartPtr<RDPWindowList> m_windowList;
    std::shared_ptr<RDPGFXWindowOutput> m_windowOutput;
};
