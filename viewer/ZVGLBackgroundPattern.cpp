/*
 * Fills a layer with a repeated bitmap: setPattern hands it over through the render manager if
 * there is one, setProperty stores it and asks for a redraw, and drawContent tiles it over the
 * canvas.
 */
#include "viewer/ZVGLBackgroundPattern.h"

#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"

NSmartPtr<ZVGLBackgroundPattern> ZVGLBackgroundPattern::create(NGLRenderManager* renderManager)
{
    auto pattern = nMake<ZVGLBackgroundPattern>();
    pattern->initWithRenderManager(renderManager);
    return pattern;
}

bool ZVGLBackgroundPattern::setProperty(NObject* value, uint32_t key)
{
    if (key != kPatternKey)
        return NGLLayer::setProperty(value, key);
    m_pattern = value != nullptr ? queryInterfaceAs<NBitmap>(value) : nullptr;
    setNeedsRedrawNow();
    return true;
}

void ZVGLBackgroundPattern::setPattern(NBitmap* pattern)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, pattern, kPatternKey);
    else
        setProperty(pattern, kPatternKey);
}

void ZVGLBackgroundPattern::drawContent(const NRect*, NBitmapCanvas* canvas)
{
    if (canvas == nullptr || m_pattern == nullptr)
        return;
    m_pattern->lock();
    NIntSize tile = m_pattern->size();
    NIntSize area = canvas->bitmap()->size();
    // A tile without width or height would never advance the loops.
    if (tile.width > 0 && tile.height > 0) {
        // The last tiles may run past the edge: a 40 wide tile on a 100 wide canvas starts at 0,
        // 40 and 80.
        for (int64_t y = 0; y < area.height; y += tile.height)
            for (int64_t x = 0; x < area.width; x += tile.width)
                canvas->drawBitmap(m_pattern, x, y);
    }
    m_pattern->unlock();
}
