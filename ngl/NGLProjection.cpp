/*
 * Carries the window position of origins in one tree over to the local matrix of a projection in
 * another. During its world transform update an origin projects its own zero point and calls its
 * listeners, which reach originMoved. A projection hides itself at each update of its own and
 * becomes visible again only through a report; the directed kind needs three reports and also
 * takes a rotation from them.
 */
#include "ngl/NGLProjection.h"

#include <algorithm>
#include <cmath>

// ---- Origin

NGLMatrix4 NGLProjectionOrigin::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    // Picking passes do not report, so they leave the projections' matrices as they are.
    if (info->picking || m_listeners.empty())
        return world;
    NGLVector4 v { 0, 0, 0, 1 };
    NGLMatrix4::project(
        NGLMatrix4::multiply(info->projection, world), v, { info->viewport.width, info->viewport.height });
    // The projected point is relative to the viewport, so its offset is added before the frame
    // test: 30 in a viewport at x = 20 becomes 50.
    const float p[2] = { v.x + float(info->viewport.x), v.y + float(info->viewport.y) };
    if (m_reportOnlyInside) {
        const NRect& f = info->frame;
        // The small margin keeps points on the edge inside: a frame at x = 10 with width 100
        // accepts 9.9999 to 110.0001.
        bool inside = f.x - 0.0001 <= p[0] && p[0] <= f.x + f.width + 0.0001 && f.y - 0.0001 <= p[1]
            && p[1] <= f.y + f.height + 0.0001;
        if (!inside)
            return world;
    }
    // A listener may remove itself while it is told.
    std::vector<Listener> listeners = m_listeners;
    for (const Listener& listener : listeners)
        (listener.target->*listener.operation)(this, p);
    return world;
}

// Duplicates are not filtered: a target added twice is told twice, and removeListener drops both
// entries.
void NGLProjectionOrigin::addListener(NGLProjection* target, Operation operation)
{
    m_listeners.push_back({ target, operation });
}

void NGLProjectionOrigin::removeListener(NGLProjection* target)
{
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                          [target](const Listener& listener) { return listener.target == target; }),
        m_listeners.end());
}

// ---- Projection

NGLProjection::NGLProjection()
{
    m_visible = false;
}

NGLProjection::~NGLProjection()
{
    // The origin may outlive the projection in its own tree: it must not call a projection that is gone.
    if (m_origin != nullptr)
        m_origin->removeListener(this);
}

// The origin comes back with no listener; the caller adds one.
NSmartPtr<NGLProjectionOrigin> NGLProjection::makeOrigin()
{
    auto origin = nMake<NGLProjectionOrigin>();
    origin->attachToRenderManager(m_renderManager);
    return origin;
}

void NGLProjection::attachToRenderManager(NGLRenderManager* renderManager)
{
    NGLSceneObject::attachToRenderManager(renderManager);
    // Comes after the base call because makeOrigin passes on m_renderManager. An override of
    // createOrigin must leave m_origin set, as the next line uses it unchecked.
    createOrigin();
    m_origin->addListener(this, &NGLProjection::originMoved);
}

void NGLProjection::createOrigin()
{
    if (m_origin != nullptr)
        m_origin->removeListener(this);
    m_origin = makeOrigin();
}

NGLMatrix4 NGLProjection::updateWorldTransform(const NGLPrepareInfo* info)
{
    m_visible = false;
    return NGLSceneObject::updateWorldTransform(info);
}

float NGLProjection::snapped(float value, uint32_t bit) const
{
    // With m_snapMode 1, the point (10.4, 20.6) becomes (10, 20.6); with the default 3 it becomes
    // (10, 21). Halves round away from zero.
    return (m_snapMode & bit) != 0 ? std::round(value) : value;
}

void NGLProjection::originMoved(NGLProjectionOrigin*, const float point[2])
{
    // Without children the projection stays hidden and keeps its old matrix.
    if (children()->count() == 0)
        return;
    m_localMatrix = NGLMatrix4::translation(snapped(point[0], kSnapX), snapped(point[1], kSnapY), 0);
    m_visible = true;
}

// ---- Directed projection

NGLDirectedProjection::~NGLDirectedProjection()
{
    // The first origin is left to the base destructor.
    for (NGLProjectionOrigin* origin : { m_secondOrigin.get(), m_thirdOrigin.get() }) {
        if (origin != nullptr)
            origin->removeListener(this);
    }
}

void NGLDirectedProjection::attachToRenderManager(NGLRenderManager* renderManager)
{
    NGLProjection::attachToRenderManager(renderManager);
    m_origin->m_tag = 0;
    m_secondOrigin = makeOrigin();
    m_secondOrigin->m_tag = 1;
    // The member pointer names the base method, but the call is virtual and lands in the override
    // below.
    m_secondOrigin->addListener(this, &NGLProjection::originMoved);
    m_thirdOrigin = makeOrigin();
    m_thirdOrigin->m_tag = 2;
    m_thirdOrigin->addListener(this, &NGLProjection::originMoved);
}

NGLMatrix4 NGLDirectedProjection::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Starts a new round; reports left from an incomplete one no longer count.
    m_reportCount = 0;
    return NGLProjection::updateWorldTransform(info);
}

void NGLDirectedProjection::originMoved(NGLProjectionOrigin* origin, const float point[2])
{
    if (children()->count() == 0 || origin == nullptr)
        return;
    ++m_reportCount;
    if (origin->m_tag >= 0 && origin->m_tag <= 2)
        m_points[origin->m_tag] = { point[0], point[1], 0, 1 };
    // The matrix is built once, on the third report. If one origin stays silent, for example
    // outside the frame with m_reportOnlyInside set, the count stops at 2 and the projection
    // remains hidden.
    if (m_reportCount != 3)
        return;
    NGLVector4 d = NGLVector4::subtract(m_points[2], m_points[1]);
    const NGLVector4 axis { 1, 0, 0, 1 };
    float angle = NGLVector4::angle(d, axis);
    // The angle gets its sign from the cross product: for d = (0, 10) its z is 0 * 0 - 10 * 1 =
    // -10, so the turn is -angle.
    float turn = NGLVector4::cross(d, axis).z > 0 ? angle : -angle;
    NGLMatrix4 rotation = NGLMatrix4::rotationZ(turn);
    // Elements 12 to 14 hold the translation. Only the position is snapped; the angle comes from
    // the unrounded points.
    rotation.m[12] = snapped(m_points[0].x, kSnapX);
    rotation.m[13] = snapped(m_points[0].y, kSnapY);
    rotation.m[14] = 0;
    m_localMatrix = rotation;
    m_visible = true;
}
