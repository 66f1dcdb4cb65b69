// A rounded, coloured panel over the remote screen: fully visible while the pointer is on it, fading out a
// few seconds after the pointer leaves.
#pragma once

#include "ngl/NGLSprite.h"
#include "ngl/imaging/NColor.h"

class ZVGLPanel : public NGLLayer {
    N_CLASS_NAME(ZVGLPanel)
public:
    N_QUERY_INTERFACE(NGLLayer)

    static constexpr uint32_t kHideKey = 22;
    static constexpr double kHideDelay = 3.0;
    static constexpr double kFadeDuration = 0.5;

    // Without a colour the panel draws nothing but still takes part in hover and hit tests.
    static NSmartPtr<ZVGLPanel> create(NGLRenderManager* renderManager, NColor* fillColor);
    ~ZVGLPanel() override;

    bool setProperty(NObject* value, uint32_t key) override;
    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;

    // After placing, on pointer moves, tablet events, when the pointer comes onto the panel's controls and when
    // hovering ends: visible now with its controls, hidden after the delay unless the pointer is on the panel.
    void updateVisibility();
    // Whether the object is the panel or one of its controls.
    bool holds(NGLSceneObject* object);

    float cornerRadius() const { return m_cornerRadius; }
    // Before the panel enters the scene.
    void setCornerRadius(float radius) { m_cornerRadius = radius; }

private:
    NSmartPtr<NColor> m_fillColor;
    float m_cornerRadius = 10;
};
