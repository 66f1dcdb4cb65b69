// Geometry: vertex floats laid out by a vertex format, optional indices, a bounding box and the vertex
// buffer made from them on the GPU; the standard meshes in the vertex repository, by format number.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLMath.h"
#include "ngl/NGLPlatformObject.h"

class NGLModel : public NObject {
    N_CLASS_NAME(NGLModel)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLModel> create(const NGLVertexFormat* format);
    static NSmartPtr<NGLModel> create(const NGLVertexFormat* format, const float* vertices, uint32_t vertexFloatCount,
        const uint32_t* indices, uint32_t indexCount, bool computeBox);
    // Takes both arrays over.
    static NSmartPtr<NGLModel> createAdopting(const NGLVertexFormat* format, std::unique_ptr<float[]> vertices,
        uint32_t vertexFloatCount, std::unique_ptr<uint32_t[]> indices, uint32_t indexCount, bool computeBox);

    // Thick lines for the line effects: each pair of points (the indexed ones, or every vertex) becomes five
    // vertices whose float 3 is +1, +1, -1, -1, +1, read in two attribute groups. Null below a stride of 4 or
    // for an index past the points.
    static NSmartPtr<NGLModel> createLineListModel(const NGLVertexFormat* format, const float* points,
        uint32_t floatCount, const uint32_t* indices, uint32_t indexCount);
    // A strip through the points, each copied 2 times (the ends 4, the last 6 when closed) with float 3
    // alternating +1, -1, read in three attribute groups. Null below 2 points or a stride of 4.
    static NSmartPtr<NGLModel> createLineStripModel(const NGLVertexFormat* format, const float* points,
        uint32_t floatCount, const uint32_t* indices, uint32_t indexCount, bool closed);

    ~NGLModel() override;

    // The model in the N3D format, with 32-bit indices.
    NSmartPtr<NMutableData> n3dData() const;

    // A model of the same format with copies of both arrays.
    virtual NSmartPtr<NGLModel> clone();

    void setVertices(const float* vertices, uint32_t count, bool computeBox = true);
    void setVerticesAdopting(std::unique_ptr<float[]> vertices, uint32_t count, bool computeBox = true);
    void setIndices(const uint32_t* indices, uint32_t count);
    void setIndicesAdopting(std::unique_ptr<uint32_t[]> indices, uint32_t count);

    // Makes the vertex buffer once and registers the model with the state manager.
    bool prepare(NGLStateManager* stateManager);
    int32_t updateBuffers();
    int32_t unload();
    int32_t reload();
    void releaseGPU();

    NGLVertexBuffer* vertexBuffer() const { return m_vertexBuffer.get(); }
    uint32_t vertexFloatCount() const { return m_vertexFloatCount; }
    uint32_t indexCount() const { return m_indexCount; }
    const float* vertices() const { return m_vertices.get(); }
    const uint32_t* indices() const { return m_indices.get(); }
    const NGLBBox& box() const { return m_box; }
    const NGLVertexFormat& format() const { return m_format; }

protected:
    void computeBox();

    NSmartPtr<NGLVertexBuffer> m_vertexBuffer;
    uint32_t m_vertexFloatCount = 0;
    uint32_t m_indexCount = 0;
    std::unique_ptr<float[]> m_vertices;
    std::unique_ptr<uint32_t[]> m_indices;
    NGLBBox m_box = NGLBBox::zero();
    NGLVertexFormat m_format;
};

// The unit sphere: position, normal and texture coordinate per vertex (format 5).
class NGLSphereModel : public NGLModel {
    N_CLASS_NAME(NGLSphereModel)
public:
    N_QUERY_INTERFACE(NGLModel)

    // At least 3 stacks and 1 slice; null otherwise.
    static NSmartPtr<NGLSphereModel> create(uint32_t slices, uint32_t stacks);
    static NSmartPtr<NGLSphereModel> create(uint32_t n) { return create(n, n); }

    // The variant for a model key's source: as many slices and stacks as its number, else 32.
    static NSmartPtr<NGLModel> variantFor(NObject* source);
    NSmartPtr<NGLModel> clone() override { return variantFor(nullptr); }
};

// The key of a model variant: a standard format number and a source object of the variant.
class NGLModelKey : public NObject {
    N_CLASS_NAME(NGLModelKey)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLModelKey> create(uint32_t type, NObject* source);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;

    uint32_t type = 0;
    NSmartPtr<NObject> source;
};

class NGLVertexRepo : public NObject {
    N_CLASS_NAME(NGLVertexRepo)
public:
    N_QUERY_INTERFACE(NObject)

    enum StandardFormat : uint32_t { kSquare = 2, kSquareUpright = 3, kCube = 4, kSphere = 5 };

    // With the four standard meshes.
    NGLVertexRepo();

    void addModel(NGLModel* model);
    void clear();
    NSmartPtr<NGLModel> modelForType(uint32_t type);
    NSmartPtr<NGLModel> modelForKey(NNumber* key);
    // The model stored under the key; for a key with a source, a variant of the standard model made once.
    NSmartPtr<NGLModel> modelForModelKey(NGLModelKey* key);

    static NSmartPtr<NGLModel> makeStandardModel(uint32_t type);

private:
    NSmartPtr<NMutableDictionary> m_models;
};
