/*
 * Tilts and turns a scrolled content plane under a perspective camera. handleEvent turns
 * one-finger pans into requests for tilt, rotation and angular velocity and hands other gestures
 * to the base's scrolling. The values end up in setProperty, where the apply methods limit the
 * tilt and wrap the rotation. For drawing, updateWorldTransform first lets stepScroll advance the
 * motion, then builds the children's view matrix from angles, offset and zoom. The tracking flag
 * decides who drives the angles: the gesture while it is set, inertia once it is cleared.
 */
#include "ngl/widgets/NGLRotateRenderTree.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateManager.h"
#include "ngl/imaging/NColor.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

NGLRotateRenderTree::NGLRotateRenderTree()
{
    // The projection is set up per frame, not rebuilt from the frame.
    m_projectionFollowsFrame = false;
}

float NGLRotateRenderTree::wrapRotation(float rotation)
{
    // Whole turns are taken off: 7.0 becomes 7.0 - 6.283 = 0.717, and -1.571 has floor(-0.25) =
    // -1, so a turn is added to give 4.712. Exactly 2 pi passes unchanged.
    const float twoPi = 2 * kPi;
    if (rotation < 0 || rotation > twoPi)
        rotation = rotation - std::floor(rotation / twoPi) * twoPi;
    return rotation;
}

void NGLRotateRenderTree::applyTilt(float tilt)
{
    m_tilt = tilt;
    // The limits hold only with both flags set; with either one cleared the tilt is taken as
    // given.
    if (m_tiltLimitFlags[0] && m_tiltLimitFlags[1])
        m_tilt = std::clamp(m_tilt, m_minimumTilt, m_maximumTilt);
}

void NGLRotateRenderTree::applyRotation(float rotation)
{
    m_rotation = wrapRotation(rotation);
}

void NGLRotateRenderTree::applyRotationEnabled(bool enabled)
{
    m_rotationEnabled = enabled;
}

bool NGLRotateRenderTree::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kRotationEnabledKey: {
        // A value that does not yield an NGLBoolValue counts as false and switches rotation off.
        NGLBoolValue* flag = as<NGLBoolValue>(value);
        applyRotationEnabled(flag != nullptr && flag->value());
        return true;
    }
    case kTiltKey:
        applyTilt(floatOf(value));
        return true;
    case kRotationKey:
        applyRotation(floatOf(value));
        return true;
    case kAngularVelocityKey: {
        NGLNPointValue* point = as<NGLNPointValue>(value);
        m_angularVelocity = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    default:
        return NGLScrollRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLRotateRenderTree::getProperty(uint32_t key)
{
    switch (key) {
    case kRotationEnabledKey:
        return NGLBoolValue::create(m_rotationEnabled);
    case kTiltKey:
        return NNumber::numberWithFloat(m_tilt);
    case kRotationKey:
        return NNumber::numberWithFloat(m_rotation);
    case kAngularVelocityKey:
        return NGLNPointValue::create(m_angularVelocity);
    default:
        return NGLScrollRenderTree::getProperty(key);
    }
}

void NGLRotateRenderTree::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLScrollRenderTree::initWithRenderManager(renderManager);
    setClearColor(NColor::colorWithRGBA(255, 255, 255, 255));
    // Tilted content can overlap along the line of sight, so the tree writes depth and clears it
    // with each colour clear.
    setDepthBufferNow(true);
    m_depthWrite = true;
    m_clearMask |= NGLStateManager::kClearDepth;
    m_cullingEnabled = true;
}

// ---- Readers and requests

bool NGLRotateRenderTree::currentRotationEnabled()
{
    NSmartPtr<NObject> held = current(kRotationEnabledKey);
    NGLBoolValue* flag = as<NGLBoolValue>(held.get());
    return flag != nullptr && flag->value();
}

void NGLRotateRenderTree::setRotationEnabled(bool enabled)
{
    request(NGLBoolValue::create(enabled), kRotationEnabledKey);
}

