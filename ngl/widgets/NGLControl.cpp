/*
 * Implements the controls on top of a common property scheme and turns touch, mouse and pen input
 * into handler calls. Setters call request, which passes the value to the render manager or,
 * without one, directly to setProperty; the getters choose their source in the same way. A press
 * sets m_tracking where its release must be matched later, and holding the pointer capture keeps a
 * drag alive outside the control. Buttons store pictures by state and pick a texture at each
 * drawing update. Bars draw a mesh with fixed caps and a stretched middle, and the slider swaps in
 * its own track mesh, rebuilds it at each update and moves a knob along it.
 */
#include "ngl/widgets/NGLControl.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

namespace {

// All four edges count as inside: for x 10 and width 20 both 10 and 30 hit.
bool insideRect(const NPoint& p, double x, double y, double w, double h)
{
    return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h;
}

} // namespace

// ---- Control

void NGLControl::request(NObject* value, uint32_t key)
{
    // Without a manager the value is applied before this returns. With one, the manager takes it
    // over, so code after a setter should read the value through the getters and not from the
    // fields.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, value, key);
    else
        setProperty(value, key);
}

// A missing value, or one that is not a number, reads as false.
bool NGLControl::currentBool(uint32_t key)
{
    NSmartPtr<NNumber> number = m_renderManager != nullptr ? m_renderManager->currentNumberValue(this, key)
                                                           : NSmartPtr<NNumber>(as<NNumber>(getProperty(key).get()));
    return number != nullptr && number->boolValue();
}

// The reference keeps the control alive until the last handler has run, even if one of them drops
// the owner's pointer.
void NGLControl::fire(NGLControlCallbacks& list)
{
    NSmartPtr<NGLControl> keep(this);
    list.invokeAll(this);
}

// Each class handles its own keys and passes the rest to its base, returning true for a key it
// knows. A new property needs a case both here and in getProperty, which serves reads when there
// is no manager.
bool NGLControl::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kEnabledKey:
        applyEnabled(boolOf(value));
        return true;
    case kTooltipKey:
        m_tooltip = as<NString>(value);
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLControl::getProperty(uint32_t key)
{
    switch (key) {
    case kEnabledKey:
        return NNumber::numberWithBool(m_enabled);
    case kTooltipKey:
        return NSmartPtr<NObject>(m_tooltip.get());
    default:
        return NGLSprite::getProperty(key);
    }
}

void NGLControl::applyEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool NGLControl::isEnabled()
{
    return currentBool(kEnabledKey);
}

void NGLControl::setEnabled(bool enabled)
{
    request(NNumber::numberWithBool(enabled), kEnabledKey);
}

NSmartPtr<NString> NGLControl::tooltip()
{
    if (m_renderManager == nullptr)
        return m_tooltip;
    return m_renderManager->currentStringValue(this, kTooltipKey);
}

void NGLControl::setTooltip(NString* tooltip)
{
    request(tooltip, kTooltipKey);
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    if (notifier != nullptr)
        notifier->refreshTooltip(this);
}

// Follows the first touch only. m_tracking pairs the events: a second Began during a press is
// ignored, and so is an Ended that no Began came before.
void NGLControl::touchesEvent(NGLMultiTouchEvent* event)
{
    NGLTouch* touch = event != nullptr ? event->touchAt(0) : nullptr;
    if (touch == nullptr)
        return;
    if (touch->phase == NGLTouch::Began) {
        if (!m_tracking) {
            m_tracking = true;
            fire(m_pressHandlers);
        }
    } else if (touch->phase == NGLTouch::Ended && m_tracking) {
        // Cleared before the handlers run, so a handler already sees the press as over.
        m_tracking = false;
        fire(hitTestTouch(touch) ? m_releaseInsideHandlers : m_releaseOutsideHandlers);
    }
}

// No press is remembered here: a release of button 1 runs one of the release lists whether or not
// the press was seen. NGLButton does remember it, through m_tracking.
void NGLControl::mouseEvent(NGLMouseEvent* event)
{
    if (event == nullptr || event->kind != NGLMouseEvent::Button || event->button != 1)
        return;
    if (event->pressed)
        fire(m_pressHandlers);
    else
        fire(hitTestMouse(event) ? m_releaseInsideHandlers : m_releaseOutsideHandlers);
}

// Pen events carry the state of the button, not its changes, so m_tracking supplies the earlier
// state. Down, down, up gives one press and one release.
void NGLControl::tabletEvent(NGLTabletEvent* event)
{
    if (event == nullptr)
        return;
    if (event->isPrimaryButtonDown()) {
        if (!m_tracking) {
            m_tracking = true;
            fire(m_pressHandlers);
        }
    } else if (m_tracking) {
        m_tracking = false;
        fire(hitTestTablet(event) ? m_releaseInsideHandlers : m_releaseOutsideHandlers);
    }
}

void NGLControl::handleEvent(NGLHiLevelEvent* event)
{
    auto* hover = queryInterfaceAs<NGLHoverEvent>(event);
    // Only hover events for a control with a tooltip go further. Moves inside the control neither
    // show nor hide anything.
    if (hover == nullptr || tooltip() == nullptr || m_renderManager == nullptr)
        return;
    NGLNotifierRenderer* notifier = m_renderManager->notifierRenderer();
    if (notifier == nullptr)
        return;
    if (hover->phase == NGLHoverEvent::Entered)
        notifier->showTooltip(this);
    else if (hover->phase == NGLHoverEvent::Exited)
        notifier->hideTooltip(this);
}

// ---- Button

void NGLButton::create(NSmartPtr<NGLButton>& button, NGLRenderManager* renderManager)
{
    button = nMake<NGLButton>();
    button->initWithRenderManager(renderManager);
}

