// Three-dimensional pieces of the scene: the model displayer, a textured object that draws any model with
// any primitive, and the level-of-detail object, which switches between models by their size on screen.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "ngl/NGLShadedObject.h"

class NGLModelDisplayer : public NGLTexturedObject {
    N_CLASS_NAME(NGLModelDisplayer)
public:
    N_QUERY_INTERFACE(NGLTexturedObject)

    enum Key : uint32_t { kPrimitiveKey = 16, kLineWidthKey = 17, kPolygonOffsetKey = 18 };
    enum Primitive : int32_t { kLines = 1, kLineStrip = 2, kLineLoop = 3, kTriangles = 4, kTriangleFan = 5 };

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;

    int32_t primitive();
    void setPrimitive(int32_t primitive);
    float lineWidth();
    void setLineWidth(float width);
    bool polygonOffset();
    void setPolygonOffset(bool on);

private:
    int32_t m_primitive = kTriangles;
    float m_lineWidth = 0;
    bool m_polygonOffset = false;
};

class NGLLODObject : public NGLPolyObject {
    N_CLASS_NAME(NGLLODObject)
public:
    N_QUERY_INTERFACE(NGLPolyObject)

    static constexpr uint32_t kLevelsKey = 13;

    bool setProperty(NObject* value, uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    virtual void applyLevels(NArray* levels);

    // Requests the levels, the most detailed first, and shows the first at once.
    void setLevels(NArray* levels);
    // The screen size in window pixels below which each level gives way to the next one; kept by the owner,
    // one a level (a missing one counts as 0).
    void setThresholds(std::vector<float> thresholds) { m_thresholds = std::move(thresholds); }
    // The level for a screen size, by the thresholds.
    uint64_t levelForScreenSize(float size) const;

    NArray* levels() const { return m_levels.get(); }

private:
    float threshold(uint64_t level) const { return level < m_thresholds.size() ? m_thresholds[level] : 0.0f; }

    NSmartPtr<NArray> m_levels;
    std::vector<float> m_thresholds;
};
