/*
 * Scrolls and zooms a content rectangle inside a frame, with inertia, spring-back at the edges and
 * fading scroll bars. Gestures enter through handleEvent and become property requests, which go
 * through the render manager or, without one, straight to setProperty. While the tracking flag is
 * set the gesture owns offset and zoom; afterwards stepScroll, called from updateWorldTransform,
 * plays out velocity and brings both back within their limits. The same transform pass places the
 * children, lays out the bars and asks for further frames while something still moves. The content
 * offset is the content point shown at the middle of the view, which the clamping and anchor
 * arithmetic rely on.
 */
#include "ngl/widgets/NGLScrollRenderTree.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/widgets/NGLWidgetSupport.h"

using namespace nglwidgets;

namespace {

// The single-precision constants of the rules, kept as the floats they are.
constexpr double kInertiaDecay = double(0.9f);
// Spring speed is 6.666 times the remaining distance per second, but at least 0.0130208 of the
// larger content side per second. For a side of 1000 the floor is about 13 units per second and
// takes over in the last 2 units, so the approach ends instead of creeping on.
constexpr double kSpringSpeedFactor = double(6.666f);
constexpr double kSpringMinimumSpeedFactor = 0.0130208;

// NaN fails the first comparison and infinity the second, so what passes can be used as a divisor.
bool validZoom(float zoom)
{
    return zoom > 0 && std::isfinite(zoom);
}

double roundHalfAway(double value)
{
    // Halves go away from zero, whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
    return std::round(value);
}

} // namespace

// ---- Scroll bar

void NGLScrollBar::create(NSmartPtr<NGLScrollBar>& bar, NGLRenderManager* renderManager)
{
    bar = nMake<NGLScrollBar>();
    bar->initWithRenderManager(renderManager);
}

bool NGLScrollBar::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kKnobLengthKey:
        m_knobLength = floatOf(value);
        return true;
    case kKnobOffsetKey:
        m_knobOffset = floatOf(value);
        return true;
    default:
        return NGLBar::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLScrollBar::getProperty(uint32_t key)
{
    switch (key) {
    case kKnobLengthKey:
        return NNumber::numberWithFloat(m_knobLength);
    case kKnobOffsetKey:
        return NNumber::numberWithFloat(m_knobOffset);
    default:
        return NGLBar::getProperty(key);
    }
}

void NGLScrollBar::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLSceneObject::attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
    // Three separate quads of two triangles each. The corner numbers must match those in
    // buildMesh, and the quads share no vertices because each has its own texture coordinates.
    static const uint32_t indices[18] = { 0, 2, 10, 0, 10, 11, 4, 6, 8, 4, 8, 9, 1, 7, 5, 1, 5, 3 };
    // The zeros only size the buffer; updateWorldTransform writes the real vertices once there is
    // a texture.
    const float vertices[12 * kVertexFloats] = {};
    NGLVertexFormat format = dynamicMeshFormat();
    m_barModel = NGLModel::create(&format, vertices, 12 * kVertexFloats, indices, 18, false);
}

void NGLScrollBar::applyFrame(const NRect* frame)
{
    NGLControl::applyFrame(frame);
}

void NGLScrollBar::buildMesh(float* out, float tw, float th) const
{
    // Lengths here are texture pixels, not layout units; layoutScrollBar passes the knob length
    // already multiplied by the content scale, and placement() scales the mesh back down.
    const float K = m_knobLength;
    auto [s0, s1, s2, s3] = m_textureSplit;
    // Half the texture's length goes to each end, so the ends keep their shape and only the middle
    // stretches. With a texture 20 long and a knob of 100 the pieces are 0 to 10, 10 to 90 and 90
    // to 100. layoutScrollBar keeps a knob at least as long as the texture, so the middle does not
    // turn negative.
    const float cap = m_vertical ? th / 2 : tw / 2;
    const float across = m_vertical ? tw : th;
    // Horizontal bars take u 0 at the near side, vertical bars 1.
    const float nearU = m_vertical ? 1.0f : 0.0f, farU = 1.0f - nearU;
    struct Quad {
        float from, to, vFrom, vTo, uNear, uFar;
        uint32_t corners[4]; // (from, near), (to, near), (to, far), (from, far)
    };
    const Quad quads[3] = {
        { 0, cap, 0, s3, nearU, farU, { 4, 6, 8, 9 } },
        { cap, K - cap, s2, s1, farU, nearU, { 1, 7, 5, 3 } },
        { K - cap, K, s0, 1, nearU, farU, { 0, 2, 10, 11 } },
    };
    for (const Quad& q : quads) {
        const float a[4] = { q.from, q.to, q.to, q.from };
        const float c[4] = { 0, 0, across, across };
        const float v[4] = { q.vFrom, q.vTo, q.vTo, q.vFrom };
        const float u[4] = { q.uNear, q.uNear, q.uFar, q.uFar };
        for (int k = 0; k < 4; ++k) {
            float* p = out + q.corners[k] * kVertexFloats;
            // Quads are described along and across the bar; a vertical bar swaps the two when they
            // become x and y.
            p[0] = m_vertical ? c[k] : a[k];
            p[1] = m_vertical ? a[k] : c[k];
            p[2] = 0;
            p[3] = u[k];
            p[4] = v[k];
        }
    }
}

NGLMatrix4 NGLScrollBar::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = spriteWorldTransform(info);
    NGLTexture* texture = this->texture();
    // The world transform is returned in any case; without a visible, textured bar the mesh is
    // left as it was.
    if (!isVisibleNow() || texture == nullptr || m_barModel == nullptr || effect() == nullptr)
        return world;
    float vertices[12 * kVertexFloats];
    buildMesh(vertices, float(texture->size().width), float(texture->size().height));
    m_barModel->setVertices(vertices, 12 * kVertexFloats, false);
    uploadMesh();
    return world;
}