// Textures are handed to the render manager for release when there is one. A button that was never
// attached simply drops its references.
NGLButton::~NGLButton()
{
    for (NSmartPtr<NGLTexture>& texture : m_textures) {
        if (texture != nullptr && m_renderManager != nullptr)
            m_renderManager->scheduleRelease(texture);
        texture = nullptr;
    }
}

// The selected pictures take slots 0 to 3 and the plain ones 4 to 7. State 1 is slot 1 when
// selected and 5 when plain. The mask keeps the state part within four.
static size_t slotOf(uint32_t state, bool selectedSet)
{
    return (selectedSet ? 0 : 4) + (state & 3);
}

bool NGLButton::setProperty(NObject* value, uint32_t key)
{
    // The eight image keys must stay consecutive, selected set first, with the states in the same
    // order in both sets. A key 6 past the first has state 6 & 3 = 2 and belongs to the plain set.
    if (key >= kSelectedNormalImageKey && key <= kHoveredImageKey) {
        bool selectedSet = key <= kSelectedHoveredImageKey;
        uint32_t state = (key - kSelectedNormalImageKey) & 3;
        NBitmap* bitmap = as<NBitmap>(value);
        // Each state goes through its own virtual method, so a subclass such as NGLCombobox can
        // react to a new image.
        switch (state) {
        case kNormal:
            applyNormalImage(bitmap, selectedSet);
            break;
        case kPushed:
            applyPushedImage(bitmap, selectedSet);
            break;
        case kDisabled:
            applyDisabledImage(bitmap, selectedSet);
            break;
        default:
            applyHoveredImage(bitmap, selectedSet);
            break;
        }
        return true;
    }
    switch (key) {
    case kPushedKey:
        m_pushed = boolOf(value);
        return true;
    case kSelectedKey:
        m_selected = boolOf(value);
        return true;
    case kToggleModeKey:
        m_toggleMode = boolOf(value);
        return true;
    case kHoveredKey:
        m_hovered = boolOf(value);
        return true;
    default:
        return NGLControl::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLButton::getProperty(uint32_t key)
{
    if (key >= kSelectedNormalImageKey && key <= kHoveredImageKey)
        return NSmartPtr<NObject>(
            m_images[slotOf((key - kSelectedNormalImageKey) & 3, key <= kSelectedHoveredImageKey)].get());
    switch (key) {
    case kPushedKey:
        return NNumber::numberWithBool(m_pushed);
    case kSelectedKey:
        return NNumber::numberWithBool(m_selected);
    case kToggleModeKey:
        return NNumber::numberWithBool(m_toggleMode);
    case kHoveredKey:
        return NNumber::numberWithBool(m_hovered);
    default:
        return NGLControl::getProperty(key);
    }
}

// The bitmap is stored even when no texture can be made, so storedImage answers without a state
// manager. A slot's texture is made once and then refilled, so pointers to it stay good when the
// image changes.
void NGLButton::applyImage(uint32_t state, NBitmap* bitmap, bool selectedSet)
{
    size_t slot = slotOf(state, selectedSet);
    m_images[slot] = bitmap;
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (m_textures[slot] == nullptr && stateManager != nullptr)
        m_textures[slot] = NGLTexture::create(stateManager, storedFilter());
    if (m_textures[slot] != nullptr && bitmap != nullptr)
        m_textures[slot]->setBitmap(bitmap);
    // The plain normal picture becomes the button's current texture at once, without waiting for
    // chosenTexture at the next update.
    if (state == kNormal && !selectedSet && m_textures[slot] != nullptr)
        replaceTextureNow(m_textures[slot]);
}

void NGLButton::applyNormalImage(NBitmap* bitmap, bool selectedSet)
{
    applyImage(kNormal, bitmap, selectedSet);
}

void NGLButton::applyPushedImage(NBitmap* bitmap, bool selectedSet)
{
    applyImage(kPushed, bitmap, selectedSet);
}

void NGLButton::applyDisabledImage(NBitmap* bitmap, bool selectedSet)
{
    applyImage(kDisabled, bitmap, selectedSet);
}

void NGLButton::applyHoveredImage(NBitmap* bitmap, bool selectedSet)
{
    applyImage(kHovered, bitmap, selectedSet);
}

NBitmap* NGLButton::storedImage(uint32_t state, bool selectedSet) const
{
    return m_images[slotOf(state, selectedSet)].get();
}

NGLTexture* NGLButton::stateTexture(uint32_t state, bool selectedSet) const
{
    return m_textures[slotOf(state, selectedSet)].get();
}

// The base stores the filter for textures made later; those that exist already have to be told one
// by one.
void NGLButton::applyFilter(int32_t filter)
{
    NGLControl::applyFilter(filter);
    for (NSmartPtr<NGLTexture>& texture : m_textures) {
        if (texture != nullptr)
            texture->setFilter(filter);
    }
}

void NGLButton::applyEnabled(bool enabled)
{
    NGLControl::applyEnabled(enabled);
    // handleEvent ignores hover events while the button is disabled, so the exit that would clear
    // this flag might not be handled.
    if (!enabled)
        m_hovered = false;
}

// Picks the picture in a fixed order: disabled first, then pushed, then hovered, then normal. The
// result can be null, because the disabled pictures and the selected normal one have no
// substitute.
NGLTexture* NGLButton::chosenTexture() const
{
    NGLTexture* normal = stateTexture(kNormal, false);
    if (!m_enabled)
        return m_selected ? stateTexture(kDisabled, true) : stateTexture(kDisabled, false);
    if (!m_selected) {
        if (!m_pushed && !m_hovered)
            return normal;
        // Pushed wins over hovered, and a missing picture falls back to normal and not to the
        // other state. A pushed and hovered button that has only a hovered picture shows the
        // normal one.
        NGLTexture* chosen = m_pushed ? stateTexture(kPushed, false) : stateTexture(kHovered, false);
        return chosen != nullptr ? chosen : normal;
    }
    if (m_pushed) {
        NGLTexture* chosen = stateTexture(kPushed, true);
        return chosen != nullptr ? chosen : stateTexture(kPushed, false);
    }
    if (m_hovered) {
        // A selected button prefers the plain hovered picture to no hover effect at all, and only
        // then shows its selected normal picture.
        if (NGLTexture* chosen = stateTexture(kHovered, true))
            return chosen;
        if (NGLTexture* chosen = stateTexture(kHovered, false))
            return chosen;
    }
    return stateTexture(kNormal, true);
}

NGLMatrix4 NGLButton::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Hit-testing passes leave the texture as the last drawing pass chose it.
    if (info != nullptr && !info->picking) {
        NGLTexture* chosen = chosenTexture();
        // The texture is replaced when the choice has changed, not at every update.
        if (chosen != texture())
            replaceTextureNow(chosen);
    }
    return NGLControl::updateWorldTransform(info);
}

void NGLButton::setNormalImage(NBitmap* bitmap, bool selectedSet)
{
    // The selected picture has a single property. The plain one is also requested as kBitmapKey,
    // which the button does not handle itself and passes down to its base classes.
    if (selectedSet) {
        request(bitmap, kSelectedNormalImageKey);
        return;
    }
    request(bitmap, kNormalImageKey);
    request(bitmap, kBitmapKey);
}

void NGLButton::setPushedImage(NBitmap* bitmap, bool selectedSet)
{
    request(bitmap, selectedSet ? kSelectedPushedImageKey : kPushedImageKey);
}

void NGLButton::setDisabledImage(NBitmap* bitmap, bool selectedSet)
{
    request(bitmap, selectedSet ? kSelectedDisabledImageKey : kDisabledImageKey);
}

void NGLButton::setHoveredImage(NBitmap* bitmap, bool selectedSet)
{
    request(bitmap, selectedSet ? kSelectedHoveredImageKey : kHoveredImageKey);
}

// Shared by the four image getters: the manager's current value, or the stored bitmap when the
// button has no manager.
static NSmartPtr<NBitmap> currentImage(NGLButton* button, uint32_t key)
{
    if (button->renderManager() == nullptr)
        return NSmartPtr<NBitmap>(as<NBitmap>(button->getProperty(key).get()));
    return button->renderManager()->currentBitmapValue(button, key);
}

NSmartPtr<NBitmap> NGLButton::normalImage(bool selectedSet)
{
    return currentImage(this, selectedSet ? kSelectedNormalImageKey : kNormalImageKey);
}

NSmartPtr<NBitmap> NGLButton::pushedImage(bool selectedSet)
{
    return currentImage(this, selectedSet ? kSelectedPushedImageKey : kPushedImageKey);
}

NSmartPtr<NBitmap> NGLButton::disabledImage(bool selectedSet)
{
    return currentImage(this, selectedSet ? kSelectedDisabledImageKey : kDisabledImageKey);
}

NSmartPtr<NBitmap> NGLButton::hoveredImage(bool selectedSet)
{
    return currentImage(this, selectedSet ? kSelectedHoveredImageKey : kHoveredImageKey);
}

bool NGLButton::isPushed()
{
    return currentBool(kPushedKey);
}

void NGLButton::setPushed(bool pushed)
{
    request(NNumber::numberWithBool(pushed), kPushedKey);
}

bool NGLButton::isSelected()
{
    return currentBool(kSelectedKey);
}

void NGLButton::setSelected(bool selected)
{
    request(NNumber::numberWithBool(selected), kSelectedKey);
}

bool NGLButton::isToggleMode()
{
    return currentBool(kToggleModeKey);
}

void NGLButton::setToggleMode(bool toggle)
{
    request(NNumber::numberWithBool(toggle), kToggleModeKey);
}

bool NGLButton::isHovered()
{
    return currentBool(kHoveredKey);
}

// Release-inside handlers run before click handlers. The items of a combobox rely on the first
// list to report a choice.
void NGLButton::performClick()
{
    fire(m_releaseInsideHandlers);
    fire(m_clickHandlers);
}

void NGLButton::released(bool inside)
{
    // The pushed state and m_tracking are reset before any handler runs, so a handler may change
    // the button or start something new without meeting a half-finished press.
    setPushed(false);
    m_tracking = false;
    if (inside) {
        // The callbacks see the new state.
        if (isToggleMode())
            setSelected(!isSelected());
        // A virtual call, so a subclass can add its own action to a click, as the combobox does to
        // open its list.
        performClick();
    } else {
        fire(m_releaseOutsideHandlers);
    }
}

void NGLButton::hideOwnTooltip()
{
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    if (notifier != nullptr)
        notifier->hideTooltip(this);
}

void NGLButton::touchesEvent(NGLMultiTouchEvent* event)
{
    if (!isEnabled())
        return;
    NGLTouch* touch = event != nullptr ? event->touchAt(0) : nullptr;
    if (touch == nullptr)
        return;
    if (touch->phase == NGLTouch::Began) {
        if (!m_tracking) {
            setPushed(true);
            m_tracking = true;
            fire(m_pressHandlers);
        }
    } else if (touch->phase == NGLTouch::Moved) {
        // Moves matter only for a press that began on this button; a finger sliding in from
        // elsewhere does not push it.
        if (!m_tracking)
            return;
        // The button follows the finger while held. Press, slide off, slide back and lift gives
        // pushed, not pushed, pushed, then a click. Comparing first avoids a request for each
        // move.
        bool inside = hitTestTouch(touch);
        bool pushed = isPushed();
        if (inside && !pushed)
            setPushed(true);
        else if (!inside && pushed)
            setPushed(false);
    } else if (touch->phase == NGLTouch::Ended && m_tracking) {
        released(hitTestTouch(touch));
    }
}

void NGLButton::mouseEvent(NGLMouseEvent* event)
{
    if (!isEnabled() || event == nullptr || event->kind != NGLMouseEvent::Button || event->button != 1)
        return;
    if (event->pressed) {
        hideOwnTooltip();
        // With the capture held, the release reaches this button even when the pointer has left
        // it, so the press can be ended properly.
        if (m_capturesPointer && m_renderManager != nullptr)
            m_renderManager->setHoveredObject(this);
        setPushed(true);
        m_tracking = true;
        fire(m_pressHandlers);
    } else if (m_tracking) {
        // The capture is given up before released runs, because a click handler may hand it to
        // something else, as the combobox does when it opens. The test leaves a capture taken by
        // another object alone.
        if (m_capturesPointer && m_renderManager != nullptr && m_renderManager->mouseCapture() == this)
            m_renderManager->setHoveredObject(nullptr);
        released(hitTestMouse(event));
    }
}

void NGLButton::tabletEvent(NGLTabletEvent* event)
{
    if (!isEnabled() || event == nullptr)
        return;
    if (event->isPrimaryButtonDown()) {
        // A held pen button is reported again and again; only the first report starts the press.
        if (m_tracking)
            return;
        hideOwnTooltip();
        // Unlike the mouse path, this does not look at m_capturesPointer.
        if (m_renderManager != nullptr)
            m_renderManager->setHoveredObject(this);
        setPushed(true);
        m_tracking = true;
        fire(m_pressHandlers);
    } else if (m_tracking) {
        if (m_renderManager != nullptr && m_renderManager->mouseCapture() == this)
            m_renderManager->setHoveredObject(nullptr);
        released(hitTestTablet(event));
    }
}

void NGLButton::handleEvent(NGLHiLevelEvent* event)
{
    // Runs before the enabled check, so a disabled button still shows and hides its tooltip.
    NGLControl::handleEvent(event);
    if (!isEnabled() || event == nullptr)
        return;
    if (auto* hover = queryInterfaceAs<NGLHoverEvent>(event)) {
        if (hover->phase == NGLHoverEvent::Entered) {
            // During a press the pushed look follows the pointer out of the button and back in,
            // while the press itself stays open until the release.
            if (m_tracking)
                setPushed(true);
            request(NNumber::numberWithBool(true), kHoveredKey);
        } else if (hover->phase == NGLHoverEvent::Exited) {
            if (m_tracking)
                setPushed(false);
            request(NNumber::numberWithBool(false), kHoveredKey);
        }
    } else if (queryInterfaceAs<NGLMouseOverWindowEvent>(event) != nullptr) {
        // This event ends a press under way as a release outside, without a click. NGLCombobox
        // holds the event back so that its press and open list survive it.
        if (m_tracking) {
            setPushed(false);
            m_tracking = false;
            fire(m_releaseOutsideHandlers);
        }
    }
    // Exactly two taps are wanted, so a third tap in a row does not run the handlers again.
    if (auto* tap = queryInterfaceAs<NGLTapEvent>(event); tap != nullptr && tap->tapCount == 2)
        fire(m_doubleTapHandlers);
}

// ---- Page button

NGLPageButton::NGLPageButton()
{
    // Render trees draw it without testing its bounds against the visible area.
    m_cullToView = false;
}

bool NGLPageButton::setProperty(NObject* value, uint32_t key)
{
    if (key == kHitDiameterKey) {
        // Anything but a number sets the diameter to 0, which leaves the exact centre as the only
        // point that hits.
        NNumber* number = as<NNumber>(value);
        m_hitDiameter = number != nullptr ? number->doubleValue() : 0;
        return true;
    }
    return NGLButton::setProperty(value, key);
}

NSmartPtr<NObject> NGLPageButton::getProperty(uint32_t key)
{
    if (key == kHitDiameterKey)
        return NNumber::numberWithDouble(m_hitDiameter);
    return NGLButton::getProperty(key);
}

double NGLPageButton::hitDiameter()
{
    if (m_renderManager == nullptr)
        return m_hitDiameter;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, kHitDiameterKey);
    return number != nullptr ? number->doubleValue() : 0;
}

