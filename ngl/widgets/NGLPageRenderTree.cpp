/*
 * Adds pages to the scroll tree: the content is cut into pages as wide as the frame, with a
 * navigation strip and a cross fade on top. User actions go through changePage or crossFadeToPage,
 * which request a new offset and page index or start a fade. On the render side, size, image and
 * margin changes set m_layoutDirty, and the next updateWorldTransform lays the strip out from the
 * applied values. The strip shows one button per page if they fit, else first, previous, label,
 * next and last. The content offset is the centre of the view, so page n sits at n * width + width
 * / 2.
 */
#include "ngl/widgets/NGLPageRenderTree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NFont.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

namespace {

constexpr uint32_t kSolidFillEffect = 4;
constexpr uint32_t kUnitSquareFormat = 2;
constexpr float kNavigationDuration = 0.25f;

// Left and top edges are inside, right and bottom are not, so an empty rectangle contains no
// point.
bool contains(const NRect& r, const NPoint& p)
{
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Expects the page counted from 1; callers add the 1. Two ints and the separator take 25
// characters at most, well within the buffer.
NSmartPtr<NString> pageText(int64_t page, int64_t count)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d / %d", int(page), int(count));
    return NString::stringWithUTF8String(text);
}

} // namespace

// ---- Navigation holder

void NGLPageNavHolder::create(NSmartPtr<NGLPageNavHolder>& holder, NGLRenderManager* renderManager)
{
    holder = nMake<NGLPageNavHolder>();
    holder->attachToRenderManager(renderManager);
}

bool NGLPageNavHolder::setProperty(NObject* value, uint32_t key)
{
    if (key != kHitRectKey)
        return NGLSceneObject::setProperty(value, key);
    NGLRectValue* rect = as<NGLRectValue>(value);
    // A missing or foreign value empties the rectangle, and the holder then takes no input.
    m_hitRect = rect != nullptr ? rect->value() : NRect {};
    return true;
}

NSmartPtr<NObject> NGLPageNavHolder::getProperty(uint32_t key)
{
    if (key != kHitRectKey)
        return NGLSceneObject::getProperty(key);
    return NGLRectValue::create(m_hitRect);
}

NGLMatrix4 NGLPageNavHolder::updateWorldTransform(const NGLPrepareInfo*)
{
    // Nothing of the parent's transform or of the prepare info enters the result.
    return NGLMatrix4::identity();
}

NRect NGLPageNavHolder::currentHitRect()
{
    if (m_renderManager == nullptr)
        return m_hitRect;
    NSmartPtr<NGLRectValue> rect = m_renderManager->currentRectValue(this, kHitRectKey);
    return rect != nullptr ? rect->value() : NRect {};
}

void NGLPageNavHolder::setHitRect(const NRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLRectValue::create(rect), kHitRectKey);
    else
        m_hitRect = rect;
}

// Behind all four hit tests: the event's location is compared with the strip's rectangle as it is,
// without conversion, so both must be in the same space.
bool NGLPageNavHolder::inside(const NPoint& point)
{
    return contains(currentHitRect(), point);
}

bool NGLPageNavHolder::hitTestTouch(NGLTouch* touch)
{
    return touch != nullptr && inside(touch->location);
}

bool NGLPageNavHolder::hitTestMouse(NGLMouseEvent* event)
{
    return event != nullptr && inside(event->location);
}

bool NGLPageNavHolder::hitTestTablet(NGLTabletEvent* event)
{
    return event != nullptr && inside(event->location());
}

bool NGLPageNavHolder::hitTestHiLevel(NGLHiLevelEvent* event)
{
    return event != nullptr && inside(event->location);
}

void NGLPageControlHolder::create(NSmartPtr<NGLPageControlHolder>& holder, NGLRenderManager* renderManager)
{
    holder = nMake<NGLPageControlHolder>();
    holder->attachToRenderManager(renderManager);
}

// ---- Cross fade

void NGLPageCrossFade::create(NSmartPtr<NGLPageCrossFade>& fade, NGLRenderManager* renderManager)
{
    fade = nMake<NGLPageCrossFade>();
    fade->initWithRenderManager(renderManager);
}

void NGLPageCrossFade::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setVertexFormat(kUnitSquareFormat);
    setEffectType(kSolidFillEffect);
}