float NGLRotateRenderTree::currentTilt()
{
    // This asks the render manager, if there is one, and not the field that tiltNow() reads.
    return floatOf(current(kTiltKey));
}

void NGLRotateRenderTree::setTilt(float tilt)
{
    request(NNumber::numberWithFloat(tilt), kTiltKey);
}

float NGLRotateRenderTree::currentRotation()
{
    return floatOf(current(kRotationKey));
}

void NGLRotateRenderTree::setRotation(float rotation)
{
    request(NNumber::numberWithFloat(rotation), kRotationKey);
}

void NGLRotateRenderTree::animateAngle(
    uint32_t key, float from, float to, float duration, float delay, const NGLAnimationCurve& curve)
{
    // Without a render manager the end value is set at once, and duration, delay and curve have no
    // effect.
    if (m_renderManager == nullptr) {
        setProperty(NNumber::numberWithFloat(to), key);
        return;
    }
    m_renderManager->requestAnimatedPropertyChange(
        this, NNumber::numberWithFloat(from), NNumber::numberWithFloat(to), key, false, false, curve, duration, delay);
}

void NGLRotateRenderTree::animateTilt(float tilt, float duration, float delay)
{
    animateAngle(kTiltKey, currentTilt(), tilt, duration, delay, NGLAnimationCurve());
}

void NGLRotateRenderTree::animateRotation(float rotation, float duration, float delay)
{
    animateAngle(kRotationKey, currentRotation(), rotation, duration, delay, NGLAnimationCurve());
}

void NGLRotateRenderTree::animateTiltWith(float tilt, float duration, float delay, const NGLAnimationCurve& curve)
{
    animateAngle(kTiltKey, currentTilt(), tilt, duration, delay, curve);
}

void NGLRotateRenderTree::animateRotationWith(
    float rotation, float duration, float delay, const NGLAnimationCurve& curve)
{
    animateAngle(kRotationKey, currentRotation(), rotation, duration, delay, curve);
}

void NGLRotateRenderTree::setZoomScale(float scale)
{
    // The negated comparison also refuses NaN. Unlike the base method, this one leaves the content
    // offset where it is.
    if (!(scale > 0) || !std::isfinite(scale))
        return;
    float minimum = currentMinimumZoomScale();
    request(NNumber::numberWithFloat(std::clamp(scale, minimum, std::max(minimum, currentMaximumZoomScale()))),
        kZoomScaleKey);
}

void NGLRotateRenderTree::showBoxAnimated(const NGLBBox& box, float duration, float delay)
{
    NRect content = currentContentRect();
    // The box height is added to both sides to leave room for the tilted view. Content 1000 x 800
    // and a box 200 wide, 100 high and 100 deep give min(1000 / 300, 800 / 200) = 3.33 before the
    // limits.
    double zoom = std::min(content.width / (box.width + box.height), content.height / (box.height + box.depth));
    float minimum = currentMinimumZoomScale();
    float limited = std::clamp(float(zoom), minimum, std::max(minimum, currentMaximumZoomScale()));
    if (!(limited > 0))
        return;
    double a = double(currentRotation()) - double(kPi);
    // The aim point moves off the centre of the box's footprint by tan(tilt) times its height, in
    // a direction that follows the rotation. At rotation 0, tilt 0.5 and height 100 the shift is
    // about -54.6 in z; at tilt 0 there is none.
    double t = std::tan(double(currentTilt())) * box.height;
    NPoint offset { box.x + box.width / 2 + t * std::sin(a), box.z + box.depth / 2 + t * std::cos(a) };
    if (m_renderManager == nullptr) {
        applyContentOffset(offset);
        applyZoomScale(limited);
        return;
    }
    m_renderManager->requestAnimatedPropertyChange(this, NGLNPointValue::create(currentContentOffset()),
        NGLNPointValue::create(offset), kContentOffsetKey, false, false, duration, delay);
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(currentZoomScale()),
        NNumber::numberWithFloat(limited), kZoomScaleKey, false, false, duration, delay);
}