void NGLPageButton::setHitDiameter(double diameter)
{
    request(NNumber::numberWithDouble(diameter), kHitDiameterKey);
}

// Replaces the rectangular hit test with a circle around the frame's centre. The diameter is a
// property of its own, so the touchable area can be larger or smaller than the picture. All three
// kinds of input come through here.
bool NGLPageButton::containsPoint(const NPoint* windowPoint)
{
    if (windowPoint == nullptr)
        return false;
    NRect frame = currentFrame();
    NPoint local = convertPointFromWindow(windowPoint);
    // The local point is relative to the frame's origin.
    double dx = local.x - frame.width / 2;
    double dy = local.y - frame.height / 2;
    double diameter = hitDiameter();
    // Compares squares, which needs no root. For diameter 40 the limit is 400, so a point 12
    // across and 16 up from the centre, 144 + 256, is just inside.
    return dx * dx + dy * dy <= diameter * diameter / 4;
}

bool NGLPageButton::hitTestTouch(NGLTouch* touch)
{
    return touch != nullptr && containsPoint(&touch->location);
}

bool NGLPageButton::hitTestMouse(NGLMouseEvent* event)
{
    return event != nullptr && containsPoint(&event->location);
}

bool NGLPageButton::hitTestTablet(NGLTabletEvent* event)
{
    if (event == nullptr)
        return false;
    NPoint at = event->location();
    return containsPoint(&at);
}

