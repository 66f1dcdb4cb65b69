/*
 * Draws one tile of the multi-viewer, with a text band along the bottom and the remote screen,
 * scaled to fit, above it, and acts as the renderer its connection adds layers to. Setters and the
 * connection's calls send requests to the render manager; setProperty() turns them into flags, and
 * updateWorldTransform() acts on the flags before the tile is drawn. There layout() places the
 * children, works out the scale and reports it to the listeners. The pager, where there is one,
 * decides whether the tile is zoomed, returning or on the visible page.
 */
#include "viewer/multiviewer/ZVGLMultiViewerItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NFont.h"
#include "ngl/widgets/NGLWidgetSupport.h"
#include "viewer/ZVGLShaderCreator.h"
#include "viewer/multiviewer/ZVGLMultiViewerPager.h"

using nglwidgets::as;

namespace {

// The unit square of the engine's sprites.
constexpr uint32_t kUnitSquareFormat = 2;

// Rounds toward zero: -7.5 becomes -7, where floor would give -8.
double trunc0(double value)
{
    return std::trunc(value);
}

void placeNow(NGLSprite* sprite, const NRect& rect)
{
    sprite->applyFrame(&rect);
}

} // namespace

NSmartPtr<ZVGLMultiViewerItem> ZVGLMultiViewerItem::create(NGLRenderManager* renderManager)
{
    auto tile = nMake<ZVGLMultiViewerItem>();
    tile->initWithRenderManager(renderManager);
    return tile;
}

ZVGLMultiViewerItem::~ZVGLMultiViewerItem()
{
    m_scaleChangedListeners.removeAll();
    m_clickedListeners.removeAll();
    m_doubleClickedListeners.removeAll();
}

// Children in drawing order; everything but the screen and the band lets pointer events through to the tile.
void ZVGLMultiViewerItem::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLControl::initWithRenderManager(renderManager);
    // Added first, so it lies behind everything else; its visibility is the tile's selection mark.
    ZVGLDimmer::create(m_plate, renderManager);
    m_plate->applyEventsEnabled(false);
    m_plate->setFillColorNow(NColor::colorWithRGBA(216, 225, 232, 255));
    m_plate->applyVisible(false);
    addChildNow(m_plate);
    m_screen = ZVGLLayerHolder::create(renderManager);
    addChildNow(m_screen);
    ZVGLDimmer::create(m_placeholder, renderManager);
    m_placeholder->applyEventsEnabled(false);
    m_placeholder->setFillColorNow(NColor::colorWithRGBA(48, 48, 48, 255));
    addChildNow(m_placeholder);
    ZVGLSpinner::create(m_spinner, renderManager);
    m_spinner->applyVisible(false);
    m_spinner->applyEventsEnabled(false);
    addChildNow(m_spinner);
    ZVGLSpinner::create(m_smallSpinner, renderManager);
    m_smallSpinner->applyVisible(false);
    m_smallSpinner->applyEventsEnabled(false);
    addChildNow(m_smallSpinner);
    NGLSprite::create(m_errorIcon, renderManager);
    m_errorIcon->applyEventsEnabled(false);
    m_errorIcon->applyVisible(false);
    addChildNow(m_errorIcon);
    ZVGLMultiViewerFooter::create(m_band, renderManager);
    addChildNow(m_band);
    NGLTextLabel::create(m_title, renderManager);
    m_title->applyFont(NFont::defaultFont(12));
    m_title->applyLineBreakMode(5);
    m_title->setProperty(NNumber::trueNumber(), NGLTextLabel::kTextOptionKey);
    m_title->applyEventsEnabled(false);
    // The texts and the picture are children of the band, so they are switched together with it.
    m_band->addChildNow(m_title);
    NGLTextLabel::create(m_subtitle, renderManager);
    m_subtitle->applyFont(NFont::defaultFont(9));
    m_subtitle->applyTextColor(NColor::colorWithRGBA(127, 127, 127, 255));
    m_subtitle->applyLineBreakMode(4);
    m_subtitle->setProperty(NNumber::trueNumber(), NGLTextLabel::kTextOptionKey);
    m_subtitle->applyEventsEnabled(false);
    m_band->addChildNow(m_subtitle);
    NGLSprite::create(m_userIcon, renderManager);
    // The user's picture in the grey-rimmed circle of the connection card.
    m_userIcon->setVertexFormat(kUnitSquareFormat);
    m_userIcon->setEffectType(kZVGLFaceEffect);
    m_userIcon->applyEventsEnabled(false);
    m_band->addChildNow(m_userIcon);
}

