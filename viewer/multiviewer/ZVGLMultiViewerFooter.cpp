/*
 * Both classes change their state through the render manager: a setter requests a property change,
 * and setProperty() applies it when it arrives. The footer just records that its visibility
 * changed and leaves the rest to the tile's layout. The slide show keeps itself going, as each
 * tick turns a page and schedules the next.
 */
#include "viewer/multiviewer/ZVGLMultiViewerFooter.h"

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/widgets/NGLWidgetSupport.h"
#include "viewer/multiviewer/ZVGLMultiViewerPager.h"

using nglwidgets::as;

void ZVGLMultiViewerFooter::create(NSmartPtr<ZVGLMultiViewerFooter>& footer, NGLRenderManager* renderManager)
{
    footer = nMake<ZVGLMultiViewerFooter>();
    footer->initWithRenderManager(renderManager);
}

bool ZVGLMultiViewerFooter::setProperty(NObject* value, uint32_t key)
{
    if (key != kShownKey)
        return NGLSceneObject::setProperty(value, key);
    // A null value or one that is no number hides the band.
    auto* number = as<NNumber>(value);
    applyShown(number != nullptr && number->boolValue());
    return true;
}

void ZVGLMultiViewerFooter::setShown(bool shown)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(shown), kShownKey);
}

void ZVGLMultiViewerFooter::applyShown(bool shown)
{
    // A repeated value must not set m_changed again, or the tile would run the height change once
    // more.
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_changed = true;
    // Hiding is at once; showing waits for the tile's next layout.
    if (!shown)
        applyVisible(false);
}

NSmartPtr<ZVGLMultiViewerSlideShow> ZVGLMultiViewerSlideShow::create(NGLRenderManager* renderManager)
{
    auto show = nMake<ZVGLMultiViewerSlideShow>();
    show->initWithRenderManager(renderManager);
    return show;
}

ZVGLMultiViewerSlideShow::~ZVGLMultiViewerSlideShow() = default;

bool ZVGLMultiViewerSlideShow::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kTickKey: {
        // Returning without a new tick ends the chain; it takes start() to set it going again.
        if (m_period <= 0 || m_pager == nullptr)
            return true;
        int64_t next = m_pager->currentPage() + 1;
        int64_t pages = m_pager->pageCount();
        // With three pages, page 1 scrolls to page 2, and from page 2 the next would be 3, so the
        // show fades to page 0 instead of scrolling back.
        if (next >= pages)
            m_pager->crossFadeToPage(0, kPageDuration, 0);
        else
            m_pager->scrollToPage(next, kPageDuration, 0);
        scheduleTick(m_period);
        return true;
    }
    case kPeriodKey: {
        auto* number = as<NNumber>(value);
        m_period = number != nullptr ? number->floatValue() : 0.0f;
        return true;
    }
    default:
        return NGLObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> ZVGLMultiViewerSlideShow::getProperty(uint32_t key)
{
    if (key == kPeriodKey)
        return NNumber::numberWithFloat(m_period);
    return NGLObject::getProperty(key);
}

void ZVGLMultiViewerSlideShow::setPager(ZVGLMultiViewerPager* pager)
{
    m_pager = pager;
}

void ZVGLMultiViewerSlideShow::setPeriod(float seconds)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(seconds), kPeriodKey);
}

void ZVGLMultiViewerSlideShow::start()
{
    if (m_renderManager == nullptr)
        return;
    // Drops a tick still waiting, so calling start() twice does not leave two chains running.
    stopAnimationKeepValue(kTickKey);
    // m_period follows setPeriod() only once its request is applied, so the manager is asked for
    // the value.
    NSmartPtr<NNumber> period = m_renderManager->currentNumberValue(this, kPeriodKey);
    scheduleTick(period != nullptr ? period->floatValue() : 0.0f);
}

void ZVGLMultiViewerSlideShow::stop()
{
    stopAnimationKeepValue(kTickKey);
}

// An animation without values and of zero duration, delayed by the period, serves as a timer. The
// render manager must be set, which start() checks.
void ZVGLMultiViewerSlideShow::scheduleTick(float period)
{
    m_renderManager->requestAnimatedPropertyChange(this, nullptr, nullptr, kTickKey, false, false, 0, period);
}