bool NGLPageCrossFade::setProperty(NObject* value, uint32_t key)
{
    NNumber* number = as<NNumber>(value);
    switch (key) {
    case kFadeDurationKey:
        // A negative duration means that no fade is waiting for its page switch; startCrossFade
        // and applyAlpha both decide by its sign.
        m_fadeDuration = number != nullptr ? number->floatValue() : -1.0f;
        return true;
    case kTargetPageKey:
        m_targetPage = number != nullptr ? number->int64Value() : -1;
        return true;
    case kFadeColorKey:
        m_fadeColor = as<NColor>(value);
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLPageCrossFade::getProperty(uint32_t key)
{
    switch (key) {
    case kFadeDurationKey:
        return NNumber::numberWithFloat(m_fadeDuration);
    case kTargetPageKey:
        return NNumber::numberWithInt64(m_targetPage);
    case kFadeColorKey:
        return NSmartPtr<NObject>(m_fadeColor.get());
    default:
        return NGLSprite::getProperty(key);
    }
}

float NGLPageCrossFade::currentFadeDuration()
{
    if (m_renderManager == nullptr)
        return m_fadeDuration;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, kFadeDurationKey);
    return number != nullptr ? number->floatValue() : -1.0f;
}

void NGLPageCrossFade::startCrossFade(int64_t page, float duration, float delay)
{
    if (m_renderManager == nullptr)
        return;
    // The target is replaced even while a fade is on its way up. Fading to page 3 and then asking
    // for 5 lets the running fade switch to 5; the second duration and delay are ignored.
    m_renderManager->requestPropertyChange(this, NNumber::numberWithInt64(page), kTargetPageKey);
    if (currentFadeDuration() >= 0)
        return;
    // The previous fade may still be running back to 0 at this point, since its duration is reset
    // as soon as it has switched.
    stopAnimationKeepValue(kAlphaKey);
    // The duration has to be in place when alpha reaches 1, or applyAlpha would not take that
    // moment for a switch.
    m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(duration), kFadeDurationKey);
    NGLAnimationCurve curve;
    curve.type = NGLAnimationCurve::Power;
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(0), NNumber::numberWithFloat(1),
        kAlphaKey, false, false, curve, duration, delay);
}

void NGLPageCrossFade::applyAlpha(float alpha)
{
    NGLSprite::applyAlpha(alpha);
    // The turning point: the cover is opaque, so the page can change unseen. The comparison is
    // exact, so alpha has to be applied as exactly 1 for the switch to happen.
    if (alpha == 1.0f && m_fadeDuration >= 0) {
        // A page switch handler may release the fade, which is still used after the call.
        NSmartPtr<NGLPageCrossFade> keep(this);
        m_pageSwitchHandlers.invokeAll(m_targetPage);
        if (m_renderManager != nullptr)
            m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(1),
                NNumber::numberWithFloat(0), kAlphaKey, false, false, m_fadeDuration, 0);
        // Reset after its last use as the time of the way back, so a duration of 0.25 makes 0.5
        // seconds in all. The way back starts at alpha 1 as well, and the negative value keeps
        // that from switching a second time.
        m_fadeDuration = -1;
    } else if (alpha == 0.0f && m_fadeDuration < 0) {
        // Only once the fade-out runs: the fade-in starts from 0 too.
        applyVisible(false);
    }
}