// The tile's own keys just set flags here, so several requests before a frame cost one layout.
bool ZVGLMultiViewerItem::setProperty(NObject* value, uint32_t key)
{
    auto* number = as<NNumber>(value);
    switch (key) {
    case kLayoutKey:
        m_layoutNeeded = true;
        return true;
    case kShownKey:
        m_shown = number != nullptr && number->boolValue();
        return true;
    case kBandHeightKey:
        // A negative height marks the cached text sizes as stale; bandHeight() then measures
        // again.
        m_bandHeight = -1;
        m_layoutNeeded = true;
        return true;
    case kScreenReloadKey:
        m_screenReloadPending = true;
        return true;
    case kLayerAddedKey:
        // Makes the scale count as unreported. If 0.5 was reported before and the new layer gives
        // 0.5 again, the listeners still hear of it.
        m_reportedScale = 1.0f;
        m_layoutNeeded = true;
        return true;
    default:
        return NGLControl::setProperty(value, key);
    }
}

// Works on a copy cut to whole points, so 100.7 becomes 100 and the caller's rectangle is
// unchanged.
void ZVGLMultiViewerItem::applyFrame(const NRect* rect)
{
    NRect whole { trunc0(rect->x), trunc0(rect->y), trunc0(rect->width), trunc0(rect->height) };
    NGLControl::applyFrame(&whole);
    m_layoutNeeded = true;
}

bool ZVGLMultiViewerItem::isZoomTargetNow()
{
    return m_pager != nullptr && m_pager->zoomTargetNow() == this;
}

// Also refreshes the title and subtitle sizes that layout() reads. A hidden band gives 0 and
// leaves a stale mark in place until it is shown.
double ZVGLMultiViewerItem::bandHeight()
{
    if (!m_band->shownNow())
        return 0;
    if (m_bandHeight < 0) {
        m_titleSize = m_title->textSize();
        m_subtitleSize = m_subtitle->textSize();
        m_bandHeight = kBand * double(m_textScale);
    }
    return m_bandHeight;
}

