// The scene's background image: a bitmap repeated from the top left corner over the whole view.
#pragma once

#include "ngl/NGLSprite.h"

class ZVGLBackgroundPattern : public NGLLayer {
    N_CLASS_NAME(ZVGLBackgroundPattern)
public:
    N_QUERY_INTERFACE(NGLLayer)

    enum Key : uint32_t { kPatternKey = 22 };

    static NSmartPtr<ZVGLBackgroundPattern> create(NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;

    // Any thread; none leaves the layer empty.
    void setPattern(NBitmap* pattern);
    NBitmap* storedPattern() const { return m_pattern.get(); }

private:
    NSmartPtr<NBitmap> m_pattern;
};
