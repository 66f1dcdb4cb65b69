// The node of the retained scene tree: parent and children, local and world transforms, bounds, two
// visibility flags, three scales, layout state and the default event handling, which bubbles up.
// Public setters queue requests through the render manager and getters read through pending changes;
// setProperty and the operations ending in Now change the fields at once, on the render side.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLMath.h"
#include "ngl/NGLObject.h"

class NGLLayouter;
class NGLRenderManager;

// What measure answers; only layouters interpret the minimum sizes and the flags.
struct NGLLayoutMetrics {
    double width = 0;
    double height = 0;
    double depth = 0;
    double minWidth = 0;
    double minHeight = 0;
    double minDepth = 0;
    uint8_t expandWidth = 0;
    uint8_t expandHeight = 0;
    uint8_t layoutFlag = 0;

    void clear() { *this = NGLLayoutMetrics(); }
};

// The state of one draw pass, handed to render of every object drawn.
class NGLRenderInfo : public NObject {
    N_CLASS_NAME(NGLRenderInfo)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLRenderInfo> create(
        bool picking, const NRect& viewport, const NRect& frame, const NGLMatrix4& adjustment, float renderScale);
    NSmartPtr<NGLRenderInfo> createCopy() const;

    bool picking = false;
    NRect viewport {};
    NRect frame {};
    float renderScale = 0;
    NSmartPtr<NObject> object;
    NGLMatrix4 adjustment = NGLMatrix4::identity();

protected:
    void copyInto(NGLRenderInfo& copy) const;
};

// The state of the preparation pass that computes world transforms, one record per level.
class NGLPrepareInfo : public NGLRenderInfo {
    N_CLASS_NAME(NGLPrepareInfo)
public:
    N_QUERY_INTERFACE(NGLRenderInfo)

    static NSmartPtr<NGLPrepareInfo> create(const NGLMatrix4& parentWorld, const NGLMatrix4& projection,
        const NGLMatrix4& adjustment, const NRect& viewport, const NRect& frame, bool needsAnotherFrame, bool picking,
        const NPoint& offset, float frameDelta, float renderScale);
    NSmartPtr<NGLPrepareInfo> createCopy() const;

    NGLMatrix4 parentWorld = NGLMatrix4::identity();
    NGLMatrix4 projection = NGLMatrix4::identity();
    float frameDelta = 0;
    bool needsAnotherFrame = false;
    NPoint offset {};
};

class NGLSceneObject : public NGLObject {
    N_CLASS_NAME(NGLSceneObject)
public:
    N_QUERY_INTERFACE(NGLObject)

    enum Key : uint32_t {
        kChildrenKey = 1,
        kChildrenReplacedKey = 2,
        kLayoutVisibleKey = 3,
        kVisibleKey = 4,
        kLocalMatrixKey = 5,
        kContentScaleKey = 6,
        kImageScaleKey = 7,
        kTextScaleKey = 8,
        kBoundsKey = 9,
    };

    NGLSceneObject();
    ~NGLSceneObject() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void attachToRenderManager(NGLRenderManager* renderManager) override;