void ZVGLMultiViewerItem::layout(bool zoomMode)
{
    NRect f = frame();
    const double W = std::round(f.width), H = std::round(f.height);
    const double s = double(m_textScale);
    // Reaches 7 points beyond the tile on every side, so a width of 200 gives a plate 214 wide,
    // seen as a rim.
    placeNow(m_plate, { -7, -7, trunc0(W + 14), trunc0(H + 14) });

    // The band.
    bool returning = m_pager != nullptr && m_pager->isReturningTile(this);
    bool bandOn = !(returning || !m_band->shownNow() || zoomMode);
    // The height before the change and the one after it, for the transition below.
    double start = bandOn ? 0 : s * kBand, end = bandOn ? s * kBand : 0;
    m_band->applyLayoutVisible(bandOn);
    // Heights run up from the bottom edge, so bh is both the band's height and the start of the
    // screen area.
    double bh = end;
    if (m_band->changedNow()) {
        // The band has no animation of its own but follows that of the tile's frame: a quarter of
        // the way through, a band coming on has a quarter of its height. With no such animation
        // the change is complete, and a band that applyShown() left hidden becomes visible here.
        if (NGLStateTransactionEntry* running = animationForProperty(kFrameKey)) {
            bh = std::round(start + (end - start) * double(running->clampedProgress()));
        } else {
            m_band->clearChanged();
            if (m_band->shownNow())
                m_band->applyVisible(true);
        }
    }
    // Called for the text sizes it refreshes, not for its result.
    if (bandOn)
        bandHeight();
    const double sh = H - bh;

    // Spinners and the error icon.
    for (NGLSprite* centred : { static_cast<NGLSprite*>(m_spinner.get()), m_errorIcon.get() }) {
        NIntSize size = centred->bitmapSizeInPoints();
        double bw = double(size.width), bhg = double(size.height);
        placeNow(centred, { trunc0((W - bw) / 2), trunc0(bh + (sh - bhg) / 2), bw, bhg });
    }
    NIntSize small = m_smallSpinner->bitmapSizeInPoints();
    // In the top left corner of the screen area, 10 points from both edges.
    placeNow(m_smallSpinner,
        { 10, trunc0(bh + sh - double(small.height) - 10), double(small.width), double(small.height) });
    m_smallSpinner->applyLayoutVisible(isZoomTargetNow());

    // The screen, or the placeholder where it has none yet.
    NIntRect desktop = m_screen->desktopRect();
    double sw = double(desktop.width), shh = double(desktop.height);
    NSmartPtr<NArray> list = m_screen->getProperty(ZVGLLayerHolder::kLayersKey).as<NArray>();
    // A zero width or height must not count as live, since the scale divides by both.
    bool live = list != nullptr && list->count() > 0 && m_screen->allAppliedLayersValid() && sw > 0 && shh > 0;
    if (live) {
        m_screen->applyVisible(true);
        m_placeholder->m_reducedOpacity = true;
        // Over a live screen the placeholder appears just as a dimmed backdrop for the error icon.
        m_placeholder->applyVisible(m_errorIcon->isVisibleNow());
    } else {
        // Without a live screen the free area stands in for the desktop size, so the band's texts
        // are still centred on something.
        sw = trunc0(W);
        shh = trunc0(sh);
        m_screen->applyVisible(false);
        m_placeholder->m_reducedOpacity = false;
        m_placeholder->applyVisible(true);
    }
    placeNow(m_placeholder, { 0, trunc0(bh), trunc0(W), trunc0(sh) });
    double k = 1.0;
    if (sw > 0 && shh > 0)
        k = std::min({ W / sw, sh / shh, 1.0 });
    // Written this way round to catch NaN as well as the negative scale of a tile lower than its
    // band.
    if (!(k > 0))
        k = 0;

    // The band's texts: a subtitle wider than the screen is cut and becomes the tooltip.
    NSmartPtr<NString> tooltip;
    NString* titleText = m_title->text();
    NString* subtitleText = m_subtitle->text();
    if (bandOn) {
        double z = s * 28;
        // Room for the user's picture, or none if there is no picture to show.
        double slot = m_userIcon->isVisibleNow() && m_userIcon->storedBitmap() != nullptr ? kBand * s : 0;
        double swk = k * sw;
        double x0 = (W - swk) / 2;
        double available = swk - slot;
        double subtitleWidth = m_subtitleSize.width;
        if (subtitleWidth > available) {
            subtitleWidth = available;
            tooltip = subtitleText;
        }
        double tw = std::max(m_titleSize.width, subtitleWidth);
        // Centres picture and texts as one group under the scaled screen. With a screen 300 wide
        // at x0 = 0, a slot of 40 and texts 100 wide, tx is 80: the picture starts at 80 and the
        // texts at 120.
        double tx = x0 + (swk - tw - slot) / 2;
        placeNow(m_title, { trunc0(slot + tx), trunc0(z - m_titleSize.height), trunc0(tw), trunc0(m_titleSize.height) });
        NFont* font = m_subtitle->font();
        double base = font != nullptr ? double(font->capHeight() + font->descent()) : 0;
        placeNow(m_subtitle,
            { trunc0(slot + tx), trunc0(base - m_subtitleSize.height), trunc0(tw), trunc0(m_subtitleSize.height) });
        placeNow(m_userIcon, { trunc0(tx), 0, trunc0(z), trunc0(z) });
    } else {
        // With the band off, the tooltip carries what the band would have said, joined by a colon
        // if both texts exist.
        bool hasTitle = titleText != nullptr && titleText->length() > 0;
        bool hasSubtitle = subtitleText != nullptr && subtitleText->length() > 0;
        if (hasTitle && hasSubtitle)
            tooltip = NString::stringWithStdString(titleText->stdString() + ": " + subtitleText->stdString());
        else if (hasTitle)
            tooltip = titleText;
        else if (hasSubtitle)
            tooltip = subtitleText;
    }
    m_tooltip = tooltip;

    // The screen scaled about the tile's origin and centred in the screen area, on whole points: a screen drawn
    // one to one half a pixel off would come out blurred.
    double ox = f.x + m_offset.x, oy = f.y + m_offset.y;
    const double left = std::floor((W - k * sw) / 2), bottom = bh + std::floor((sh - k * shh) / 2);
    // Scaling moves the tile's origin, and the second term puts it back. With ox = 100, k = 0.5
    // and left = 10, tx is 60, so the origin lands at 50 + 60 = 110, which is 10 points into the
    // tile.
    double tx = left + ox * (1 - k);
    double ty = bottom + oy * (1 - k);
    m_screenScale = k;
    m_screenRect = { left, bottom, k * sw, k * shh };
    NGLMatrix4 matrix = NGLMatrix4::scaleTranslation(float(k), float(k), 1, float(tx), float(ty), 0);
    m_renderManager->setPropertyNow(m_screen, NGLTransformValue::create(matrix), NGLSceneObject::kLocalMatrixKey);

    // updateWorldTransform() compares against this to notice layers that became valid or invalid
    // since.
    m_laidOutValid = m_screen->allAppliedLayersValid();
    // While the tile animates, the passing scales are not reported; this flag brings one more
    // layout when the animation ends.
    m_reportHeld = live && isAnimating();
    if (live && !isAnimating()) {
        float r = float(k) * m_contentScale;
        // Small changes stay silent: after 0.5 was reported, 0.58 is not, but 0.65 is. The value
        // is stored before the call, so a listener that causes another layout does not get the
        // same scale again.
        if (std::fabs(m_reportedScale - r) > 0.1f) {
            m_reportedScale = r;
            // A listener may release the tile, which must outlive the call.
            NSmartPtr<ZVGLMultiViewerItem> keep(this);
            m_scaleChangedListeners.invokeAll(this, r);
        }
    }
}

