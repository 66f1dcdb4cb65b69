// A scroll render tree that shows its content plane in perspective: the plane lies in x-z under a
// camera looking down on the content offset; one-finger pans tilt it (about x) and turn it (about y),
// with inertia on the turn. Two-finger pans and zoom gestures scroll as the base does.
#pragma once

#include <array>
#include <cstdint>

#include "ngl/NGLAnimationCurve.h"
#include "ngl/widgets/NGLScrollRenderTree.h"

class NGLRotateRenderTree : public NGLScrollRenderTree {
    N_CLASS_NAME(NGLRotateRenderTree)
public:
    N_QUERY_INTERFACE(NGLScrollRenderTree)

    enum Key : uint32_t { kRotationEnabledKey = 41, kTiltKey = 42, kRotationKey = 43, kAngularVelocityKey = 44 };
    static constexpr float kPi = 3.1415927f;

    NGLRotateRenderTree();

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    bool stepScroll(const NSize& viewport, float dt) override;
    void setZoomScale(float scale) override;
    virtual void handleScrollEvent(NGLHiLevelEvent* event);
    // The sign of a rotate gesture that starts at the point (frame space).
    virtual int32_t rotationDirectionAt(const NPoint& point);
    virtual void applyRotationEnabled(bool enabled);

    bool currentRotationEnabled();
    void setRotationEnabled(bool enabled);
    float currentTilt();
    void setTilt(float tilt);
    float currentRotation();
    void setRotation(float rotation);
    void animateTilt(float tilt, float duration, float delay);
    void animateRotation(float rotation, float duration, float delay);
    void animateTiltWith(float tilt, float duration, float delay, const NGLAnimationCurve& curve);
    void animateRotationWith(float rotation, float duration, float delay, const NGLAnimationCurve& curve);
    void applyTilt(float tilt);
    void applyRotation(float rotation);
    // Box: x, y, z, width, height, depth in content space.
    void showBoxAnimated(const NGLBBox& box, float duration, float delay);

    float tiltNow() const { return m_tilt; }
    float rotationNow() const { return m_rotation; }
    // The wrap of a rotation into [0, 2 pi].
    static float wrapRotation(float rotation);

    float m_tilt = kPi;
    float m_rotation = 0;
    float m_tiltAtGestureStart = 0;
    float m_rotationAtGestureStart = 0;
    bool m_rotationEnabled = true;
    bool m_passingThrough = false;
    bool m_rotating = false;
    float m_minimumTilt = -1.39624f;
    float m_maximumTilt = 0.959915f;
    std::array<bool, 2> m_tiltLimitFlags { true, true };
    NPoint m_angularVelocity {};
    bool m_tiltInertia = false;
    bool m_rotationInertia = true;
    int32_t m_rotationDirection = 0;

private:
    void animateAngle(uint32_t key, float from, float to, float duration, float delay, const NGLAnimationCurve& curve);
    // One step of angular inertia; answers whether the axis moved.
    static bool decayAngle(float& angle, double& velocity, float deceleration, float dt);
};