// ---- Bar

bool NGLBar::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kTextureSplitKey: {
        NGLVectorValue* vector = as<NGLVectorValue>(value);
        if (vector != nullptr) {
            // The four numbers are texture u positions: end of the left cap, start and end of the
            // middle, start of the right cap. Without a vector all four become 0.
            NGLVector4 v = vector->value();
            m_textureSplit = { v.x, v.y, v.z, v.w };
        } else {
            m_textureSplit = { 0, 0, 0, 0 };
        }
        return true;
    }
    case kLeftCapWidthKey:
        m_leftCapWidth = floatOf(value);
        return true;
    case kRightCapWidthKey:
        m_rightCapWidth = floatOf(value);
        return true;
    default:
        return NGLControl::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLBar::getProperty(uint32_t key)
{
    switch (key) {
    case kTextureSplitKey:
        return NGLVectorValue::create({ m_textureSplit[0], m_textureSplit[1], m_textureSplit[2], m_textureSplit[3] });
    case kLeftCapWidthKey:
        return NNumber::numberWithFloat(m_leftCapWidth);
    case kRightCapWidthKey:
        return NNumber::numberWithFloat(m_rightCapWidth);
    default:
        return NGLControl::getProperty(key);
    }
}

void NGLBar::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLSceneObject::attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
    // Three separate quads of four vertices each. They share no corners, because neighbouring
    // quads meet at the same x but may need different u values there.
    static const uint32_t indices[18] = { 0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8 };
    // Zeros only reserve the space; applyFrame writes the real positions.
    const float vertices[12 * kVertexFloats] = {};
    NGLVertexFormat format = dynamicMeshFormat();
    m_barModel = NGLModel::create(&format, vertices, 12 * kVertexFloats, indices, 18, false);
}