NGLMatrix4 NGLScrollBar::placement() const
{
    NGLTexture* texture = this->texture();
    double width = texture != nullptr ? double(texture->size().width) : 0;
    float scale = m_contentScale > 0 ? m_contentScale : 1;
    double x = m_bounds.x, y = m_bounds.y;
    if (m_vertical) {
        // A vertical bar sits against the right edge of its bounds. With bounds 300 wide and a
        // texture of 12 pixels at scale 2 it starts 294 units in.
        x += m_bounds.width - width / double(scale);
        y += double(m_knobOffset);
    } else {
        x += double(m_knobOffset);
    }
    x += m_offset.x - m_viewportOrigin.x;
    y += m_offset.y - m_viewportOrigin.y;
    NGLMatrix4 placed = NGLMatrix4::translation(float(x), float(y), 0);
    // The mesh is built in pixels, so it shrinks by the content scale, while the knob offset above
    // is already in layout units.
    placed.scale(1 / scale, 1 / scale, 1);
    return placed;
}

void NGLScrollBar::render(const NGLRenderInfo* info)
{
    if (texture() == nullptr || m_alpha <= 0)
        return;
    drawMesh(info, placement());
}

void NGLScrollBar::setKnobLength(float length)
{
    request(NNumber::numberWithFloat(length), kKnobLengthKey);
}

float NGLScrollBar::currentKnobLength()
{
    // With a render manager its value for the key is read; the field serves only a bar without
    // one.
    return m_renderManager != nullptr ? floatOf(m_renderManager->currentNumberValue(this, kKnobLengthKey))
                                      : m_knobLength;
}

void NGLScrollBar::setKnobOffset(float offset)
{
    request(NNumber::numberWithFloat(offset), kKnobOffsetKey);
}

float NGLScrollBar::currentKnobOffset()
{
    return m_renderManager != nullptr ? floatOf(m_renderManager->currentNumberValue(this, kKnobOffsetKey))
                                      : m_knobOffset;
}

// ---- Scroll render tree: properties

NGLScrollRenderTree::NGLScrollRenderTree() = default;
NGLScrollRenderTree::~NGLScrollRenderTree() = default;

void NGLScrollRenderTree::request(NObject* value, uint32_t key)
{
    // Without a render manager there is nobody to hold the request, so the value is applied at
    // once and the tree still works on its own.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, value, key);
    else
        setProperty(value, key);
}

void NGLScrollRenderTree::setNow(NObject* value, uint32_t key)
{
    // Used by the frame step, whose results are needed by the transform code in the same pass.
    if (m_renderManager != nullptr)
        m_renderManager->setPropertyNow(this, value, key);
    else
        setProperty(value, key);
}

NSmartPtr<NObject> NGLScrollRenderTree::current(uint32_t key)
{
    // The readers below go through here, so a gesture handler computes from the manager's value
    // and not directly from the fields that the drawing code uses.
    if (m_renderManager != nullptr)
        return m_renderManager->currentValue(this, key);
    return getProperty(key);
}