    virtual void setParent(NGLSceneObject* parent);
    virtual NGLLayoutMetrics measure();
    virtual void layoutIfNeeded();
    virtual NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info);
    virtual void render(const NGLRenderInfo* info);
    virtual NGLBBox bounds();
    virtual NGLBBox worldBounds();
    virtual void addChildNow(NGLSceneObject* child);
    virtual NSmartPtr<NGLSceneObject> childAt(uint64_t index);
    virtual bool visible();
    virtual void setVisible(bool visible);
    virtual void applyVisible(bool visible);
    virtual void applyLayoutVisible(bool visible);
    virtual void applyEventsEnabled(bool enabled);
    virtual void setContentScale(float scale);
    virtual void applyContentScale(float scale);
    virtual void setImageScale(float scale);
    virtual void applyImageScale(float scale);
    virtual void setTextScale(float scale);
    virtual void applyTextScale(float scale);
    virtual bool hitTestTouch(NGLTouch* touch);
    virtual bool hitTestMouse(NGLMouseEvent* event);
    virtual bool hitTestTablet(NGLTabletEvent* event);
    virtual bool hitTestHiLevel(NGLHiLevelEvent* event);
    virtual void touchesEvent(NGLMultiTouchEvent* event);
    virtual void mouseEvent(NGLMouseEvent* event);
    virtual void tabletEvent(NGLTabletEvent* event);
    virtual void handleEvent(NGLHiLevelEvent* event);
    virtual void hoverEnded(NGLSceneObject* newCapture);
    virtual void applyLayout();
    virtual std::array<double, 3> contentSize();
    virtual float eyeDistanceSquared(const NGLMatrix4* view);

    // Request side.
    NSmartPtr<NArray> currentChildren();
    void addChild(NGLSceneObject* child);
    void addChildren(NArray* children);
    void removeChild(NGLSceneObject* child);
    void removeAllChildren();
    void removeFromParent();
    NSmartPtr<NGLSceneObject> currentParent();
    void setChildrenList(NMutableArray* children);
    bool layoutVisible();
    void setLayoutVisible(bool visible);
    bool isVisible();
    float contentScale();
    float imageScale();
    float textScale();
    void setContentScaleForSubtree(float scale);
    void setImageScaleForSubtree(float scale);
    void setTextScaleForSubtree(float scale);
    NGLMatrix4 currentLocalMatrix();
    void setLocalMatrix(const NGLMatrix4* matrix);
    void animateLocalMatrix(const NGLMatrix4* matrix, float duration, float delay);
    void requestPropertyForSubtree(NObject* value, uint32_t key);
    void animatePropertyForSubtree(NObject* fromValue, NObject* toValue, uint32_t key, float duration, float delay);
    // Render side: the animation starts on the stored objects at once.
    void animatePropertyNowForSubtree(NObject* fromValue, NObject* toValue, uint32_t key, float duration, float delay);
    void setNeedsLayout();
    NGLLayoutMetrics cachedMetrics();
    void addGestureRecognizer(NGLGestureRecognizer* recognizer);
    void removeGestureRecognizer(NGLGestureRecognizer* recognizer);

    // Subtree stop forms: descendants first, depth first, then this object. The marking forms walk the
    // current children, the Now forms (render side) the stored ones.
    void completeAnimationsForSubtree();
    void completeAnimationsNowForSubtree();
    void revertAnimationsForSubtree();
    void revertAnimationsNowForSubtree();
    void stopAnimationsForSubtree();
    void stopAnimationsNowForSubtree();
    void completeAnimationForSubtree(uint32_t key);
    void completeAnimationNowForSubtree(uint32_t key);
    void revertAnimationForSubtree(uint32_t key);
    void revertAnimationNowForSubtree(uint32_t key);
    void stopAnimationKeepValueForSubtree(uint32_t key);
    void stopAnimationKeepValueNowForSubtree(uint32_t key);

    // Render side.
    bool isVisibleNow() const { return m_visible && m_layoutVisible; }
    bool removeChildNow(NGLSceneObject* child);
    void removeChildrenInRangeNow(uint64_t first, uint64_t end);
    void removeAllChildrenNow();
    void replaceChildrenNow(NMutableArray* children);
    void sortChildrenByDistance(const NGLMatrix4* view);
    // Brings the stored children to the list: the longest common prefix stays, the rest is redone.
    void updateChildrenNow(NArray* children);
    // The preparation pass over this subtree (culling comes with render trees).
    void prepare(NGLPrepareInfo* info);
    // Raises a smaller size to the minimum and lowers a larger one to the maximum, axis by axis.
    void clampSize(std::array<double, 3>& size) const;

    NMutableArray* children() const { return m_children.get(); }
    NGLSceneObject* parent() const { return m_parent; }
    void setLayouter(NGLLayouter* layouter);
    NGLLayouter* layouter() const { return m_layouter.get(); }
    NArray* recognizers() const { return m_recognizers.get(); }

    NGLMatrix4 m_localMatrix = NGLMatrix4::identity();
    NGLMatrix4 m_worldMatrix = NGLMatrix4::identity();
    NGLMatrix4 m_projectionMatrix = NGLMatrix4::identity();
    NGLBBox m_bounds = NGLBBox::zero();
    bool m_visible = true;
    bool m_layoutVisible = true;
    bool m_inView = false;
    bool m_eventsEnabled = true;
    bool m_unionChildBounds = true;
    float m_contentScale = 1;
    float m_imageScale = 1;
    float m_textScale = 1;
    bool m_needsLayout = false;
    NGLLayoutMetrics m_cachedMetrics;
    bool m_metricsValid = false;
    bool m_expandWidth = false;
    bool m_expandHeight = false;
    bool m_layoutFlag = false;
    double m_minWidth = 0, m_minHeight = 0, m_minDepth = 0;
    double m_maxWidth = 0, m_maxHeight = 0, m_maxDepth = 0;
    int32_t m_tag = -1;
    bool m_receivesTouches = false;
    bool m_sortByDistance = false;
    bool m_cullToView = true;

protected:
    // Whether the caller is the render side: the stored fields may be changed at once.
    bool onRenderSide() const;

private:
    bool subtreeMetricsValid();
    template <class Visit> void forCurrentSubtree(Visit visit);
    template <class Visit> void forStoredSubtree(Visit visit);
    void requestScale(uint32_t key, float scale);
    float readScale(uint32_t key, const float& stored);

    NSmartPtr<NMutableArray> m_children;
    // Not retained: the parent's child list keeps this object alive, and the parent clears it first.
    NGLSceneObject* m_parent = nullptr;
    NSmartPtr<NGLLayouter> m_layouter;
    NSmartPtr<NMutableArray> m_recognizers;
};

// Places an object's children and measures the object; attached to a scene object.
class NGLLayouter : public NObject {
    N_CLASS_NAME(NGLLayouter)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void layout(NGLSceneObject* object) = 0;
    virtual NGLLayoutMetrics measure(NGLSceneObject* object) = 0;
};