// Builds the bar's mesh, which happens nowhere else, so the texture, cap widths and split should
// be in place before the frame is applied. Without a texture the mesh stays as it was.
void NGLBar::applyFrame(const NRect* frame)
{
    NGLControl::applyFrame(frame);
    if (texture() == nullptr || m_barModel == nullptr)
        return;
    float w = float(m_bounds.width), h = float(m_bounds.height);
    float c = m_leftCapWidth, r = m_rightCapWidth;
    auto [s0, s1, s2, s3] = m_textureSplit;
    // For width 100, caps 10 and 20 and split 0.25, 0.5, 0.5, 0.75, the quads cover x 0 to 10, 10
    // to 80 and 80 to 100. Their u ranges are 0 to 0.25, 0.5 to 0.5 and 0.75 to 1.
    const float v[12 * kVertexFloats] = {
        0, 0, 0, 0, 1, c, 0, 0, s0, 1, c, h, 0, s0, 0, 0, h, 0, 0, 0, //
        c, 0, 0, s1, 1, w - r, 0, 0, s2, 1, w - r, h, 0, s2, 0, c, h, 0, s1, 0, //
        w - r, 0, 0, s3, 1, w, 0, 0, 1, 1, w, h, 0, 1, 0, w - r, h, 0, s3, 0, //
    };
    m_barModel->setVertices(v, 12 * kVertexFloats, false);
    uploadMesh();
}

// The first call creates the buffers and later ones refresh them. Without a state manager nothing
// happens, and drawMesh tries again because the vertex buffer is still missing.
void NGLBar::uploadMesh()
{
    NGLModel* model = m_barModel;
    if (model == nullptr || m_renderManager == nullptr || m_renderManager->stateManager() == nullptr)
        return;
    if (model->vertexBuffer() == nullptr)
        model->prepare(m_renderManager->stateManager());
    else
        model->updateBuffers();
}

NGLMatrix4 NGLBar::updateWorldTransform(const NGLPrepareInfo* info)
{
    // The parent's matrix is taken over unchanged. The bar's own position is added in render,
    // through the placement matrix.
    m_worldMatrix = info->parentWorld;
    m_projectionMatrix = info->projection;
    m_offset = info->offset;
    // Hit tests and drags read both: without the offset a bar inside a laid-out row is hit where it would
    // stand at the scene's origin, not where it is drawn.
    auto world = NGLTransformValue::create(m_worldMatrix);
    auto offset = NGLNPointValue::create(m_offset);
    if (m_renderManager != nullptr) {
        m_renderManager->setPropertyNow(this, world, kWorldKey);
        m_renderManager->setPropertyNow(this, offset, kOffsetKey);
    } else {
        setProperty(world, kWorldKey);
        setProperty(offset, kOffsetKey);
    }
    return m_worldMatrix;
}

// Draws m_barModel, whichever mesh that is; the caller supplies the position. This is how the
// slider reuses the method for its track.
void NGLBar::drawMesh(const NGLRenderInfo* info, const NGLMatrix4& placement)
{
    NGLTexture* texture = this->texture();
    NGLEffect* effect = this->effect();
    NGLModel* model = m_barModel;
    if (!isVisibleNow() || texture == nullptr || effect == nullptr || model == nullptr)
        return;
    if (model->vertexBuffer() == nullptr)
        uploadMesh();
    NGLMatrix4 mvp = NGLMatrix4::multiply(
        NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), NGLMatrix4::multiply(m_worldMatrix, placement));
    NIntSize bitmap = bitmapSizeInPoints();
    // A horizontal bar measures its pixel step against the bitmap, a vertical one against its
    // bounds. An empty bitmap also falls back to the bounds, which avoids dividing by zero. A
    // bitmap 20 points wide at scale 2 gives 1/40.
    float w = m_vertical || bitmap.width == 0 ? float(m_bounds.width) : float(bitmap.width);
    float h = m_vertical || bitmap.height == 0 ? float(m_bounds.height) : float(bitmap.height);
    const float pixelSize[2] = { 1.0f / (w * m_contentScale), 1.0f / (h * m_contentScale) };
    drawTexturedModel(effect, model, texture, mvp, m_alpha, pixelSize);
}