bool NGLScrollRenderTree::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kTrackingKey:
        m_tracking = boolOf(value);
        // During a gesture zoomChanged moves the offset about the anchor itself. If applyZoomScale
        // did so as well, the offset would be moved twice. stepScroll turns this back on after
        // tracking ends.
        if (m_tracking)
            m_anchorFollowsZoom = false;
        return true;
    case kZoomingKey:
        m_zooming = boolOf(value);
        return true;
    case kContentRectKey: {
        NGLRectValue* rect = as<NGLRectValue>(value);
        applyContentRect(rect != nullptr ? rect->value() : NRect {});
        return true;
    }
    case kZoomAnchorKey:
        if (NGLNPointValue* point = as<NGLNPointValue>(value))
            m_zoomAnchor = point->value();
        else
            m_zoomAnchor.x = -1;
        return true;
    case kContentOffsetKey: {
        NGLNPointValue* point = as<NGLNPointValue>(value);
        applyContentOffset(point != nullptr ? point->value() : NPoint {});
        return true;
    }
    case kVelocityKey: {
        NGLNPointValue* point = as<NGLNPointValue>(value);
        m_velocity = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    case kZoomScaleKey: {
        // The step and the transforms divide by the zoom: a zoom at or below 0 is refused.
        float zoom = floatOf(value);
        if (validZoom(zoom))
            applyZoomScale(zoom);
        return true;
    }
    case kMinimumZoomScaleKey:
    case kMaximumZoomScaleKey: {
        float limit = floatOf(value);
        // Each limit is checked alone, so the minimum may exceed the maximum for a time; code that
        // uses the pair takes the larger of the two as its upper bound.
        if (validZoom(limit))
            (key == kMinimumZoomScaleKey ? m_minimumZoomScale : m_maximumZoomScale) = limit;
        return true;
    }
    case kScrollBarInsetsKey: {
        NGLMarginValue* insets = as<NGLMarginValue>(value);
        // The order is left, right, top, bottom. New insets reach the bars when applyFrame next
        // computes their area.
        m_scrollBarInsets = insets != nullptr ? insets->value() : std::array<double, 4> {};
        return true;
    }
    case kBouncesKey:
        m_bounces = boolOf(value);
        return true;
    case kBouncesZoomKey:
        m_bouncesZoom = boolOf(value);
        return true;
    default:
        return NGLRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLScrollRenderTree::getProperty(uint32_t key)
{
    switch (key) {
    case kTrackingKey:
        return NNumber::numberWithBool(m_tracking);
    case kZoomingKey:
        return NNumber::numberWithBool(m_zooming);
    case kContentRectKey:
        return NGLRectValue::create(m_contentRect);
    case kZoomAnchorKey:
        return NGLNPointValue::create(m_zoomAnchor);
    case kContentOffsetKey:
        return NGLNPointValue::create(m_contentOffset);
    case kVelocityKey:
        return NGLNPointValue::create(m_velocity);
    case kZoomScaleKey:
        return NNumber::numberWithFloat(m_zoomScale);
    case kMinimumZoomScaleKey:
        return NNumber::numberWithFloat(m_minimumZoomScale);
    case kMaximumZoomScaleKey:
        return NNumber::numberWithFloat(m_maximumZoomScale);
    case kScrollBarInsetsKey:
        return NGLMarginValue::create(m_scrollBarInsets);
    case kBouncesKey:
        return NNumber::numberWithBool(m_bounces);
    case kBouncesZoomKey:
        return NNumber::numberWithBool(m_bouncesZoom);
    default:
        return NGLRenderTree::getProperty(key);
    }
}

void NGLScrollRenderTree::applyContentRect(const NRect& rect)
{
    m_contentRect = rect;
}

void NGLScrollRenderTree::applyContentOffset(const NPoint& point)
{
    m_contentOffset = point;
}

void NGLScrollRenderTree::applyZoomScale(float scale)
{
    if (!validZoom(scale))
        return;
    // The anchor keeps its place on screen because (offset - anchor) * zoom stays the same. With
    // anchor 100, offset 200 and zoom going from 1 to 2, the ratio is 0.5 and the offset becomes
    // 150: 100 * 1 equals 50 * 2. This needs the old zoom, so it comes before the assignment.
    if (m_zoomAnchor.x >= 0 && m_anchorFollowsZoom) {
        double ratio = double(m_zoomScale) / double(scale);
        m_contentOffset.x = m_zoomAnchor.x + (m_contentOffset.x - m_zoomAnchor.x) * ratio;
        m_contentOffset.y = m_zoomAnchor.y + (m_contentOffset.y - m_zoomAnchor.y) * ratio;
    }
    m_zoomScale = scale;
}

// ---- Readers and requests

NPoint NGLScrollRenderTree::currentContentOffset()
{
    // The smart pointer keeps the value object alive while the raw pointer below is in use.
    NSmartPtr<NObject> held = current(kContentOffsetKey);
    NGLNPointValue* point = as<NGLNPointValue>(held.get());
    return point != nullptr ? point->value() : NPoint {};
}

void NGLScrollRenderTree::setContentOffset(const NPoint& offset)
{
    request(NGLNPointValue::create(offset), kContentOffsetKey);
}

void NGLScrollRenderTree::setContentOffsetAnimated(const NPoint& offset, float duration, float delay)
{
    // Without a render manager there is nothing to run an animation, so the offset jumps to its
    // end value.
    if (m_renderManager == nullptr) {
        setContentOffset(offset);
        return;
    }
    m_renderManager->requestAnimatedPropertyChange(this, NGLNPointValue::create(currentContentOffset()),
        NGLNPointValue::create(offset), kContentOffsetKey, false, false, duration, delay);
}

NRect NGLScrollRenderTree::currentContentRect()
{
    NSmartPtr<NObject> held = current(kContentRectKey);
    NGLRectValue* rect = as<NGLRectValue>(held.get());
    return rect != nullptr ? rect->value() : NRect {};
}

void NGLScrollRenderTree::setContentRect(const NRect& rect)
{
    request(NGLRectValue::create(rect), kContentRectKey);
}

float NGLScrollRenderTree::currentZoomScale()
{
    return floatOf(current(kZoomScaleKey), 1);
}

void NGLScrollRenderTree::setZoomScale(float scale)
{
    if (!validZoom(scale))
        return;
    NRect content = currentContentRect();
    NRect frame = currentFrame();
    NPoint offset = currentContentOffset();
    // Finds the nearest offset that leaves no empty border. For content 0 to 1000, a view of 400
    // and scale 2, half the view is 100 content units and the offset is held in 100 to 900.
    // Content that fits the view is centred.
    auto axis = [scale](double& position, double origin, double size, double view) {
        if (size * double(scale) <= view) {
            position = origin + size / 2;
            return;
        }
        double half = view / (2 * double(scale));
        position = std::min(std::max(position, origin + half), origin + size - half);
    };
    axis(offset.x, content.x, content.width, frame.width);
    axis(offset.y, content.y, content.height, frame.height);
    setContentOffset(offset);
    // std::clamp needs ordered bounds; the inner max provides them even if the minimum exceeds the
    // maximum.
    float limited
        = std::clamp(scale, currentMinimumZoomScale(), std::max(currentMinimumZoomScale(), currentMaximumZoomScale()));
    request(NNumber::numberWithFloat(limited), kZoomScaleKey);
}

void NGLScrollRenderTree::setZoomScaleAnimated(float scale, float duration, float delay)
{
    if (!validZoom(scale))
        return;
    float minimum = currentMinimumZoomScale();
    float limited = std::clamp(scale, minimum, std::max(minimum, currentMaximumZoomScale()));
    // The zoom is limited here, but the offset is not brought into range; that is left to later
    // frame steps.
    if (m_renderManager == nullptr) {
        applyZoomScale(limited);
        return;
    }
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(currentZoomScale()),
        NNumber::numberWithFloat(limited), kZoomScaleKey, false, false, duration, delay);
}

float NGLScrollRenderTree::currentMinimumZoomScale()
{
    return floatOf(current(kMinimumZoomScaleKey), 0.1f);
}

void NGLScrollRenderTree::setMinimumZoomScale(float scale)
{
    if (validZoom(scale))
        request(NNumber::numberWithFloat(scale), kMinimumZoomScaleKey);
}

float NGLScrollRenderTree::currentMaximumZoomScale()
{
    return floatOf(current(kMaximumZoomScaleKey), 10);
}

void NGLScrollRenderTree::setMaximumZoomScale(float scale)
{
    if (validZoom(scale))
        request(NNumber::numberWithFloat(scale), kMaximumZoomScaleKey);
}

std::array<double, 4> NGLScrollRenderTree::currentScrollBarInsets()
{
    NSmartPtr<NObject> held = current(kScrollBarInsetsKey);
    NGLMarginValue* insets = as<NGLMarginValue>(held.get());
    return insets != nullptr ? insets->value() : std::array<double, 4> {};
}

