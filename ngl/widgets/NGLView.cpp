#include "ngl/widgets/NGLView.h"

#include <cmath>

#include "CvShared/threads/NThread.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"

void NGLView::create(NSmartPtr<NGLView>& view, NGLRenderManager* renderManager)
{
    view = nMake<NGLView>();
    view->initWithRenderManager(renderManager);
}

NGLView::~NGLView()
{
    m_backgroundColor = nullptr;
}

bool NGLView::setProperty(NObject* value, uint32_t key)
{
    if (key != kBitmapKey)
        return NGLSprite::setProperty(value, key);
    if (value != nullptr)
        uploadBitmap(queryInterfaceAs<NBitmap>(value));
    return true;
}

void NGLView::setNeedsDisplay()
{
    if (m_renderManager == nullptr) {
        m_needsDisplay = true;
        return;
    }
    NRecursiveLock lock(m_renderManager->mutex());
    // The render manager keeps the held-back layout marks; the mark it sets when it lets go paints the view.
    if (m_renderManager->isDeferringThreadRequests() && !NThread::isMainThread())
        m_displayHeldBack = true;
    else
        m_needsDisplay = true;
    m_renderManager->setNeedsLayout(this);
    m_renderManager->setNeedsRender();
}

void NGLView::setBitmap(NBitmap* bitmap)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, bitmap, kBitmapKey);
    else
        setProperty(bitmap, kBitmapKey);
}

NSmartPtr<NBitmap> NGLView::createBitmap()
{
    NRect frame = currentFrame();
    if (!(frame.width > 0) || !(frame.height > 0))
        return nullptr;
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    MObject* hint = stateManager != nullptr ? static_cast<MObject*>(stateManager->context()) : nullptr;
    NSmartPtr<NBitmap> bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, hint);
    if (bitmap == nullptr)
        return nullptr;
    float scale = contentScale();
    bitmap->lock();
    bitmap->setSize(
        int64_t(std::trunc(frame.width * double(scale))), int64_t(std::trunc(frame.height * double(scale))));
    bitmap->unlock();
    return bitmap;
}

void NGLView::uploadBitmap(NBitmap* bitmap)
{
    if (bitmap == nullptr)
        return;
    if (texture() == nullptr && m_renderManager != nullptr && m_renderManager->stateManager() != nullptr)
        replaceTextureNow(NGLTexture::create(m_renderManager->stateManager(), storedFilter()));
    if (NGLTexture* texture = this->texture())
        texture->setBitmap(bitmap);
}

void NGLView::drawContent(const NRect*, NBitmapCanvas* canvas)
{
    if (m_backgroundColor != nullptr && canvas != nullptr)
        canvas->clear(m_backgroundColor);
}

void NGLView::layoutIfNeeded()
{
    // The pass runs under the render manager's mutex, as the marks are set.
    if (m_displayHeldBack && m_renderManager != nullptr && !m_renderManager->isDeferringThreadRequests()) {
        m_displayHeldBack = false;
        m_needsDisplay = true;
    }
    NGLSprite::layoutIfNeeded();
    if (!m_needsDisplay)
        return;
    NSmartPtr<NBitmap> bitmap = createBitmap();
    if (bitmap == nullptr)
        return;
    NIntSize size = bitmap->size();
    bitmap->lock();
    NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(bitmap);
    NRect pixels { 0, 0, double(size.width), double(size.height) };
    drawContent(&pixels, canvas);
    setBitmap(bitmap);
    m_needsDisplay = false;
    canvas = nullptr;
    bitmap->unlock();
}

void NGLView::applyFrame(const NRect* frame)
{
    NRect before = this->frame();
    NGLSprite::applyFrame(frame);
    NRect after = this->frame();
    // A NaN never compares equal, so it counts as a change.
    if (!(after.width == before.width) || !(after.height == before.height))
        setNeedsDisplay();
}