NGLMatrix4 ZVGLMultiViewerItem::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = NGLControl::updateWorldTransform(info);
    // A layer that became valid since the last layout (a display's first frame, after the layout its adding
    // brought found it empty) or a scale held back by the tile's animation lays it out again.
    if (m_layoutNeeded || isAnimatingProperty(kFrameKey) || m_screen->allAppliedLayersValid() != m_laidOutValid
        || (m_reportHeld && !isAnimating())) {
        // Cleared before layout(), so that a request made by a scale listener during it is kept
        // for the next frame.
        m_layoutNeeded = false;
        layout(m_pager != nullptr && m_pager->zoomStateNow() == ZVGLMultiViewerPager::kZoomed);
    }
    // The spinner stays on from the reload request until all applied layers are valid.
    if (m_screenReloadPending && m_screen->allAppliedLayersValid())
        m_screenReloadPending = false;
    if (m_spinner->isVisibleNow() != m_screenReloadPending)
        m_spinner->applyVisible(m_screenReloadPending);
    return world;
}

// A tile faded out earlier but drawn while the pager is zoomed is brought back at full opacity and
// laid out without its band. restoreNow() sets m_shown, so this happens once per fade.
void ZVGLMultiViewerItem::render(const NGLRenderInfo* info)
{
    if (m_pager != nullptr && m_pager->zoomStateNow() == ZVGLMultiViewerPager::kZoomed && !m_shown) {
        restoreNow();
        layout(true);
    }
    NGLControl::render(info);
}