void NGLScrollRenderTree::setScrollBarInsets(const std::array<double, 4>& insets)
{
    request(NGLMarginValue::create(insets), kScrollBarInsetsKey);
}

bool NGLScrollRenderTree::currentBounces()
{
    return boolOf(current(kBouncesKey));
}

void NGLScrollRenderTree::setBounces(bool bounces)
{
    request(NNumber::numberWithBool(bounces), kBouncesKey);
}

bool NGLScrollRenderTree::currentBouncesZoom()
{
    return boolOf(current(kBouncesZoomKey));
}

void NGLScrollRenderTree::setBouncesZoom(bool bounces)
{
    request(NNumber::numberWithBool(bounces), kBouncesZoomKey);
}

bool NGLScrollRenderTree::isTracking()
{
    return boolOf(current(kTrackingKey));
}

bool NGLScrollRenderTree::isZooming()
{
    return boolOf(current(kZoomingKey));
}

NPoint NGLScrollRenderTree::currentZoomAnchor()
{
    NSmartPtr<NObject> held = current(kZoomAnchorKey);
    NGLNPointValue* point = as<NGLNPointValue>(held.get());
    return point != nullptr ? point->value() : NPoint { -1, 0 };
}

bool NGLScrollRenderTree::hasZoomAnchor()
{
    // This tests the same mark that setProperty and resetZoomAnchor write: an x below 0.
    return currentZoomAnchor().x >= 0;
}

void NGLScrollRenderTree::resetZoomAnchor()
{
    request(NGLNPointValue::create({ -1, -1 }), kZoomAnchorKey);
}

void NGLScrollRenderTree::setZoomAnchorAtViewPoint(const NPoint& point)
{
    NRect frame = currentFrame();
    NPoint offset = currentContentOffset();
    double zoom = double(currentZoomScale());
    // The view's middle shows the offset, so the distance from the middle divided by the zoom
    // leads to the content point. With a frame 400 wide at 0, offset 500 and zoom 2, view x 300
    // gives 500 + (300 - 200) / 2 = 550.
    NPoint anchor { offset.x + (point.x - frame.x - frame.width / 2) / zoom,
        offset.y + (point.y - frame.y - frame.height / 2) / zoom };
    NRect content = currentContentRect();
    // The far edges are excluded. A point beside the content clears the anchor, and later zooming
    // then works without one.
    bool inside = anchor.x >= content.x && anchor.x < content.x + content.width && anchor.y >= content.y
        && anchor.y < content.y + content.height;
    if (inside)
        request(NGLNPointValue::create(anchor), kZoomAnchorKey);
    else
        resetZoomAnchor();
}

void NGLScrollRenderTree::setFrameAnimated(const NRect& rect, float duration, float delay, bool contentFollows)
{
    NRect frame = currentFrame();
    NRect content = currentContentRect();
    NPoint offset = currentContentOffset();
    float zoom = currentZoomScale();
    // The offset belongs to the view's middle, so half the frame's displacement counts, divided by
    // the zoom to get content units. Moving the frame from x 0 to 40 at zoom 1 changes the offset
    // by -20.
    double z2 = 2 * double(zoom);
    NPoint moved { offset.x + (frame.x - rect.x) / z2, offset.y + (frame.y - rect.y) / z2 };
    // The limits use the new frame size, so the offset is already valid for the frame where the
    // animation ends.
    clampOffsetAxis(moved.x, false, content.x, content.width, rect.width, zoom);
    clampOffsetAxis(moved.y, false, content.y, content.height, rect.height, zoom);
    bool covers = content.width * double(zoom) >= frame.width && content.height * double(zoom) >= frame.height;
    if (m_renderManager == nullptr) {
        applyContentOffset(moved);
        applyFrame(&rect);
        return;
    }
    // When the content is to follow and covers the old frame, the offset takes the opposite shift
    // and is set at once; otherwise it is animated together with the frame.
    if (contentFollows && covers) {
        NPoint follow { offset.x - (frame.x - rect.x) / z2, offset.y - (frame.y - rect.y) / z2 };
        setContentOffset(follow);
    } else {
        m_renderManager->requestAnimatedPropertyChange(this, NGLNPointValue::create(offset),
            NGLNPointValue::create(moved), kContentOffsetKey, false, false, duration, delay);
    }
    m_renderManager->requestAnimatedPropertyChange(
        this, NGLRectValue::create(frame), NGLRectValue::create(rect), kFrameKey, false, false, duration, delay);
}

void NGLScrollRenderTree::setFrame(const NRect& rect, bool contentFollows)
{
    // A duration of 0 takes the same path, so plain and animated frame changes share the offset
    // rules.
    setFrameAnimated(rect, 0, 0, contentFollows);
}

void NGLScrollRenderTree::setScrollBarImage(NSmartPtr<NGLScrollBar>& bar, bool vertical, NBitmap* bitmap)
{
    if (bar == nullptr) {
        NGLScrollBar::create(bar, m_renderManager);
        bar->m_vertical = vertical;
        // A new bar starts transparent and is faded in by layoutScrollBar when scrolling starts.
        bar->applyAlpha(0);
        NRect r = frame();
        auto& in = m_scrollBarInsets;
        // A bar made late has missed earlier calls to applyFrame and the scale setters, so it gets
        // their results here. Insets 10, 20, 5, 5 in a frame of 300 x 200 leave an area at 10, 5
        // of size 270 x 190.
        NRect area { in[0], in[2], r.width - in[0] - in[1], r.height - in[2] - in[3] };
        bar->applyFrame(&area);
        bar->applyContentScale(m_contentScale);
        bar->applyImageScale(m_imageScale);
    }
    bar->setBitmap(bitmap);
}

void NGLScrollRenderTree::setHorizontalScrollBarImage(NBitmap* bitmap)
{
    setScrollBarImage(m_horizontalScrollBar, false, bitmap);
}

