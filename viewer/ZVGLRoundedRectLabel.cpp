#include "viewer/ZVGLRoundedRectLabel.h"

#include "ngl/imaging/NBitmapCanvas.h"

void ZVGLRoundedRectLabel::create(NSmartPtr<ZVGLRoundedRectLabel>& label, NGLRenderManager* renderManager)
{
    label = nMake<ZVGLRoundedRectLabel>();
    label->initWithRenderManager(renderManager);
}

void ZVGLRoundedRectLabel::drawContent(const NRect* pixelRect, NBitmapCanvas* canvas)
{
    if (canvas == nullptr || pixelRect == nullptr)
        return;
    float scale = m_contentScale;
    NRect rect = textRect();
    bool zero = rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0;
    NRect textPixels = zero ? NRect { 0, 0, m_bounds.width * scale, m_bounds.height * scale }
                            : NRect { rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale };
    // Without a colour the rectangle is left out: the bitmap keeps what it held.
    if (backgroundColor() != nullptr) {
        canvas->setFillColor(backgroundColor());
        canvas->fillRoundedRect(*pixelRect, m_cornerRadius * scale);
    }
    if (text() == nullptr || scaledFont() == nullptr)
        return;
    NSmartPtr<NColor> color = textColor() != nullptr ? NSmartPtr<NColor>(textColor()) : NColor::blackColor();
    canvas->setTextColor(color);
    canvas->drawTextInRect(
        text(), scaledFont(), drawnAlignment(alignment()), drawnLineBreakMode(lineBreakMode()), textPixels);
}

void ZVGLRoundedRectLabel::applyFrameOffscreen(const NRect& frame)
{
    NGLSprite::applyFrame(&frame);
    NSmartPtr<NBitmap> bitmap(storedBitmap());
    if (bitmap == nullptr) {
        bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
        if (bitmap == nullptr)
            return;
        setStoredBitmap(bitmap);
    }
    double width = frame.width * m_contentScale, height = frame.height * m_contentScale;
    NIntSize size = bitmap->size();
    if (double(size.width) == width && double(size.height) == height)
        return;
    if (frame.width > 0 && frame.height > 0)
        bitmap->setSize(int64_t(width), int64_t(height));
    else
        setStoredBitmap(nullptr);
    setNeedsRedrawNow();
}

void ZVGLRoundedRectLabel::drawNow()
{
    NSmartPtr<NBitmap> bitmap(storedBitmap());
    if (bitmap == nullptr || !needsRedraw() || m_bounds.width <= 0 || m_bounds.height <= 0)
        return;
    bitmap->lock();
    if (NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(bitmap)) {
        NRect pixels { 0, 0, m_bounds.width * m_contentScale, m_bounds.height * m_contentScale };
        drawContent(&pixels, canvas);
    }
    clearNeedsRedrawNow();
    bitmap->unlock();
}
