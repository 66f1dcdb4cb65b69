// A soft shadow around a rectangle: the shadow bitmap stretched as a ring of eight patches (corners and
// edges, no centre) whose width stays the same in points whatever the rectangle's size.
#pragma once

#include <array>

#include "ngl/NGLSprite.h"

inline constexpr uint32_t kZVGLShadowVertexFormat = 6;

class ZVGLShadowSprite : public NGLSprite {
    N_CLASS_NAME(ZVGLShadowSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static NSmartPtr<ZVGLShadowSprite> create(NGLRenderManager* renderManager);
    // The ring's mesh (16 vertices of 8 floats, 48 indices) under vertex format 6, once per manager.
    static void registerMeshFormat(NGLRenderManager* renderManager);

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void applyBitmap(NBitmap* bitmap) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;

    // (extent x, extent y, texture step x, texture step y): the effect's u_color.
    const std::array<float, 4>& shadowParams() const { return m_shadowParams; }

private:
    std::array<float, 4> m_shadowParams {};
};