void NGLScrollRenderTree::setVerticalScrollBarImage(NBitmap* bitmap)
{
    setScrollBarImage(m_verticalScrollBar, true, bitmap);
}

void NGLScrollRenderTree::rescaleAboutAnchor(
    NPoint& point, NPoint* second, NPoint* delta, const NPoint& anchor, double numerator, double denominator)
{
    // With the old zoom over the new one, a point keeps its screen distance from the anchor. The
    // optional second point gets the same ratio, and delta collects how far the first point moved.
    double ratio = numerator / denominator;
    NPoint before = point;
    point = { anchor.x + (point.x - anchor.x) * ratio, anchor.y + (point.y - anchor.y) * ratio };
    if (second != nullptr)
        *second = { anchor.x + (second->x - anchor.x) * ratio, anchor.y + (second->y - anchor.y) * ratio };
    if (delta != nullptr) {
        delta->x += point.x - before.x;
        delta->y += point.y - before.y;
    }
}

// ---- Per-axis rules

void NGLScrollRenderTree::clampOffsetAxis(
    double& position, bool halfway, double origin, double size, double view, float zoom)
{
    bool hasTarget = true;
    double target = 0;
    // While the content is larger than the view, the offset must stay half a view away from each
    // edge; otherwise the centre is the one valid place.
    if (size * double(zoom) > view) {
        double half = view / (2 * double(zoom));
        if (position - half < origin)
            target = origin + half;
        else if (position + half > origin + size)
            target = origin + size - half;
        else
            hasTarget = false;
    } else {
        target = origin + size / 2;
    }
    // Halving gives the drag its resistance past an edge. With content 0 to 1000, a view of 400
    // and zoom 1 the lower limit is 200, so position 100 becomes 150, or 200 without halfway.
    if (hasTarget)
        position = halfway ? (target + position) / 2 : target;
    double centre = origin + size / 2;
    // However far the drag goes, the offset stays within 0.9 of the size from the centre: -400 to
    // 1400 for content 0 to 1000.
    position = std::clamp(position, centre - 0.9 * size, centre + 0.9 * size);
}

bool NGLScrollRenderTree::springBackAxis(double& position, double& velocity, bool animate, double origin, double size,
    double view, float zoom, float dt, double largerContentSide)
{
    // The target starts as the centre, which holds for content that fits. For larger content it
    // becomes the nearest limit, and an offset within the limits needs no spring.
    double target = origin + size / 2;
    bool fits = size * double(zoom) <= view;
    if (!fits) {
        double half = view / (2 * double(zoom));
        if (position - half < origin)
            target = origin + half;
        else if (position + half > origin + size)
            target = origin + size - half;
        else
            return false;
    }
    // Without animation the offset snaps to the target. The result says whether the spring is
    // still at work, so both a snap and an arrival answer false.
    if (!animate || position == target) {
        position = target;
        return false;
    }
    double speed
        = std::max(std::abs(target - position) * kSpringSpeedFactor, largerContentSide * kSpringMinimumSpeedFactor);
    double stepped = speed * double(dt);
    // Remaining inertia would push against the spring, so it ends here.
    velocity = 0;
    // min and max stop the step at the target, so a long frame cannot overshoot. From 100 towards
    // 200 with dt 0.016 the speed is 666.6 and the offset reaches about 110.7.
    if (position < target)
        position = std::min(target, position + stepped);
    else
        position = std::max(target, position - stepped);
    return true;
}

bool NGLScrollRenderTree::decayVelocity(
    double& position, double& velocity, float zoom, float factor, bool stepThreshold, float dt)
{
    if (velocity == 0)
        return false;
    // The factor applies once per call and not per unit of time, so the decay depends on the frame
    // rate. Velocity 500 at factor 0.9, zoom 2 and dt 0.016 becomes 450 and moves the offset by
    // 3.6.
    velocity *= double(factor);
    double step = velocity * double(dt) / double(zoom);
    position += step;
    // The end is judged by the step or by the velocity itself, as the caller asks. The last small
    // step has already been added to the position by then.
    if ((stepThreshold ? std::abs(step) : std::abs(velocity)) <= 1.0) {
        velocity = 0;
        return false;
    }
    return true;
}

float NGLScrollRenderTree::limitZoomScale(float value) const
{
    float minimum = m_minimumZoomScale, maximum = std::max(m_minimumZoomScale, m_maximumZoomScale);
    if (!m_bouncesZoom)
        return std::clamp(value, minimum, maximum);
    // Past a limit half of the excess counts: with maximum 4, a zoom of 6 becomes 5. The final
    // clamp still stops it at three times the maximum or a third of the minimum.
    if (value > maximum)
        value = (value + maximum) / 2;
    else if (value < minimum)
        value = (value + minimum) / 2;
    return std::clamp(value, minimum / 3, maximum * 3);
}

// ---- Frame step