// Opacity is set on the single parts, including the sprite of each screen layer. The pointers are
// raw and the layers can change, so the list is built anew for each use.
std::vector<NGLSprite*> ZVGLMultiViewerItem::fadedParts()
{
    std::vector<NGLSprite*> parts { m_title, m_subtitle, m_userIcon, m_spinner, m_errorIcon, m_plate, m_placeholder };
    NSmartPtr<NArray> list = m_screen->layers();
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        if (auto* layer = as<ZVGLLayer>(list->objectAtIndex(i)))
            if (NSmartPtr<NGLSprite> sprite = layer->sprite())
                parts.push_back(sprite.get());
    }
    return parts;
}

// Starts from a fixed end, 0 when showing and 1 when hiding, whatever the opacity is at the time.
// A hidden tile takes no events.
void ZVGLMultiViewerItem::fade(bool shown, float duration)
{
    for (NGLSprite* part : fadedParts()) {
        m_renderManager->requestAnimatedPropertyChange(part, NNumber::numberWithFloat(shown ? 0 : 1),
            NNumber::numberWithFloat(shown ? 1 : 0), kAlphaKey, true, true, duration, 0);
    }
    m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(shown), kShownKey);
    // Frames run on the GUI thread here, so the flag is set directly.
    applyEventsEnabled(shown);
}

void ZVGLMultiViewerItem::restoreNow()
{
    for (NGLSprite* part : fadedParts()) {
        // Stopped first, or a running fade would overwrite the full opacity set next.
        part->stopAnimationKeepValueNow(kAlphaKey);
        part->applyAlpha(1.0f);
    }
    m_shown = true;
    applyEventsEnabled(true);
}

void ZVGLMultiViewerItem::handleEvent(NGLHiLevelEvent* event)
{
    if (std::strcmp(event->className(), "NGLHoverEvent") == 0) {
        NGLNotifierRenderer* notifier = m_renderManager->notifierRenderer();
        NSmartPtr<NString> tip = tooltip();
        bool hasTip = tip != nullptr && tip->length() > 0;
        if (event->phase == NGLHoverEvent::Exited && hasTip && notifier != nullptr)
            notifier->hideTooltip(this);
        else if (event->phase == NGLHoverEvent::Entered && hasTip && notifier != nullptr
            && !hasPendingAnimation(kFrameKey) && !(m_pager != nullptr && m_pager->isZoomTarget(this)))
            notifier->showTooltip(this);
        return;
    }
    if (auto* tap = as<NGLTapEvent>(event)) {
        // Keeps the tile alive if a click listener releases it. Taps with a count above 2 are
        // consumed without any call.
        NSmartPtr<ZVGLMultiViewerItem> keep(this);
        if (tap->tapCount == 2) {
            m_doubleClickedListeners.invokeAll(this);
        } else if (tap->tapCount == 1) {
            NSmartPtr<NString> tip = tooltip();
            if (tip != nullptr && tip->length() > 0 && m_renderManager->notifierRenderer() != nullptr)
                m_renderManager->notifierRenderer()->hideTooltip(this);
            m_clickedListeners.invokeAll(this);
        }
        return;
    }
    NGLSceneObject::handleEvent(event);
}

// A tile answers only on the visible page; then over its whole frame.
bool ZVGLMultiViewerItem::hitTestMouse(NGLMouseEvent* event)
{
    if (m_pager != nullptr && !m_pager->isVisible(currentFrame()))
        return false;
    return NGLControl::hitTestMouse(event);
}

bool ZVGLMultiViewerItem::hitTestHiLevel(NGLHiLevelEvent* event)
{
    if (m_pager != nullptr && !m_pager->isVisible(currentFrame()))
        return false;
    return NGLControl::hitTestHiLevel(event);
}

// ---- Requests

void ZVGLMultiViewerItem::setSelected(bool selected)
{
    // The selection mark of a tile that is zoomed stays as it is.
    if (m_pager != nullptr && m_pager->isZoomTarget(this) && m_pager->zoomTargetNow() != nullptr)
        return;
    m_plate->setVisible(selected);
}

