// The root of one separately drawn scene: its projection, clear colour and buffer settings, the
// preparation pass with frustum culling, drawing straight into the current target or through a frame
// buffer of its own, and the colour-picking pass that finds the object under a point by reading back
// one pixel. Render side, inside the render manager's frame, except the request operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ngl/NGLSprite.h"

class NColor;
class NGLColorPickingCache;
class NGLFrameBuffer;

class NGLRenderTree : public NGLSprite {
    N_CLASS_NAME(NGLRenderTree)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t {
        kProjectionKey = 21,
        kClearColorKey = 22,
        kScissorKey = 23,
        kOffscreenKey = 24,
        kScaleKey = 25,
        kPickingKey = 26,
        kClearMaskKey = 27,
        kSnapshotKey = 28,
    };

    using SnapshotObserver = std::function<void(NGLRenderTree*, NGLColorPickingCache*)>;

    NGLRenderTree();
    ~NGLRenderTree() override;

    // Render side: a frame in which the test answers true draws nothing of the tree, not even its clearing (what
    // is drawn after it covers it wholly).
    void setSkippedWhen(std::function<bool()> test) { m_skippedWhen = std::move(test); }

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    // Keeps the manager and takes its content scale; nothing else is attached.
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFrame(const NRect* frame) override;

    virtual void setUpOffscreenTarget();
    virtual void prepareChildren(NGLPrepareInfo* info);
    virtual void renderChildren(const NGLRenderInfo* info);
    virtual void renderObject(NGLSceneObject* object, const NGLRenderInfo* info);
    virtual bool usesOwnFrameBuffer(bool picking);
    virtual NRect scissorRect();
    virtual bool pickingEnabled();
    virtual bool pickingEnabledNow();

    void setRenderManager(NGLRenderManager* renderManager);
    // The render manager's two calls per frame; prepareRoot answers whether another frame is needed.
    bool prepareRoot(float frameDelta);
    void renderRoot();
    // The picking pass; answers whether an object was found under the event's point.
    bool dispatchHiLevelEvent(NGLHiLevelEvent* event);
    void capturePickingSnapshot();
    void prepareObject(NGLSceneObject* object, NGLPrepareInfo* info);
    // Whether the box lies inside the culling frustum; always without culling and for a box of zeros.
    bool boxInFrustum(const NGLBBox& box) const;

    void setScaleNow(float scale);
    void setDepthBufferNow(bool on);
    void setStencilBufferNow(bool on);

    // Requests and reads through pending changes.
    void setProjectionMatrix(const NGLMatrix4& matrix);
    void setPerspectiveProjection(float fieldOfView, float aspect, float front, float back);
    void setFrustumProjection(float left, float right, float bottom, float top, float front, float back);
    void setOrthoProjection(float left, float right, float bottom, float top, float front, float back);
    void setProjectionRect(const NRect& rect);
    NGLMatrix4 currentProjection();
    NSmartPtr<NColor> clearColor();
    void setClearColor(NColor* color);
    bool scissorEnabled();
    void setScissorEnabled(bool on);
    bool offscreen();
    void setOffscreen(bool on);
    float scale();
    void setScale(float scale);
    void setPickingEnabled(bool on);
    uint32_t clearMask();
    void setClearMask(uint32_t mask);
    void requestPickingSnapshot();

    void addSnapshotObserver(SnapshotObserver observer) { m_snapshotObservers.push_back(std::move(observer)); }

    NGLMatrix4 m_projection = NGLMatrix4::identity();
    NGLMatrix4 m_cullingProjection = NGLMatrix4::identity();
    std::array<float, 4> m_clearColor { 0.2f, 0.3f, 0.5f, 1.0f };
    uint32_t m_clearMask = 3;
    bool m_depthBuffer = false;
    bool m_depthWrite = false;
    bool m_stencilBuffer = false;
    bool m_pickingEnabled = false;
    // Right, left, bottom, top, back, front; (a, b, c, d) each.
    std::array<std::array<float, 4>, 6> m_frustumPlanes {};
    bool m_cullingEnabled = false;
    bool m_needsTargetSetup = true;
    bool m_scissorEnabled = false;
    std::function<bool()> m_skippedWhen;
    bool m_projectionFollowsFrame = true;
    bool m_offscreen = false;
    float m_scale = 1;

    NGLFrameBuffer* frameBuffer() const { return m_frameBuffer.get(); }

private:
    // The projection a value of property 21 stands for: (back-end form, plain form).
    void projectionsFor(NObject* value, NGLMatrix4& projection, NGLMatrix4& culling);
    NRect passViewport(bool picking);
    NSmartPtr<NGLPrepareInfo> passInfo(bool picking, float frameDelta);
    // Draws the picking pass; the viewport it drew into, in pixels.
    void pickingPass(int32_t viewport[4]);
    void computeFrustumPlanes();

    NSmartPtr<NGLFrameBuffer> m_frameBuffer;
    std::vector<SnapshotObserver> m_snapshotObservers;
};

// An (identifier, object) pair for the holder's lookup table; an object of zero asks for removal.
class NGLLookupColorTableEntry : public NObject {
    N_CLASS_NAME(NGLLookupColorTableEntry)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLLookupColorTableEntry> create(NObject* key, uint64_t value);

    NSmartPtr<NObject> key;
    // The object's address, not retained.
    uint64_t value = 0;
};

// One picking pass read back whole: red, green, blue, alpha per pixel, rows from the bottom.
class NGLColorPickingCache : public NObject {
    N_CLASS_NAME(NGLColorPickingCache)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLColorPickingCache> create(int64_t width, int64_t height);

    std::vector<uint32_t> pixels;
    int64_t width = 0;
    int64_t height = 0;
};

// A hash table from key objects (retained) to object addresses (not retained), in chained buckets that
// double when the count passes three quarters of them.
class NGLLookupColorTable {
public:
    NGLLookupColorTable();
    ~NGLLookupColorTable();
    NGLLookupColorTable(const NGLLookupColorTable&) = delete;
    NGLLookupColorTable& operator=(const NGLLookupColorTable&) = delete;

    void insert(NObject* key, uint64_t value);
    void remove(NObject* key);
    // Zero when absent.
    uint64_t lookup(NObject* key) const;
    uint64_t count() const { return m_count; }
    uint64_t bucketCount() const { return m_buckets.size(); }

private:
    struct Node {
        Node* next;
        uint64_t hash;
        NSmartPtr<NObject> key;
        uint64_t value;
    };
    void grow();

    std::vector<Node*> m_buckets;
    uint64_t m_count = 0;
};