bool NGLScrollRenderTree::stepScroll(const NSize& viewport, float dt)
{
    // The gesture sets offset and zoom itself; answering true keeps frames coming until it ends.
    if (m_tracking)
        return true;
    // Offset and zoom are worked out on copies and stored at the end through setNow, while
    // m_velocity is changed in place.
    NPoint offset = m_contentOffset;
    float zoom = m_zoomScale;
    bool hasAnchor = m_zoomAnchor.x >= 0;
    bool inertia = false, springing = false;
    // Below the minimum zoom with an anchor set, the returning zoom moves the offset about that
    // anchor. Inertia and spring would pull it elsewhere, so they pause.
    if (!(hasAnchor && zoom < m_minimumZoomScale)) {
        const float decay = float(kInertiaDecay);
        // Both axes are stepped before their results are joined; joining the calls with || would
        // leave out y while x still moves.
        bool x = decayVelocity(offset.x, m_velocity.x, zoom, decay, m_pixelAligned, dt);
        bool y = decayVelocity(offset.y, m_velocity.y, zoom, decay, m_pixelAligned, dt);
        inertia = x || y;
        double larger = std::max(m_contentRect.width, m_contentRect.height);
        bool sx = springBackAxis(
            offset.x, m_velocity.x, m_bounces, m_contentRect.x, m_contentRect.width, viewport.width, zoom, dt, larger);
        bool sy = springBackAxis(offset.y, m_velocity.y, m_bounces, m_contentRect.y, m_contentRect.height,
            viewport.height, zoom, dt, larger);
        springing = sx || sy;
        // The spring may just have cleared the velocity, so the inertia result is checked again.
        inertia = inertia && (m_velocity.x != 0 || m_velocity.y != 0);
    }
    bool zoomReturning = false;
    float maximum = std::max(m_minimumZoomScale, m_maximumZoomScale);
    if (!m_bouncesZoom) {
        zoom = std::clamp(zoom, m_minimumZoomScale, maximum);
    } else if (zoom < m_minimumZoomScale) {
        // The zoom grows by ten times itself per second and stops at the limit: from 0.5 towards 1
        // with dt 0.016 it becomes 0.58.
        zoom = std::min(m_minimumZoomScale, zoom + zoom * 10 * dt);
        zoomReturning = true;
    } else if (zoom > maximum) {
        zoom = std::max(maximum, zoom - zoom * 10 * dt);
        // As the zoom shrinks the view covers more content, so without an anchor the offset is
        // moved in at once to keep the edges from showing a gap.
        if (!hasAnchor) {
            clampOffsetAxis(offset.x, false, m_contentRect.x, m_contentRect.width, viewport.width, zoom);
            clampOffsetAxis(offset.y, false, m_contentRect.y, m_contentRect.height, viewport.height, zoom);
        }
        zoomReturning = true;
    }
    // The gesture is over, so from here a zoom change moves the offset about the anchor. This must
    // be set before the zoom is stored below.
    m_anchorFollowsZoom = true;
    // Offset goes first, because applyZoomScale corrects the stored offset about the anchor. In
    // the other order this write would undo that correction.
    setNow(NGLNPointValue::create(offset), kContentOffsetKey);
    setNow(NNumber::numberWithFloat(zoom), kZoomScaleKey);
    m_atRest = m_velocity.x == 0 && m_velocity.y == 0;
    return inertia || springing || zoomReturning;
}

// ---- Transform, bars and drawing

NGLMatrix4 NGLScrollRenderTree::updateWorldTransform(const NGLPrepareInfo* info)
{
    // The caller reads needsAnotherFrame from its own info object, so the flag has to be raised
    // there and not in a copy.
    auto* context = const_cast<NGLPrepareInfo*>(info);
    NRect f = frame();
    const bool ownTarget = usesOwnFrameBuffer(info->picking);
    NRect viewport = ownTarget ? NRect { 0, 0, f.width, f.height } : info->viewport;
    bool moving = false;
    // Picking must not advance time, and an animation of frame or offset would compete with the
    // step for the same values.
    if (!info->picking && !isAnimatingProperty(kFrameKey) && !isAnimatingProperty(kContentOffsetKey)) {
        moving = stepScroll({ viewport.width, viewport.height }, info->frameDelta);
        context->needsAnotherFrame = context->needsAnotherFrame || moving;
    }
    double ox = m_contentOffset.x, oy = m_contentOffset.y;
    double tx = viewport.width / 2 - ox - viewport.x, ty = viewport.height / 2 - oy - viewport.y;
    // Whole values keep resting content sharp; during motion the fractions stay, so that slow
    // movement does not jump from unit to unit.
    if (m_atRest || m_pixelAligned) {
        tx = roundHalfAway(tx);
        ty = roundHalfAway(ty);
        ox = roundHalfAway(ox);
        oy = roundHalfAway(oy);
    }
    // Into an own frame buffer the content is drawn with the tree's projection of its frame alone.
    NGLMatrix4 content = ownTarget ? NGLMatrix4::identity() : info->parentWorld;
    // Together these calls put the content offset at the middle of the viewport and scale around
    // it. With frame and viewport at 0, a width of 400, offset 300 and zoom 2, content x 350 lands
    // at 200 + 2 * 50 = 300.
    content.translate(float(f.x), float(f.y), 0);
    content.translate(float(tx), float(ty), 0);
    content.translate(float(ox), float(oy), 0);
    content.scale(m_zoomScale, m_zoomScale, m_zoomScale);
    content.translate(float(-ox), float(-oy), 0);
    NSmartPtr<NGLPrepareInfo> inner = info->createCopy();
    inner->parentWorld = content;
    if (ownTarget)
        inner->projection = m_projection;
    // The frame position is already in the matrix, so the children must not add the caller's
    // offset to it.
    inner->offset = {};
    prepareChildren(inner);
    if (inner->needsAnotherFrame)
        context->needsAnotherFrame = true;
    NGLMatrix4 world = parent() == nullptr && !m_offscreen ? info->parentWorld : spriteWorldTransform(info);
    if (!info->picking) {
        NGLTexture* hTexture = m_horizontalScrollBar != nullptr ? m_horizontalScrollBar->texture() : nullptr;
        NGLTexture* vTexture = m_verticalScrollBar != nullptr ? m_verticalScrollBar->texture() : nullptr;
        NSmartPtr<NGLPrepareInfo> bars = info->createCopy();
        bars->offset.x += f.x;
        bars->offset.y += f.y;
        if (m_verticalScrollBar != nullptr) {
            float inset = hTexture != nullptr && vTexture != nullptr ? float(hTexture->size().width) : 0;
            // Layout has to come first: the bar builds its mesh from the knob length that is set
            // there.
            layoutScrollBar(m_verticalScrollBar, moving, inset);
            m_verticalScrollBar->updateWorldTransform(bars);
        }
        if (m_horizontalScrollBar != nullptr) {
            float inset = hTexture != nullptr && vTexture != nullptr ? float(vTexture->size().height) : 0;
            layoutScrollBar(m_horizontalScrollBar, moving, inset);
            m_horizontalScrollBar->updateWorldTransform(bars);
        }
        // A fade can outlast the scrolling, and without further frames it would stop halfway.
        for (NGLScrollBar* bar : { m_horizontalScrollBar.get(), m_verticalScrollBar.get() }) {
            if (bar != nullptr && bar->isAnimatingProperty(kAlphaKey))
                context->needsAnotherFrame = true;
        }
    }
    return world;
}

