// A text label on a filled rounded rectangle. Besides being shown in a scene, it paints off screen: the
// in-scene alert renders its button captions into the label's bitmap and takes that bitmap as the face.
#pragma once

#include "ngl/widgets/NGLTextLabel.h"

class ZVGLRoundedRectLabel : public NGLTextLabel {
    N_CLASS_NAME(ZVGLRoundedRectLabel)
public:
    N_QUERY_INTERFACE(NGLTextLabel)

    static void create(NSmartPtr<ZVGLRoundedRectLabel>& label, NGLRenderManager* renderManager);

    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;

    // Render side, before the label is shown: the frame, with the bitmap kept at its pixel size and no texture.
    void applyFrameOffscreen(const NRect& frame);
    // Paints into the bitmap now when something changed since the last painting.
    void drawNow();

    float m_cornerRadius = 10.0f;
};