void NGLPageCrossFade::render(const NGLRenderInfo* info)
{
    NGLEffect* effect = this->effect();
    NGLModel* model = this->model();
    if (effect == nullptr || model == nullptr || model->vertexBuffer() == nullptr || effect->program() == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* vertices = model->vertexBuffer();
    program->use(0);
    // Maps the unit square from 0..1 to -1..1 on both axes, so the fade covers the whole view
    // whatever the sprite's own frame is.
    effect->setMVPMatrix(NGLMatrix4::multiply(info->adjustment, NGLMatrix4::scaleTranslation(2, 2, 1, -1, -1, 0)));
    float r = 1, g = 1, b = 1;
    if (m_fadeColor != nullptr) {
        r = float(m_fadeColor->red()) / 255.0f;
        g = float(m_fadeColor->green()) / 255.0f;
        b = float(m_fadeColor->blue()) / 255.0f;
    }
    // The colour is multiplied by alpha in advance: pure red at alpha 0.5 becomes 0.5, 0, 0, 0.5.
    // Without a fade colour the cover is white.
    const float color[4] = { r * m_alpha, g * m_alpha, b * m_alpha, m_alpha };
    effect->setColor(color);
    effect->setAlpha(m_alpha);
    vertices->bind();
    vertices->setAttributes(program, 0);
    program->beginDraw();
    vertices->draw(kTriangles);
    program->endDraw();
    program->unuse();
}

// ---- Page render tree: construction and properties

NGLPageRenderTree::NGLPageRenderTree()
{
    m_bouncesZoom = false;
    m_alwaysScrollsVertically = false;
}

NGLPageRenderTree::~NGLPageRenderTree()
{
    // A running fade or a kept button may outlive the tree: none of them calls back into it.
    if (m_crossFade != nullptr)
        m_crossFade->m_pageSwitchHandlers.removeTarget(this);
    for (NGLButton* button : { m_firstButton.get(), m_previousButton.get(), m_nextButton.get(), m_lastButton.get() }) {
        if (button != nullptr)
            button->m_clickHandlers.removeTarget(this);
    }
    // The page buttons are held only as children of their holder, so they are reached through it.
    // The null checks allow for a tree that was never initialised.
    NMutableArray* pageButtons = m_pageButtonHolder != nullptr ? m_pageButtonHolder->children() : nullptr;
    for (uint64_t i = 0; pageButtons != nullptr && i < pageButtons->count(); ++i) {
        if (auto* button = queryInterfaceAs<NGLButton>(pageButtons->rawObjectAtIndex(i)))
            button->m_clickHandlers.removeTarget(this);
    }
}

void NGLPageRenderTree::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLScrollRenderTree::initWithRenderManager(renderManager);
    NGLPageCrossFade::create(m_crossFade, renderManager);
    // Hidden until crossFadeToPage shows it; applyAlpha hides it again once the way back ends at
    // 0.
    m_crossFade->applyVisible(false);
    m_crossFade->m_pageSwitchHandlers.add(this, &NGLPageRenderTree::switchToPage);
    addChildNow(m_crossFade);
    NGLPageNavHolder::create(m_navHolder, renderManager);
    m_navHolder->m_cullToView = false;
    addChildNow(m_navHolder);
    m_navBar = nMake<NGLBar>();
    m_navBar->initWithRenderManager(renderManager);
    m_navBar->setProperty(NGLVectorValue::create({ 0.5f, 0.5f, 0.5f, 0.5f }), NGLBar::kTextureSplitKey);
    m_navBar->m_cullToView = false;
    // The bar goes in ahead of the two button holders, so it precedes them in child order.
    m_navHolder->addChildNow(m_navBar);
    // Both holders start hidden; the strip layout later shows one and hides the other.
    for (NSmartPtr<NGLPageControlHolder>* holder : { &m_pageButtonHolder, &m_navButtonHolder }) {
        NGLPageControlHolder::create(*holder, renderManager);
        (*holder)->applyVisible(false);
        (*holder)->m_cullToView = false;
        m_navHolder->addChildNow(*holder);
    }
    NGLButton::create(m_firstButton, renderManager);
    m_firstButton->m_clickHandlers.add(this, &NGLPageRenderTree::goToFirstPage);
    NGLButton::create(m_previousButton, renderManager);
    m_previousButton->m_clickHandlers.add(this, &NGLPageRenderTree::goToPreviousPage);
    NGLTextLabel::create(m_pageLabel, renderManager);
    m_pageLabel->applyFont(NFont::defaultFont(12));
    NGLButton::create(m_nextButton, renderManager);
    m_nextButton->m_clickHandlers.add(this, &NGLPageRenderTree::goToNextPage);
    NGLButton::create(m_lastButton, renderManager);
    m_lastButton->m_clickHandlers.add(this, &NGLPageRenderTree::goToLastPage);
    for (NGLSprite* item : { static_cast<NGLSprite*>(m_firstButton.get()),
             static_cast<NGLSprite*>(m_previousButton.get()), static_cast<NGLSprite*>(m_pageLabel.get()),
             static_cast<NGLSprite*>(m_nextButton.get()), static_cast<NGLSprite*>(m_lastButton.get()) }) {
        item->m_cullToView = false;
        m_navButtonHolder->addChildNow(item);
    }
}

uint32_t NGLPageRenderTree::imageKey(uint32_t state, bool selected)
{
    // The keys come in pairs per state, the selected image first: state 1 unselected is the first
    // key + 2 + 1. States above 3 are treated as 3. setProperty subtracts the first key again to
    // get the slot in m_pageImages, so the order of the keys must stay as it is.
    return kSelectedPageNormalImageKey + 2 * std::min(state, 3u) + (selected ? 0 : 1);
}