void NGLScrollRenderTree::layoutScrollBar(NGLScrollBar* bar, bool moving, float inset)
{
    NGLTexture* texture = bar->texture();
    const bool vertical = bar->m_vertical;
    NRect barFrame = bar->frame();
    NRect treeFrame = frame();
    float scale = m_contentScale > 0 ? m_contentScale : 1;
    // Example for the steps below: view 400, content 1000 and track 400 give a knob of 160. At
    // offset 500 the fraction is (500 - 200) / 600 = 0.5, so the knob starts at 0.5 * 240 = 120.
    float track = float(vertical ? barFrame.height : barFrame.width) - inset;
    float minimumKnob
        = texture != nullptr ? float(vertical ? texture->size().height : texture->size().width) / scale : 0;
    float view = float(vertical ? treeFrame.height : treeFrame.width);
    float content = float(vertical ? m_contentRect.height : m_contentRect.width) * m_zoomScale;
    float offset = float(vertical ? m_contentOffset.y : m_contentOffset.x);
    float knob = content != 0 ? view * track / content : 0;
    float span = content - view;
    float fraction = span != 0 ? (m_zoomScale * offset - view / 2) / span : 0;
    float position = fraction * (track - knob);
    // A vertical bar gives up the inset at its start, a horizontal one at its end, where the
    // shortened track already accounts for it.
    float start = vertical ? inset : 0;
    if (vertical)
        position += inset;
    float end = start + track;
    // Pulled past an edge, the knob stays against that end and shrinks by twice the overrun: a
    // knob of 160 at position -10 becomes 140 at position 0. The other end works the same way.
    if (position < start) {
        knob -= 2 * (start - position);
        position = start;
    } else if (position + knob > end) {
        float overrun = position + knob - end;
        position += overrun;
        knob = end - position;
    }
    // The texture's own length is the smallest knob, as buildMesh needs room for both ends; the
    // position is moved back so that the knob stays on the track.
    if (knob < minimumKnob) {
        knob = minimumKnob;
        position = std::min(position, track - minimumKnob + inset);
    }
    // Rounding down first keeps a fraction such as 400.3 against 400 from counting as scrollable.
    bool scrollable = std::floor(content) > std::floor(view);
    bool& shown = vertical ? m_verticalScrollBarShown : m_horizontalScrollBarShown;
    // The bar appears for a pan, not for a zoom, and the shown flag makes the fade start once
    // instead of in each frame.
    if (m_zoomScale > m_minimumZoomScale && scrollable && m_tracking && !m_zooming && !shown) {
        // The running fade stops at its present value and the new one starts from there, so a bar
        // caught halfway out does not flash.
        bar->stopAnimationKeepValueNow(kAlphaKey);
        if (m_renderManager != nullptr)
            m_renderManager->animateProperty(bar, NNumber::numberWithFloat(bar->storedAlpha()),
                NNumber::numberWithFloat(1.0f), kAlphaKey, false, NGLAnimationCurve(), 0.1f, 0);
        shown = true;
    } else if (!moving && shown && (!m_tracking || m_zooming)) {
        if (m_renderManager != nullptr)
            m_renderManager->animateProperty(bar, NNumber::numberWithFloat(bar->storedAlpha()),
                NNumber::numberWithFloat(0.0f), kAlphaKey, false, NGLAnimationCurve(), 0.5f, 0);
        shown = false;
    }
    // The position stays in layout units, while the length is converted to pixels for the mesh.
    bar->applyKnob(position, knob * scale);
}

void NGLScrollRenderTree::render(const NGLRenderInfo* info)
{
    NGLRenderTree::render(info);
    if (info->picking)
        return;
    // Drawn after the content so that the bars lie on top; a picking pass has already returned, so
    // they do not take part in it.
    for (NGLScrollBar* bar : { m_verticalScrollBar.get(), m_horizontalScrollBar.get() }) {
        if (bar != nullptr && bar->texture() != nullptr)
            bar->render(info);
    }
}

void NGLScrollRenderTree::applyContentScale(float scale)
{
    NGLRenderTree::applyContentScale(scale);
    for (NGLScrollBar* bar : { m_verticalScrollBar.get(), m_horizontalScrollBar.get() }) {
        if (bar != nullptr)
            bar->applyContentScale(scale);
    }
}

void NGLScrollRenderTree::applyImageScale(float scale)
{
    NGLRenderTree::applyImageScale(scale);
    for (NGLScrollBar* bar : { m_verticalScrollBar.get(), m_horizontalScrollBar.get() }) {
        if (bar != nullptr)
            bar->applyImageScale(scale);
    }
}

void NGLScrollRenderTree::applyFrame(const NRect* rect)
{
    NGLRenderTree::applyFrame(rect);
    NRect r = frame();
    auto& in = m_scrollBarInsets;
    // The bars lie in the frame's own coordinates, so the area starts at the insets and not at the
    // frame's position.
    NRect area { in[0], in[2], r.width - in[0] - in[1], r.height - in[2] - in[3] };
    for (NGLScrollBar* bar : { m_verticalScrollBar.get(), m_horizontalScrollBar.get() }) {
        if (bar != nullptr)
            bar->applyFrame(&area);
    }
    // Until a content rectangle is given, the frame stands in for it with the offset at its
    // middle, so the content appears unshifted at zoom 1. Later frame changes leave a rectangle
    // that is no longer empty alone.
    if (m_contentRect.width == 0 && m_contentRect.height == 0) {
        applyContentRect(r);
        m_contentOffset = { r.x + r.width / 2, r.y + r.height / 2 };
    }
}

