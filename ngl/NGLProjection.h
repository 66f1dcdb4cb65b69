// Pins two-dimensional content to the screen position of points of a three-dimensional scene: an origin,
// placed in the three-dimensional part, reports its window position each frame; the projection, in a
// two-dimensional tree, moves its children there (the directed kind also turns them along two more origins).
#pragma once

#include <cstdint>
#include <vector>

#include "ngl/NGLSceneObject.h"

class NGLProjection;

class NGLProjectionOrigin : public NGLSceneObject {
    N_CLASS_NAME(NGLProjectionOrigin)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    using Operation = void (NGLProjection::*)(NGLProjectionOrigin* origin, const float point[2]);

    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;

    // The projection is not retained: it removes itself when it goes.
    void addListener(NGLProjection* target, Operation operation);
    void removeListener(NGLProjection* target);
    uint64_t listenerCount() const { return m_listeners.size(); }

    bool m_reportOnlyInside = false;

private:
    struct Listener {
        NGLProjection* target;
        Operation operation;
    };
    std::vector<Listener> m_listeners;
};

class NGLProjection : public NGLSceneObject {
    N_CLASS_NAME(NGLProjection)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    enum SnapMode : uint32_t { kSnapX = 1, kSnapY = 2 };

    NGLProjection();
    ~NGLProjection() override;

    void attachToRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    virtual void originMoved(NGLProjectionOrigin* origin, const float point[2]);
    virtual void createOrigin();

    NGLProjectionOrigin* origin() const { return m_origin.get(); }

    uint32_t m_snapMode = kSnapX | kSnapY;

protected:
    // A new origin on the same render manager that reports to this projection.
    NSmartPtr<NGLProjectionOrigin> makeOrigin();
    float snapped(float value, uint32_t bit) const;

    NSmartPtr<NGLProjectionOrigin> m_origin;
};

class NGLDirectedProjection : public NGLProjection {
    N_CLASS_NAME(NGLDirectedProjection)
public:
    N_QUERY_INTERFACE(NGLProjection)

    ~NGLDirectedProjection() override;

    void attachToRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void originMoved(NGLProjectionOrigin* origin, const float point[2]) override;

    NGLProjectionOrigin* secondOrigin() const { return m_secondOrigin.get(); }
    NGLProjectionOrigin* thirdOrigin() const { return m_thirdOrigin.get(); }

private:
    NSmartPtr<NGLProjectionOrigin> m_secondOrigin;
    NSmartPtr<NGLProjectionOrigin> m_thirdOrigin;
    uint32_t m_reportCount = 0;
    NGLVector4 m_points[3] { { 0, 0, 0, 1 }, { 0, 0, 0, 1 }, { 0, 0, 0, 1 } };
};