bool NGLPageRenderTree::setProperty(NObject* value, uint32_t key)
{
    if (key >= kSelectedPageNormalImageKey && key <= kPageHoveredImageKey) {
        m_pageImages[key - kSelectedPageNormalImageKey] = as<NBitmap>(value);
        m_layoutDirty = true;
        return true;
    }
    switch (key) {
    case kButtonsMarginsKey: {
        NGLPageButtonsMarginValue* margins = as<NGLPageButtonsMarginValue>(value);
        m_buttonsMargins = margins != nullptr ? margins->value() : NGLPageButtonsMargins {};
        m_layoutDirty = true;
        return true;
    }
    case kPageIndexKey: {
        NNumber* number = as<NNumber>(value);
        // A missing number means page 0, not kNoPage: the page is then no longer derived from the
        // offset.
        m_pageIndex = number != nullptr ? number->int64Value() : 0;
        return true;
    }
    // Setting this key stores nothing; it runs the layout for the given rectangle, and getProperty
    // has no case for it.
    case kLayoutKey:
        if (NGLRectValue* rect = as<NGLRectValue>(value))
            layoutStrip(rect->value());
        return true;
    default:
        return NGLScrollRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLPageRenderTree::getProperty(uint32_t key)
{
    if (key >= kSelectedPageNormalImageKey && key <= kPageHoveredImageKey)
        return NSmartPtr<NObject>(m_pageImages[key - kSelectedPageNormalImageKey].get());
    switch (key) {
    case kButtonsMarginsKey:
        return NGLPageButtonsMarginValue::create(m_buttonsMargins);
    case kPageIndexKey:
        return NNumber::numberWithInt64(m_pageIndex);
    default:
        return NGLScrollRenderTree::getProperty(key);
    }
}

void NGLPageRenderTree::setPageButtonImage(NBitmap* bitmap, uint32_t state, bool selected)
{
    request(bitmap, imageKey(state, selected));
}

NSmartPtr<NBitmap> NGLPageRenderTree::pageButtonImage(uint32_t state, bool selected)
{
    return NSmartPtr<NBitmap>(as<NBitmap>(current(imageKey(state, selected))));
}

void NGLPageRenderTree::setButtonsMargins(const NGLPageButtonsMargins& margins)
{
    request(NGLPageButtonsMarginValue::create(margins), kButtonsMarginsKey);
}

NGLPageButtonsMargins NGLPageRenderTree::buttonsMargins()
{
    NSmartPtr<NObject> held = current(kButtonsMarginsKey);
    NGLPageButtonsMarginValue* margins = as<NGLPageButtonsMarginValue>(held.get());
    return margins != nullptr ? margins->value() : NGLPageButtonsMargins {};
}

void NGLPageRenderTree::setNavBarImage(NBitmap* bitmap)
{
    m_navBar->setBitmap(bitmap);
    // The strip is laid out again on a margin change; the same margins, applied after the bitmap, mark it.
    request(NGLPageButtonsMarginValue::create(buttonsMargins()), kButtonsMarginsKey);
}

NSmartPtr<NBitmap> NGLPageRenderTree::navBarImage()
{
    return m_navBar->bitmap();
}

void NGLPageRenderTree::setCrossFadeColor(NColor* color)
{
    // The colour is a property of the fade, not of the tree, so the request names m_crossFade as
    // its object.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(m_crossFade, color, NGLPageCrossFade::kFadeColorKey);
}

void NGLPageRenderTree::setPageLabelTextColor(NColor* color)
{
    m_pageLabel->setTextColor(color);
}

NRect NGLPageRenderTree::navRect()
{
    return m_navHolder->currentHitRect();
}

void NGLPageRenderTree::applyFrame(const NRect* rect)
{
    NRect before = frame();
    NGLScrollRenderTree::applyFrame(rect);
    NRect after = frame();
    // Only a new size can change the number of pages or the centring of the strip; a mere move
    // keeps the layout.
    if (after.width != before.width || after.height != before.height)
        m_layoutDirty = true;
}

void NGLPageRenderTree::applyContentRect(const NRect& rect)
{
    NRect before = m_contentRect;
    NGLScrollRenderTree::applyContentRect(rect);
    if (rect.width != before.width || rect.height != before.height)
        m_layoutDirty = true;
}

// ---- Pages

int64_t NGLPageRenderTree::pageCountFor(const NRect& frame, const NRect& content)
{
    // Written as a negated comparison so that NaN counts as no size too. Without a size there are
    // no pages.
    if (!(frame.width > 0) || !(content.width > 0))
        return 0;
    // A started page counts as a whole one: content 250 wide in a frame of 100 makes 3 pages.
    return int64_t(std::ceil(content.width / frame.width));
}

int64_t NGLPageRenderTree::pageIndexFor(const NRect& frame, const NRect& content, double offsetX)
{
    if (!(frame.width > 0) || !(content.width > 0))
        return kNoPage;
    // Because the offset is the centre of the view, truncating is enough: with a width of 100 page
    // 2 rests at 250, and 200 up to just under 300 still gives 2.
    return int64_t(std::trunc(offsetX / frame.width));
}

int64_t NGLPageRenderTree::pageCount()
{
    return pageCountFor(currentFrame(), currentContentRect());
}

// Prefers the stored index over the offset. During an animated scroll the offset lags behind,
// while the index already names the page being scrolled to.
int64_t NGLPageRenderTree::currentPage()
{
    NSmartPtr<NObject> held = current(kPageIndexKey);
    NNumber* index = as<NNumber>(held.get());
    int64_t page = index != nullptr ? index->int64Value() : kNoPage;
    if (page >= 0)
        return page;
    return pageIndexFor(currentFrame(), currentContentRect(), currentContentOffset().x);
}

// The same rule as currentPage, but read from the applied members, as the layout on the render
// side needs it.
int64_t NGLPageRenderTree::storedCurrentPage() const
{
    if (m_pageIndex >= 0)
        return m_pageIndex;
    return pageIndexFor(frame(), m_contentRect, m_contentOffset.x);
}

NSize NGLPageRenderTree::pointsOf(NBitmap* bitmap) const
{
    if (bitmap == nullptr)
        return {};
    NIntSize pixels = bitmap->size();
    // A scale that is not set counts as 1, which avoids a division by zero.
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
    return { double(pixels.width) / scale, double(pixels.height) / scale };
}

// ---- Strip layout (render side)

void NGLPageRenderTree::layoutStrip(const NRect& rect)
{
    int64_t count = pageCountFor(frame(), m_contentRect);
    // If the content shrank, the stored page may lie behind the end: page 4 of now 3 pages is
    // shown as page 2. m_pageIndex itself is not changed.
    int64_t cur = std::min(storedCurrentPage(), count - 1);
    if (count <= 1) {
        m_navHolder->applyLayoutVisible(false);
        m_pageButtonHolder->removeAllChildrenNow();
    } else {
        m_navHolder->applyLayoutVisible(true);
        if (rect.width > 0 && rect.height > 0) {
            NBitmap* image = m_pageImages[kPageNormalImageKey - kSelectedPageNormalImageKey].get();
            const NGLPageButtonsMargins& m = m_buttonsMargins;
            double scale = m_contentScale > 0 ? double(m_contentScale) : 1.0;
            // Five images of 20 pixels at scale 2 take 50 points, four gaps of 6 add 24 and two
            // outer margins of 10 add 20: 94 has to be less than the width. Without a normal image
            // the compact row is used.
            bool fits = image != nullptr
                && double(image->size().width * count) / scale + m.gap * double(count - 1) + 2 * m.outer < rect.width;
            if (fits)
                layoutPageButtons(count, cur, rect.width);
            else
                layoutNavButtons(count, cur, rect.width);
        }
    }
    // Centres the current page again after a change of size: page 2 at a width of 300 goes to 750.
    // A running scroll is left alone, since it sets the offset itself.
    if (!isAnimatingProperty(kContentOffsetKey))
        m_contentOffset = { double(cur) * rect.width + rect.width / 2, rect.height / 2 };
    // Taking both out and adding them again puts them behind children added in the meantime, with
    // the strip last and so after the fade.
    for (NGLSceneObject* last :
        { static_cast<NGLSceneObject*>(m_crossFade.get()), static_cast<NGLSceneObject*>(m_navHolder.get()) }) {
        NSmartPtr<NGLSceneObject> keep(last);
        removeChildNow(last);
        addChildNow(last);
    }
    // The count is stored before the handlers run, so a layout they set off does not report the
    // same count again.
    if (count != m_notifiedPageCount) {
        m_notifiedPageCount = count;
        NSmartPtr<NGLPageRenderTree> keep(this);
        m_pageCountHandlers.invokeAll(this, count);
    }
}

void NGLPageRenderTree::layoutPageButtons(int64_t count, int64_t cur, double width)
{
    m_pageButtonHolder->applyVisible(true);
    m_navButtonHolder->applyVisible(false);
    NMutableArray* buttons = m_pageButtonHolder->children();
    // Buttons are reused between layouts: surplus ones at the end are removed here, and missing
    // ones are created below.
    if (buttons->count() > uint64_t(count))
        m_pageButtonHolder->removeChildrenInRangeNow(uint64_t(count), buttons->count());
    auto image = [this](uint32_t key) { return m_pageImages[key - kSelectedPageNormalImageKey].get(); };
    NSize normal = pointsOf(image(kPageNormalImageKey));
    while (buttons->count() < uint64_t(count)) {
        auto button = nMake<NGLPageButton>();
        button->initWithRenderManager(m_renderManager);
        button->setProperty(NNumber::numberWithBool(false), NGLButton::kSelectedKey);
        button->setProperty(NNumber::numberWithBool(true), NGLButton::kToggleModeKey);
        button->applyNormalImage(image(kPageNormalImageKey), false);
        button->applyPushedImage(image(kPagePushedImageKey), false);
        button->applyDisabledImage(image(kPageDisabledImageKey), false);
        button->applyHoveredImage(image(kPageHoveredImageKey), false);
        button->applyNormalImage(image(kSelectedPageNormalImageKey), true);
        button->applyPushedImage(image(kSelectedPagePushedImageKey), true);
        button->applyDisabledImage(image(kSelectedPageDisabledImageKey), true);
        button->applyHoveredImage(image(kSelectedPageHoveredImageKey), true);
        // The area that takes clicks is 5 points larger across than the image is wide.
        button->setProperty(NNumber::numberWithDouble(normal.width + 5.0), NGLPageButton::kHitDiameterKey);
        button->m_clickHandlers.add(this, &NGLPageRenderTree::pageButtonClicked);
        m_pageButtonHolder->addChildNow(button);
    }
    const NGLPageButtonsMargins& m = m_buttonsMargins;
    double bw = std::trunc(normal.width), bh = std::trunc(normal.height);
    double total = bw * double(count);
    NSize bar = pointsOf(m_navBar->storedBitmap());
    // With a bar image the buttons are centred on it: bar 40, button 20 and bottom margin 8 give 8
    // + 10 = 18. Without one they stand on the bottom margin.
    double y = bar.height >= 1 ? m.bottom + (bar.height - bh) / 2 : m.bottom;
    // Five buttons of 10 with gaps of 6 in a width of 320 start at (320 - 50 - 24) / 2 = 123. x
    // keeps its fraction and is cut only when a button is placed, so rounding does not add up
    // along the row.
    double x = (width - total - double(count - 1) * m.gap) / 2;
    for (uint64_t i = 0; i < buttons->count(); ++i) {
        auto* button = queryInterfaceAs<NGLButton>(buttons->rawObjectAtIndex(i));
        NRect placed { std::trunc(x), std::trunc(y), bw, bh };
        button->applyFrame(&placed);
        button->setProperty(NNumber::numberWithBool(int64_t(i) == cur), NGLButton::kSelectedKey);
        x += m.gap + bw;
    }
    // The strip reaches the outer margin beyond the row on both sides: 50 + 24 + 20 = 94, starting
    // at 113 in a width of 320.
    double sw = total + double(count - 1) * m.gap + 2 * m.outer;
    NRect strip { std::trunc((width - sw) / 2), std::trunc(m.bottom), std::trunc(sw), bh };
    if (bar.width >= 1 && bar.height >= 1) {
        strip.height = bar.height;
        m_navBar->applyFrame(&strip);
        // Each cap takes half the image's width, so the two together use all of it.
        m_navBar->setProperty(NNumber::numberWithFloat(float(bar.width / 2)), NGLBar::kLeftCapWidthKey);
        m_navBar->setProperty(NNumber::numberWithFloat(float(bar.width / 2)), NGLBar::kRightCapWidthKey);
        m_navBar->applyFrame(&strip);
    }
    // Input is accepted over the whole strip, gaps between the buttons included. This runs on the
    // render side, so the property is set directly.
    m_navHolder->setProperty(NGLRectValue::create(strip), NGLPageNavHolder::kHitRectKey);
}

void NGLPageRenderTree::layoutNavButtons(int64_t count, int64_t cur, double width)
{
    m_pageButtonHolder->applyVisible(false);
    m_navButtonHolder->applyVisible(true);
    // Dropping the page buttons means that a later return to them builds new ones with the images
    // then set. It also leaves selectPageButton nothing to do in this mode.
    m_pageButtonHolder->removeAllChildrenNow();
    m_pageLabel->applyText(pageText(cur + 1, count));
    auto sizeOf = [](NGLButton* button) {
        NIntSize s = button->bitmapSizeInPoints();
        return NSize { double(s.width), double(s.height) };
    };
    NSize label = m_pageLabel->textSize();
    // Rounded up so that the frame is never smaller than the measured text.
    label = { std::ceil(label.width), std::ceil(label.height) };
    const NSize sizes[5]
        = { sizeOf(m_firstButton), sizeOf(m_previousButton), label, sizeOf(m_nextButton), sizeOf(m_lastButton) };
    NGLSprite* items[5] = { m_firstButton, m_previousButton, m_pageLabel, m_nextButton, m_lastButton };
    double H = 0, total = 0;
    for (const NSize& s : sizes) {
        // The tallest item sets the height of the row, and the others are centred on it.
        H = std::max(H, s.height);
        total += s.width;
    }
    const NGLPageButtonsMargins& m = m_buttonsMargins;
    // Five items have four gaps. Widths 30, 30, 50, 30, 30 and gaps of 10 make 210, so in a width
    // of 320 the row starts at 55.
    total += 4 * m.gap;
    double x = (width - total) / 2;
    for (int i = 0; i < 5; ++i) {
        NRect placed { std::trunc(x), std::trunc(m.bottom + (H - sizes[i].height) / 2), sizes[i].width,
            sizes[i].height };
        items[i]->applyFrame(&placed);
        x += m.gap + sizes[i].width;
    }
    NRect hit { std::trunc((width - total) / 2), std::trunc(m.bottom), std::trunc(total), std::trunc(H) };
    m_navHolder->setProperty(NGLRectValue::create(hit), NGLPageNavHolder::kHitRectKey);
}

NGLMatrix4 NGLPageRenderTree::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Changes only mark the layout, so several of them in one frame cost a single pass. It runs
    // before the base class's transform because it may move m_contentOffset.
    if (m_layoutDirty) {
        NRect f = frame();
        // A tree without a parent uses the viewport, any other its own size with the origin at 0.
        NRect rect = parent() != nullptr ? NRect { 0, 0, f.width, f.height } : info->viewport;
        setNow(NGLRectValue::create(rect), kLayoutKey);
        m_layoutDirty = false;
    }
    return NGLScrollRenderTree::updateWorldTransform(info);
}

// ---- Page changes (user-interface side)

void NGLPageRenderTree::selectPageButton(int64_t page)
{
    // Works on the children the user-interface side currently sees. A page without a button leaves
    // them all unselected.
    NSmartPtr<NArray> buttons = m_pageButtonHolder->currentChildren();
    for (uint64_t i = 0; buttons != nullptr && i < buttons->count(); ++i) {
        if (auto* button = queryInterfaceAs<NGLButton>(buttons->rawObjectAtIndex(i)))
            button->setSelected(int64_t(i) == page);
    }
}

void NGLPageRenderTree::updateNavLabel(int64_t page)
{
    if (m_navButtonHolder->visible())
        m_pageLabel->setText(pageText(page + 1, pageCount()));
}

// Both strips are addressed without asking which one is shown: there are no page buttons to select
// in the compact row, and the label is changed only while its holder is visible.
void NGLPageRenderTree::showIndicators(int64_t page)
{
    selectPageButton(page);
    updateNavLabel(page);
}

void NGLPageRenderTree::changePage(int64_t page, bool animated, float duration, float delay)
{
    showIndicators(page);
    // Has to be read before the new index is requested below, or old would equal page and the
    // handlers would never run.
    int64_t old = currentPage();
    double width = currentFrame().width;
    NPoint offset = currentContentOffset();
    // The vertical offset is kept. The page is taken as given, without a range check, so callers
    // have to pass an existing one.
    NPoint target { double(page) * width + width / 2, offset.y };
    if (animated && m_renderManager != nullptr) {
        stopAnimationKeepValue(kContentOffsetKey);
        m_renderManager->requestAnimatedPropertyChange(this, NGLNPointValue::create(offset),
            NGLNPointValue::create(target), kContentOffsetKey, false, false, duration, delay);
    } else {
        setContentOffset(target);
    }
    // The index changes at once even if the scroll is animated, so a second click on next counts
    // from the page being scrolled to.
    request(NNumber::numberWithInt64(page), kPageIndexKey);
    if (old != page) {
        NSmartPtr<NGLPageRenderTree> keep(this);
        m_pageChangedHandlers.invokeAll(this, page);
    }
}

void NGLPageRenderTree::scrollToPage(int64_t page, float duration, float delay)
{
    changePage(page, true, duration, delay);
}

void NGLPageRenderTree::jumpToPage(int64_t page)
{
    changePage(page, false, 0, 0);
}

// Neither offset nor index is requested here: switchToPage sets both once the fade is opaque, and
// until then currentPage still gives the old page. The change handlers, however, run right away.
void NGLPageRenderTree::crossFadeToPage(int64_t page, float duration, float delay)
{
    showIndicators(page);
    int64_t old = currentPage();
    m_crossFade->setVisible(true);
    m_crossFade->startCrossFade(page, duration, delay);
    if (old != page) {
        NSmartPtr<NGLPageRenderTree> keep(this);
        m_pageChangedHandlers.invokeAll(this, page);
    }
}

void NGLPageRenderTree::goToFirstPage(NGLControl*)
{
    if (currentPage() != 0)
        scrollToPage(0, kNavigationDuration, 0);
}

void NGLPageRenderTree::goToLastPage(NGLControl*)
{
    int64_t last = pageCount() - 1;
    if (currentPage() != last)
        scrollToPage(last, kNavigationDuration, 0);
}

void NGLPageRenderTree::goToPreviousPage(NGLControl*)
{
    int64_t cur = currentPage();
    if (cur > 0)
        scrollToPage(cur - 1, kNavigationDuration, 0);
    else
        crossFadeToPage(pageCount() - 1, kNavigationDuration, 0);
}

void NGLPageRenderTree::goToNextPage(NGLControl*)
{
    int64_t cur = currentPage();
    if (cur < pageCount() - 1)
        scrollToPage(cur + 1, kNavigationDuration, 0);
    else
        crossFadeToPage(0, kNavigationDuration, 0);
}

// The page is the button's position among the children. A button that has been removed in the
// meantime is not found, and its click is ignored.
void NGLPageRenderTree::pageButtonClicked(NGLControl* button)
{
    NSmartPtr<NArray> buttons = m_pageButtonHolder->currentChildren();
    int64_t index = -1;
    for (uint64_t i = 0; buttons != nullptr && i < buttons->count(); ++i) {
        if (buttons->rawObjectAtIndex(i) == button)
            index = int64_t(i);
    }
    if (index < 0)
        return;
    // The buttons are in toggle mode, so a click on the current page's button can switch it off;
    // selecting it again keeps the page marked.
    if (index != currentPage())
        scrollToPage(index, kNavigationDuration, 0);
    else
        selectPageButton(index);
}

// Called by the fade on the render side while it covers the view. The members are written
// directly, so that offset and index change together in that moment.
void NGLPageRenderTree::switchToPage(int64_t page)
{
    double width = frame().width;
    m_contentOffset.x = double(page) * width + width / 2;
    m_pageIndex = page;
}

// ---- Panning by pages

void NGLPageRenderTree::panBegan()
{
    NGLScrollRenderTree::panBegan();
    // Page steps of the pan are counted from here, so the start must stay fixed while the content
    // moves.
    m_panStartPage = currentPage();
}

void NGLPageRenderTree::panChanged(const NPoint& translation, const NPoint& velocity)
{
    NGLScrollRenderTree::panChanged(translation, velocity);
    double f = currentFrame().width;
    double dx = std::abs(translation.x);
    // Less than a twentieth of the width counts as no page change. Beyond that, with a width of
    // 300, 40 rounds to 0 but is raised to 1, and 500 gives 2.
    if (f > 0 && dx > f / 20) {
        int64_t delta = int64_t(std::round(dx / f));
        // Once the pan has gone past half a page the minimum of 1 no longer applies, so it can be
        // taken back: after 160 of 300, returning to 100 rounds to 0 and the start page stays.
        if (!m_pagePassedHalf)
            delta = std::max<int64_t>(delta, 1);
        // Dragging to the right brings earlier pages in, hence the negative step.
        m_pageDelta = translation.x > 0 ? -delta : delta;
        if (dx > f / 2)
            m_pagePassedHalf = true;
    } else {
        m_pageDelta = 0;
    }
    // The indicators follow the finger only after half a page was passed. The inner max keeps the
    // upper bound at 0 or more, since clamp needs bounds in order even when there are no pages.
    if (m_pagePassedHalf)
        showIndicators(std::clamp<int64_t>(m_panStartPage + m_pageDelta, 0, std::max<int64_t>(0, pageCount() - 1)));
}

void NGLPageRenderTree::panEnded()
{
    NGLScrollRenderTree::panEnded();
    int64_t target = m_panStartPage + m_pageDelta;
    // A step of 0 scrolls back to the start page. A target beyond either end starts no scroll here
    // and leaves the position to the base class.
    if (target >= 0 && target < pageCount())
        scrollToPage(target, kNavigationDuration, 0);
    // Cleared for the next pan; a leftover m_pagePassedHalf would take away its minimum step of
    // one page.
    m_pageDelta = 0;
    m_panStartPage = kNoPage;
    m_pagePassedHalf = false;
}