void NGLBar::render(const NGLRenderInfo* info)
{
    NGLMatrix4 placement = NGLMatrix4::translation(
        float(m_bounds.x + m_offset.x - m_viewportOrigin.x), float(m_bounds.y + m_offset.y - m_viewportOrigin.y), 0);
    drawMesh(info, placement);
}

void NGLBar::setTextureSplit(float leftCapEnd, float middleStart, float middleEnd, float rightCapStart)
{
    request(NGLVectorValue::create({ leftCapEnd, middleStart, middleEnd, rightCapStart }), kTextureSplitKey);
}

void NGLBar::setLeftCapWidth(float width)
{
    request(NNumber::numberWithFloat(width), kLeftCapWidthKey);
}

void NGLBar::setRightCapWidth(float width)
{
    request(NNumber::numberWithFloat(width), kRightCapWidthKey);
}

// ---- Slider

void NGLSlider::create(NSmartPtr<NGLSlider>& slider, NGLRenderManager* renderManager)
{
    slider = nMake<NGLSlider>();
    slider->initWithRenderManager(renderManager);
}

NGLSlider::~NGLSlider() = default;

// Stands in for the bar's initialisation instead of extending it, because the track needs 16
// vertices and four quads where the bar has 12 and three.
void NGLSlider::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLSceneObject::attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
    NGLButton::create(m_knob, renderManager);
    // The slider drags its knob; the knob itself takes no events.
    m_knob->applyEventsEnabled(false);
    addChildNow(m_knob);
    uint32_t indices[24];
    twoRowQuadIndices(indices);
    const float vertices[16 * kVertexFloats] = {};
    NGLVertexFormat format = dynamicMeshFormat();
    m_trackModel = NGLModel::create(&format, vertices, 16 * kVertexFloats, indices, 24, false);
    // The bar's uploadMesh and drawMesh work on m_barModel, so pointing it at the track makes both
    // serve the slider.
    m_barModel = m_trackModel;
    m_textureSplit = { 0.42f, 0.42f, 0.58f, 0.58f };
}

bool NGLSlider::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kValueKey:
        applyValue(floatOf(value));
        return true;
    case kInvertedKey:
        m_inverted = boolOf(value);
        return true;
    default:
        return NGLBar::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLSlider::getProperty(uint32_t key)
{
    switch (key) {
    case kValueKey:
        return NNumber::numberWithFloat(m_value);
    case kInvertedKey:
        return NNumber::numberWithBool(m_inverted);
    default:
        return NGLBar::getProperty(key);
    }
}

// The knob may be larger than the frame, so the bounds grow to hold it: a box 10 high with a knob
// 24 high reports 24.
NGLBBox NGLSlider::bounds()
{
    NGLBBox box = NGLBar::bounds();
    NIntSize knob = m_knob != nullptr ? m_knob->currentBitmapSizeInPoints() : NIntSize {};
    box.width = std::max(box.width, double(knob.width));
    box.height = std::max(box.height, double(knob.height));
    return box;
}

void NGLSlider::applyFrame(const NRect* frame)
{
    // The track is rebuilt at each update; the bar's own mesh is not used.
    NGLControl::applyFrame(frame);
}

// The knob is drawn as a separate object, so transparency, like the enabled state below, has to be
// passed on to it. The knob may still be missing if this is called before initialisation.
void NGLSlider::applyAlpha(float alpha)
{
    NGLBar::applyAlpha(alpha);
    if (m_knob != nullptr)
        m_knob->applyAlpha(alpha);
}

void NGLSlider::applyEnabled(bool enabled)
{
    NGLBar::applyEnabled(enabled);
    if (m_knob != nullptr)
        m_knob->applyEnabled(enabled);
}

// The handlers run whenever a value is applied, even an equal one. The changing and changed
// handlers are separate and run from the drag methods.
void NGLSlider::applyValue(float value)
{
    m_value = value;
    fire(m_valueAppliedHandlers);
}