void ZVGLMultiViewerItem::applySelected(bool selected)
{
    // A tile on its way back from the zoom keeps its mark; this variant applies at once instead of
    // going through a request.
    if (m_pager != nullptr && m_pager->isReturningTile(this))
        return;
    m_plate->applyVisible(selected);
}

bool ZVGLMultiViewerItem::isSelected()
{
    // The plate's visibility is the selection state; there is no separate field to keep in step.
    return m_plate->visible();
}

void ZVGLMultiViewerItem::requestLayout()
{
    m_renderManager->requestPropertyChange(this, nullptr, kLayoutKey);
}

void ZVGLMultiViewerItem::invalidateBandHeight()
{
    m_renderManager->requestPropertyChange(this, nullptr, kBandHeightKey);
}

void ZVGLMultiViewerItem::startScreenReload()
{
    m_renderManager->requestPropertyChange(this, nullptr, kScreenReloadKey);
}

void ZVGLMultiViewerItem::setTitle(NString* text)
{
    m_title->setText(text);
    // The text sizes are measured just when marked stale, so a new text needs this; a new colour
    // below does not.
    invalidateBandHeight();
}

void ZVGLMultiViewerItem::setSubtitle(NString* text)
{
    m_subtitle->setText(text);
    invalidateBandHeight();
}

void ZVGLMultiViewerItem::setTitleColor(NColor* color)
{
    m_title->setTextColor(color);
}

void ZVGLMultiViewerItem::setSubtitleColor(NColor* color)
{
    m_subtitle->setTextColor(color);
}

void ZVGLMultiViewerItem::setSelectionColor(NColor* color)
{
    m_plate->setFillColor(color);
}

void ZVGLMultiViewerItem::setPlaceholderColor(NColor* color)
{
    m_placeholder->setFillColor(color);
}

// Returns whether the screen had anything to update. sizeChanged is set but not cleared, so a
// caller can pass one flag through several tiles and must start it as false.
bool ZVGLMultiViewerItem::applyScreenUpdates(bool& sizeChanged)
{
    if (!m_screen->needsRender())
        return false;
    NIntRect before = m_screen->desktopRect();
    m_screen->updateLayers(kZVGLLayoutLayers);
    NIntRect after = m_screen->desktopRect();
    if (before.width != after.width || before.height != after.height)
        sizeChanged = true;
    return true;
}

// ---- The connection's side

int32_t ZVGLMultiViewerItem::contextStatus()
{
    NGLStateManager* states = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    return states != nullptr && states->context() != nullptr && states->context()->isReady() ? 0 : -1;
}

NSmartPtr<NObject> ZVGLMultiViewerItem::context()
{
    if (m_renderManager == nullptr || m_renderManager->stateManager() == nullptr)
        return nullptr;
    return m_renderManager->stateManager()->context();
}

void ZVGLMultiViewerItem::addLayer(NObject* layer)
{
    // Objects that are no ZVGLLayer are ignored. The request follows the adding, so the layout it
    // brings already finds the layer.
    if (auto* glLayer = queryInterfaceAs<ZVGLLayer>(layer)) {
        m_screen->addLayer(glLayer);
        m_renderManager->requestPropertyChange(this, nullptr, kLayerAddedKey);
    }
}

void ZVGLMultiViewerItem::removeLayer(NObject* layer)
{
    if (auto* glLayer = queryInterfaceAs<ZVGLLayer>(layer))
        m_screen->removeLayer(glLayer);
}

void ZVGLMultiViewerItem::removeAllLayers()
{
    m_screen->removeAllLayers();
}

NSmartPtr<NArray> ZVGLMultiViewerItem::layers()
{
    return m_screen->layers();
}

NIntRect ZVGLMultiViewerItem::desktopRect() const
{
    return m_screen->desktopRect();
}

void ZVGLMultiViewerItem::setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height)
{
    m_screen->setDesktopRect({ x, y, width, height });
    // The desktop size goes into the scale, so the tile must be laid out again even if its own
    // frame is unchanged.
    requestLayout();
}