// ---- Gestures

int32_t NGLRotateRenderTree::rotationDirectionAt(const NPoint&)
{
    // One sign for the whole frame: a positive x translation lowers the rotation. An override can
    // choose the sign by where the drag started.
    return -1;
}

void NGLRotateRenderTree::handleScrollEvent(NGLHiLevelEvent* event)
{
    dispatchGesture(event);
}

void NGLRotateRenderTree::handleEvent(NGLHiLevelEvent* event)
{
    auto* pan = queryInterfaceAs<NGLPanEvent>(event);
    if (pan == nullptr) {
        handleScrollEvent(event);
        return;
    }
    const double tx = pan->translation.x, ty = pan->translation.y;
    const double vx = pan->velocity.x * double(0.2f), vy = pan->velocity.y * double(-0.2f);
    // The flag holds from Began to Ended, so a pan that began as a scroll stays one even if a
    // finger lifts on the way.
    if (m_passingThrough || !currentRotationEnabled() || pan->touchCount == 2) {
        if (pan->phase == NGLHiLevelEvent::Began)
            m_passingThrough = true;
        else if (pan->phase == NGLHiLevelEvent::Ended)
            m_passingThrough = false;
        // The y axis is reversed for the base, in the translation here and in vy above, so both
        // keep the same sense.
        auto scroll
            = NGLPanEvent::create(pan->phase, pan->touchCount, pan->location.x, pan->location.y, tx, -ty, vx, vy);
        handleScrollEvent(scroll);
        return;
    }
    if (!m_rotating && pan->touchCount != 1)
        return;
    if (pan->phase == NGLHiLevelEvent::Began) {
        // Later changes are computed from these start angles and the total translation, so steps
        // do not add up rounding errors.
        m_tiltAtGestureStart = currentTilt();
        m_rotationAtGestureStart = currentRotation();
        m_rotating = true;
        m_rotationDirection = 0;
        request(NNumber::numberWithBool(true), kTrackingKey);
    } else if (pan->phase == NGLHiLevelEvent::Changed) {
        NRect frame = currentFrame();
        double shorter = std::min(frame.width, frame.height);
        // A drag as long as the shorter frame side turns by pi / 2: with 400 units, 100 units give
        // pi / 8. An empty frame gives 0 and no turn.
        double k = shorter > 0 ? double(kPi) / (2 * shorter) : 0;
        // Location less translation is the point where the drag started; y is added because the
        // two run in opposite senses. The sign is then kept for the rest of the gesture.
        if (m_rotationDirection == 0)
            m_rotationDirection = rotationDirectionAt({ pan->location.x - tx, pan->location.y + ty });
        double direction = double(m_rotationDirection);
        if (tx != 0)
            setRotation(float(double(m_rotationAtGestureStart) + tx * k * direction));
        if (ty != 0)
            setTilt(float(double(m_tiltAtGestureStart) + ty * k));
        // x of the angular velocity feeds the tilt and y the rotation. The minus undoes the sign
        // already put into vy.
        double limit = double(contentScale()) * 500;
        NPoint velocity { -std::clamp(vy, -limit, limit), std::clamp(vx, -limit, limit) * direction };
        request(NGLNPointValue::create(velocity), kAngularVelocityKey);
    } else if (pan->phase == NGLHiLevelEvent::Ended) {
        m_rotating = false;
        request(NNumber::numberWithBool(false), kTrackingKey);
    }
}

// ---- Frame step and transform

bool NGLRotateRenderTree::decayAngle(float& angle, double& velocity, float deceleration, float dt)
{
    if (velocity == 0)
        return false;
    // Velocity falls linearly. From 100 with deceleration 600 and dt 0.1 the angle gains 0.1 and
    // the velocity drops to 40; the next step adds 0.04 and would reach -20, so it ends at 0.
    angle = float(double(angle) + velocity * double(dt) * 0.01);
    double slowed = velocity - std::copysign(double(deceleration) * double(dt), velocity);
    velocity = (slowed > 0) == (velocity > 0) ? slowed : 0;
    return true;
}