// Fills 16 vertices, two rows of eight, for four quads: left cap, filled part, unfilled part,
// right cap. The left half of the texture holds the filled look and the right half the unfilled
// one. The buffer needs room for 80 floats.
void NGLSlider::buildTrack(float* out, NRect& knobFrame)
{
    float d = m_inverted ? 1 - m_value : m_value;
    NIntSize bitmap = bitmapSizeInPoints();
    NIntSize knob = m_knob != nullptr ? m_knob->bitmapSizeInPoints() : NIntSize {};
    float W = float(bitmap.width), H = float(bitmap.height);
    float kw = float(knob.width);
    auto [s0, s1, s2, s3] = m_textureSplit;
    // The track is one knob width shorter than the slider, because the knob's centre travels from
    // half a knob inside one end to half a knob inside the other.
    float trackW = std::trunc(float(m_bounds.width) - kw);
    float L = std::trunc(s0 * W);
    float R = std::trunc((1 - s3) * W);
    // Width 220, knob 20, bitmap 100 wide, split 0.25, 0.25, 0.75, 0.75 and value 0.25 give a
    // track of 200, caps of 25 and a fill of 50. The quads then cover 0 to 25, 25 to 50, 50 to 175
    // and 175 to 200.
    float fill = std::trunc(d * trackW);
    // The border between filled and unfilled stays between the caps. The upper limit is raised to
    // at least R because std::clamp requires its limits in order, which a very short track would
    // break.
    float fillC = std::clamp(fill, R, std::max(R, trackW - R));
    float mid = (s1 + s2) / 2;
    // One point of the bitmap in u. Stepping that far from the middle on either side keeps the two
    // looks from blending into each other at the border.
    float t = W > 0 ? 1 / W : 0;
    bool shortFill = fill < R;
    bool longFill = trackW - R < fill;
    const float xs[8] = { 0, L, L, fillC, fillC, trackW - R, trackW - R, trackW };
    // A cap that the fill does not reach, or passes, is drawn mirrored from the other end of the
    // texture. With the numbers above, value 0.05 fills 10, less than 25, so the left cap runs
    // from u 1 to 0.75 and looks unfilled.
    const float us[8] = { shortFill ? 1.0f : 0.0f, shortFill ? s3 : s0, s1, mid - t, mid + t, s2, longFill ? s0 : s3,
        longFill ? 0.0f : 1.0f };
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 8; ++i) {
            float* v = out + (row * 8 + i) * kVertexFloats;
            v[0] = xs[i];
            v[1] = row == 0 ? 0 : H;
            v[2] = 0;
            v[3] = us[i];
            v[4] = float(row);
        }
    }
    // The direction is already worked into d, so the knob moves with the fill in an inverted
    // slider too.
    NPoint origin = knobOrigin({ double(knob.width), double(knob.height) }, d);
    knobFrame = { origin.x, origin.y, double(knob.width), double(knob.height) };
}

NGLMatrix4 NGLSlider::updateWorldTransform(const NGLPrepareInfo* info)
{
    // The base call comes first: it stores the matrices and publishes the world matrix and offset
    // that drags read.
    NGLMatrix4 world = NGLBar::updateWorldTransform(info);
    float vertices[16 * kVertexFloats];
    NRect knobFrame {};
    buildTrack(vertices, knobFrame);
    // The knob follows the value in every update; the track only matters when it can be drawn.
    if (m_knob != nullptr)
        m_knob->applyFrame(&knobFrame);
    if (texture() == nullptr || m_trackModel == nullptr || effect() == nullptr)
        return world;
    m_trackModel->setVertices(vertices, 16 * kVertexFloats, false);
    uploadMesh();
    return world;
}

void NGLSlider::render(const NGLRenderInfo* info)
{
    NIntSize bitmap = bitmapSizeInPoints();
    NIntSize knob = m_knob != nullptr ? m_knob->bitmapSizeInPoints() : NIntSize {};
    // Half a knob to the right puts the end of the fill under the knob's centre: with a fill of 50
    // and a knob of 20, both are at 60. Vertically the track is centred on the knob, so a knob 24
    // high and a bitmap 10 high shift it by 7.
    NGLMatrix4 placement
        = NGLMatrix4::translation(float(m_bounds.x + m_offset.x - m_viewportOrigin.x + knob.width / 2.0),
            float(m_bounds.y + m_offset.y - m_viewportOrigin.y + (knob.height - bitmap.height) / 2.0), 0);
    drawMesh(info, placement);
}

float NGLSlider::value()
{
    if (m_renderManager == nullptr)
        return m_value;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, kValueKey);
    return number != nullptr ? number->floatValue() : 0;
}

void NGLSlider::setValue(float value)
{
    // Values outside 0 to 1 are clamped here, which is why the drag code can pass on whatever
    // valueAt returns.
    request(NNumber::numberWithFloat(std::clamp(value, 0.0f, 1.0f)), kValueKey);
}

void NGLSlider::animateValue(float value, float duration, float delay)
{
    // Without a manager nothing can run the animation, so the value jumps at once and duration and
    // delay are not used.
    if (m_renderManager == nullptr) {
        applyValue(value);
        return;
    }
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(this->value()),
        NNumber::numberWithFloat(value), kValueKey, false, false, duration, delay);
}

float NGLSlider::scaledValue()
{
    return m_minimum + value() * (m_maximum - m_minimum);
}

// Maps the caller's range to 0 to 1: with minimum 10 and maximum 30, 15 becomes 0.25. The two
// limits must differ, since their difference is the divisor.
void NGLSlider::setScaledValue(float value)
{
    setValue((value - m_minimum) / (m_maximum - m_minimum));
}

void NGLSlider::animateScaledValue(float value, float duration, float delay)
{
    animateValue((value - m_minimum) / (m_maximum - m_minimum), duration, delay);
}

bool NGLSlider::isInverted()
{
    return currentBool(kInvertedKey);
}

void NGLSlider::setInverted(bool inverted)
{
    request(NNumber::numberWithBool(inverted), kInvertedKey);
}

void NGLSlider::setValueWhileDragging(float value)
{
    setValue(value);
    fire(m_valueChangingHandlers);
}

void NGLSlider::setValueAtEnd(float value)
{
    setValue(value);
    fire(m_valueChangedHandlers);
}

NPoint NGLSlider::knobOrigin(const NSize& knobSize, float value)
{
    // m_bounds belongs to the render side. Elsewhere, when there is a manager, the width comes
    // from currentFrame.
    double width = m_renderManager != nullptr && !onRenderSide() ? currentFrame().width : m_bounds.width;
    return { (width - knobSize.width) * double(value), 0 };
}

NSize NGLSlider::knobSize()
{
    NIntSize size = m_knob != nullptr ? m_knob->currentBitmapSizeInPoints() : NIntSize {};
    return { double(size.width), double(size.height) };
}