// ---- Gestures

void NGLScrollRenderTree::dispatchGesture(NGLHiLevelEvent* event)
{
    if (auto* pan = queryInterfaceAs<NGLPanEvent>(event)) {
        if (pan->phase == NGLHiLevelEvent::Began)
            panBegan();
        else if (pan->phase == NGLHiLevelEvent::Changed)
            panChanged(pan->translation, pan->velocity);
        else if (pan->phase == NGLHiLevelEvent::Ended)
            panEnded();
    } else if (auto* zoom = queryInterfaceAs<NGLZoomEvent>(event)) {
        if (zoom->phase == NGLHiLevelEvent::Began)
            zoomBegan();
        else if (zoom->phase == NGLHiLevelEvent::Changed)
            zoomChanged(zoom->scale, zoom->velocity);
        else if (zoom->phase == NGLHiLevelEvent::Ended)
            zoomEnded();
    }
}

void NGLScrollRenderTree::handleEvent(NGLHiLevelEvent* event)
{
    // Events of other kinds are left to the base tree; those that pass are sorted into pan and
    // zoom by dispatchGesture.
    if (queryInterfaceAs<NGLTouchHiLevelEvent>(event) == nullptr) {
        NGLRenderTree::handleEvent(event);
        return;
    }
    dispatchGesture(event);
}

void NGLScrollRenderTree::panBegan()
{
    // panChanged works from this start and the total translation, so the resistance at an edge is
    // applied once to the whole drag and does not build up from event to event.
    m_panStartOffset = currentContentOffset();
    NRect content = currentContentRect();
    m_panStartContentOrigin = { content.x, content.y };
    request(NNumber::numberWithBool(true), kTrackingKey);
}

void NGLScrollRenderTree::panChanged(const NPoint& translation, const NPoint& velocity)
{
    // Once tracking has been cleared, a late change must not move content that stepScroll now
    // drives.
    if (!isTracking())
        return;
    NRect content = currentContentRect();
    NRect frame = currentFrame();
    float zoom = currentZoomScale();
    bool bounces = currentBounces();
    bool panX = content.width > frame.width || m_alwaysScrollsHorizontally;
    bool panY = content.height > frame.height || m_alwaysScrollsVertically;
    NPoint offset = m_panStartOffset;
    // Screen distance divided by zoom gives content distance: 50 units at zoom 2 move the offset
    // by 25. x is subtracted so that the content goes with the finger; y has the opposite sign
    // because its translation runs the other way.
    if (panX)
        offset.x = m_panStartOffset.x - translation.x / double(zoom);
    if (panY)
        offset.y = m_panStartOffset.y + translation.y / double(zoom);
    // The content origin from the start of the pan is used, because zoomChanged shifts it along
    // with the offset when both gestures run together.
    clampOffsetAxis(offset.x, bounces, m_panStartContentOrigin.x, content.width, frame.width, zoom);
    clampOffsetAxis(offset.y, bounces, m_panStartContentOrigin.y, content.height, frame.height, zoom);
    setContentOffset(offset);
    NPoint v { panX ? -velocity.x * double(zoom) : 0, panY ? velocity.y * double(zoom) : 0 };
    request(NGLNPointValue::create(v), kVelocityKey);
}

void NGLScrollRenderTree::panEnded()
{
    // The last requested velocity stays in place, and stepScroll picks it up as inertia when
    // tracking is off.
    request(NNumber::numberWithBool(false), kTrackingKey);
}

void NGLScrollRenderTree::zoomBegan()
{
    // The event's scale is relative to the start of the gesture, so zoomChanged multiplies this
    // value instead of the current zoom.
    m_gestureStartZoomScale = currentZoomScale();
    request(NNumber::numberWithBool(true), kTrackingKey);
    request(NNumber::numberWithBool(true), kZoomingKey);
}

void NGLScrollRenderTree::zoomChanged(float scale, float)
{
    if (!isTracking() || !validZoom(scale))
        return;
    float zoom = limitZoomScale(m_gestureStartZoomScale * scale);
    // The product of start zoom and scale can overflow or vanish, so it is checked again before it
    // is used as a divisor.
    if (!validZoom(zoom))
        return;
    NPoint offset = currentContentOffset();
    if (hasZoomAnchor()) {
        NPoint anchor = currentZoomAnchor();
        NPoint before = offset;
        // The pan's start point is rescaled too, so that a pan running at the same time goes on
        // from the matching place instead of jumping at its next change.
        rescaleAboutAnchor(offset, &m_panStartOffset, nullptr, anchor, double(currentZoomScale()), double(zoom));
        m_panStartContentOrigin.x += offset.x - before.x;
        m_panStartContentOrigin.y += offset.y - before.y;
        setContentOffset(offset);
    } else if (!currentBouncesZoom()) {
        NRect content = currentContentRect();
        NRect frame = currentFrame();
        bool bounces = currentBounces();
        double larger = std::max(content.width, content.height);
        double vx = 0, vy = 0;
        // With dt 0 the spring moves nothing; the call takes effect when bouncing is off, as the
        // offset then snaps into the range valid for the new zoom.
        springBackAxis(offset.x, vx, bounces, content.x, content.width, frame.width, zoom, 0, larger);
        springBackAxis(offset.y, vy, bounces, content.y, content.height, frame.height, zoom, 0, larger);
        setContentOffset(offset);
    }
    request(NNumber::numberWithFloat(zoom), kZoomScaleKey);
}

void NGLScrollRenderTree::zoomEnded()
{
    // Tracking and zooming end together, which lets stepScroll bring a zoom beyond its limits
    // back.
    request(NNumber::numberWithBool(false), kTrackingKey);
    request(NNumber::numberWithBool(false), kZoomingKey);
}
