// The scene object that holds a renderer's layers and places them on the remote desktop. The layer list
// is a property, so connections add and remove layers from any thread and the render side applies the
// change between frames: it attaches each layer's sprite (later layers above earlier ones) and its
// shadow (in a container below all layers), drives the per-frame updates and publishes the front layer.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "ngl/NGLSceneObject.h"
#include "ngl/imaging/NBitmap.h"
#include "viewer/ZVGLLayer.h"

class ZVGLLayerHolder : public NGLSceneObject {
    N_CLASS_NAME(ZVGLLayerHolder)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    enum Key : uint32_t {
        kDesktopRectKey = 10,
        kLayersKey = 11,
        kUseAlphaKey = 12,
        kShadowBitmapKey = 13,
        kShadowsVisibleKey = 14,
        kFrontWindowIdKey = 15,
        kFrontZOrderKey = 16,
    };

    static NSmartPtr<ZVGLLayerHolder> create(NGLRenderManager* renderManager);
    ZVGLLayerHolder();
    ~ZVGLLayerHolder() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    // The plain object's: the holder copies no scale factors.
    void attachToRenderManager(NGLRenderManager* renderManager) override;

    // Any thread.
    void addLayer(ZVGLLayer* layer);
    void removeLayer(ZVGLLayer* layer);
    void removeAllLayers();
    NSmartPtr<NArray> layers();
    NIntRect desktopRect();
    void setDesktopRect(const NIntRect& rect);
    void setUseAlpha(bool on);
    void setShadowBitmap(NBitmap* bitmap);
    void setShadowsVisible(bool on);
    int32_t frontWindowId();
    int64_t frontZOrder();
    // Whether any layer of the pending list has something to upload (asks until the first says yes).
    bool needsRender();
    // False for an empty list; the second form reads the applied list.
    bool allLayersValid();
    bool allAppliedLayersValid();
    void invalidateAllLayers();

    // Render side.
    // The frame draws one layer, a framebuffer's, opaque and whole over the desktop.
    bool drawsOneOpaqueLayerNow() const;
    // Every applied layer's update, in list order; answers the extended flags word.
    uint32_t updateLayers(uint32_t flags);
    void setFilter(int32_t mode);
    void setLayers(NArray* layers);

    NGLSceneObject* shadowContainer() const { return m_shadowContainer.get(); }

private:
    void updateFrontLayer(NArray* layers);
    // Runs the edit on a mutable copy of the pending list and requests the copy, all under the
    // manager's mutex, so that two threads editing at once both land.
    template <class Edit> void editLayers(Edit edit);

    NSmartPtr<NGLSceneObject> m_shadowContainer;
    NSmartPtr<NArray> m_layers;
    NIntRect m_desktopRect {};
    NSmartPtr<NBitmap> m_shadowBitmap;
    bool m_shadowsVisible = true;
    int32_t m_frontWindowId = -1;
    uint64_t m_frontZOrder = ZVPLayer::kNoStackingKey;
};