NPoint NGLSlider::parentOffset()
{
    // Only the offset is wanted; the matrix is there because published fills in both.
    NGLMatrix4 world;
    NPoint offset {};
    published(world, offset);
    return offset;
}

// Turns a pointer position into a value so that the knob's centre lies under the pointer. With the
// frame at 100, width 220, no offset and knob 20, x 160 gives (160 - 100 - 10) / 200 = 0.25, or
// 0.75 when inverted. The result is not limited to 0 to 1, and a slider no wider than its knob
// uses 0 before any inversion.
float NGLSlider::valueAt(double x)
{
    NRect frame = currentFrame();
    double kw = knobSize().width;
    double span = frame.width - kw;
    float v = span != 0 ? float((x - frame.x - parentOffset().x - kw / 2) / span) : 0.0f;
    return isInverted() ? 1 - v : v;
}

// A press on the knob starts a drag and leaves the value alone. A press elsewhere first moves the
// value to that point and runs the changed handlers, and only then decides whether a drag begins.
void NGLSlider::beginDragAt(const NPoint& point)
{
    NRect frame = currentFrame();
    NPoint offset = parentOffset();
    NRect knob = m_knob != nullptr ? m_knob->currentFrame() : NRect {};
    if (insideRect(point, frame.x + offset.x + knob.x, frame.y + offset.y + knob.y, knob.width, knob.height)) {
        m_dragging = true;
        return;
    }
    m_dragging = false;
    setValueAtEnd(valueAt(point.x));
    NSize size = knobSize();
    double x = frame.x + offset.x + (frame.width - size.width) * double(value());
    m_dragging = insideRect(point, x, frame.y + offset.y, size.width, size.height);
}

void NGLSlider::endDrag(double x)
{
    // Cleared before the handlers run, so one that touches the capture does not end the same drag
    // again through hoverEnded.
    m_dragging = false;
    if (m_knob != nullptr)
        m_knob->setPushed(false);
    setValueAtEnd(valueAt(x));
}

void NGLSlider::touchesEvent(NGLMultiTouchEvent* event)
{
    // The general press and release handlers run first, before the slider looks at whether it is
    // enabled.
    NGLControl::touchesEvent(event);
    NGLTouch* touch = event != nullptr ? event->touchAt(0) : nullptr;
    if (!isEnabled() || touch == nullptr)
        return;
    double x = touch->location.x;
    if (touch->phase == NGLTouch::Began && !m_dragging) {
        NRect frame = currentFrame();
        NPoint offset = parentOffset();
        NRect knob = m_knob != nullptr ? m_knob->currentFrame() : NRect {};
        double left = frame.x + offset.x + knob.x;
        // A finger may miss the knob by kGrabMargin on either side, and its height is not checked.
        // Unlike a mouse press, a touch beside the knob does not move the value.
        m_dragging = x >= left - kGrabMargin && x <= left + knob.width + kGrabMargin;
        if (m_dragging && m_knob != nullptr)
            m_knob->setPushed(true);
    } else if (touch->phase == NGLTouch::Ended) {
        if (m_dragging)
            endDrag(x);
    } else if (m_dragging) {
        setValueWhileDragging(valueAt(x));
    }
}

void NGLSlider::mouseEvent(NGLMouseEvent* event)
{
    NGLControl::mouseEvent(event);
    if (!isEnabled() || event == nullptr)
        return;
    if (event->kind == NGLMouseEvent::Button && event->button == 1) {
        if (event->pressed && !m_dragging) {
            beginDragAt(event->location);
            if (m_dragging) {
                // The capture keeps moves coming when the pointer leaves the slider during the
                // drag.
                if (m_renderManager != nullptr)
                    m_renderManager->setHoveredObject(this);
                if (m_knob != nullptr)
                    m_knob->setPushed(true);
            }
        } else if (!event->pressed && m_dragging && m_renderManager != nullptr) {
            // Releasing the capture ends the drag through hoverEnded.
            m_renderManager->setHoveredObject(nullptr);
        }
    } else if (event->kind == NGLMouseEvent::Move && m_dragging) {
        setValueWhileDragging(valueAt(event->location.x));
    }
}

void NGLSlider::tabletEvent(NGLTabletEvent* event)
{
    NGLControl::tabletEvent(event);
    if (!isEnabled() || event == nullptr)
        return;
    NPoint at = event->location();
    if (event->isPrimaryButtonDown()) {
        // The pen reports a held button in each event: once a drag has begun, further events move
        // the value, and until then each one tries to begin it.
        if (m_dragging) {
            setValueWhileDragging(valueAt(at.x));
        } else {
            beginDragAt(at);
            if (m_dragging) {
                if (m_renderManager != nullptr)
                    m_renderManager->setHoveredObject(this);
                if (m_knob != nullptr)
                    m_knob->setPushed(true);
            }
        }
    } else if (m_dragging && m_renderManager != nullptr) {
        // Lifting the pen only gives up the capture; the drag itself ends in hoverEnded, as it
        // does for the mouse.
        m_renderManager->setHoveredObject(nullptr);
    }
}

// Common end of mouse and pen drags, reached whether the slider gave up the capture or another
// object took it.
void NGLSlider::hoverEnded(NGLSceneObject* newCapture)
{
    NGLBar::hoverEnded(newCapture);
    // Taking the capture again while dragging does not end the drag.
    if (!m_dragging || newCapture == this)
        return;
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    // There is no input event at hand here, so the final position comes from the notifier's
    // pointer.
    endDrag(notifier != nullptr ? notifier->currentPointer().x : 0);
}