bool NGLRotateRenderTree::stepScroll(const NSize& viewport, float dt)
{
    bool moving = NGLScrollRenderTree::stepScroll(viewport, dt);
    // During a gesture the angles come from handleEvent, and inertia must not add to them.
    if (m_tracking)
        return moving;
    float deceleration = m_contentScale * 600;
    float tilt = m_tilt, rotation = m_rotation;
    // With an axis's inertia flag off, decayAngle is not called: its velocity stays stored and
    // asks for no further frames.
    bool tilted = m_tiltInertia && decayAngle(tilt, m_angularVelocity.x, deceleration, dt);
    bool turned = m_rotationInertia && decayAngle(rotation, m_angularVelocity.y, deceleration, dt);
    // The local angles may have run past the tilt limits or a full turn; applyTilt and
    // applyRotation correct that when the property is set.
    setNow(NNumber::numberWithFloat(tilt), kTiltKey);
    setNow(NNumber::numberWithFloat(rotation), kRotationKey);
    return moving || tilted || turned;
}

NGLMatrix4 NGLRotateRenderTree::updateWorldTransform(const NGLPrepareInfo* info)
{
    auto* context = const_cast<NGLPrepareInfo*>(info);
    // Picking must not advance time, and a running offset or zoom animation would be overwritten
    // by the step.
    if (!info->picking && !isAnimatingProperty(kContentOffsetKey) && !isAnimatingProperty(kZoomScaleKey)) {
        // A zero viewport lets the offset reach the content's edges: content 0 to 1000 allows 0 to
        // 1000, where a view of 400 at zoom 1 would allow 200 to 800.
        if (stepScroll({ 0, 0 }, info->frameDelta))
            context->needsAnotherFrame = true;
    }
    NRect f = frame();
    double shorter = std::min(m_contentRect.width, m_contentRect.height);
    // At zoom 1 the shorter content side spans 2 units, which is what the projection below is
    // sized for.
    float s = shorter > 0 ? float(2 * double(m_zoomScale) / shorter) : 0;
    double v = std::max(info->viewport.width, info->viewport.height);
    auto ox = float(m_contentOffset.x), oy = float(m_contentOffset.y);
    NGLMatrix4 view = NGLMatrix4::identity();
    // The camera looks straight down y, so the up vector has to be another axis, here z.
    view.lookAt(ox, 3.0f, oy, ox, 0, oy, 0, 0, 1);
    view.translate(float(double(ox) - (v > 0 ? f.x / v : 0)), 0, float(double(oy) + (v > 0 ? f.y / v : 0)));
    // A content point meets these calls from the last to the first: the offset moves to the
    // origin, then comes scale, turn and tilt. Tilting after turning keeps the tilt axis fixed to
    // the screen.
    view.rotateX(m_tilt);
    view.rotateY(m_rotation);
    view.scale(s, s, s);
    view.translate(-ox, 0, -oy);
    const bool ownTarget = usesOwnFrameBuffer(info->picking);
    if (ownTarget && f.height > 0) {
        // The camera 3 units above the plane sees the shorter content side whole at zoom 1.
        m_projection = NGLMatrix4::perspective(2 * std::atan(1.0f / 3), float(f.width / f.height), 0.1f, 100);
        m_cullingProjection = m_projection;
    }
    NSmartPtr<NGLPrepareInfo> inner = info->createCopy();
    inner->parentWorld = view;
    if (ownTarget)
        inner->projection = m_projection;
    inner->offset = {};
    prepareChildren(inner);
    // The children wrote to a copy, so their wish for another frame has to be carried back to the
    // caller's info.
    if (inner->needsAnotherFrame)
        context->needsAnotherFrame = true;
    if (parent() == nullptr && !m_offscreen)
        return info->parentWorld;
    return spriteWorldTransform(info);
}
