/*
 * Keeps vertex and index arrays in ordinary memory and hands them to a vertex buffer for drawing.
 * The arrays stay the source: prepare creates the buffer from them and registers the model, and
 * later changes to the arrays reach that buffer through updateBuffers. The repository builds the
 * standard squares, cube and sphere in its constructor and files them by type number; variants,
 * made on first request, go in the same dictionary under a type-and-source key. The sphere and
 * line builders work out their geometry first, then pass through the same functions that take
 * plain arrays.
 */
#include "ngl/NGLModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ngl/NGLModelLoader.h"

namespace {

// Null stands for "no data": a null source or a zero count gives null, not an empty array. The
// bytes are copied raw, so T has to be trivially copyable, as float and uint32_t are.
template <class T> std::unique_ptr<T[]> copyOf(const T* source, uint32_t count)
{
    if (source == nullptr || count == 0)
        return nullptr;
    auto copy = std::make_unique<T[]>(count);
    std::memcpy(copy.get(), source, sizeof(T) * count);
    return copy;
}

// The most slices or stacks a sphere variant gets, so that its index count stays far inside 32 bits.
constexpr uint32_t kMaxSphereDivisions = 1024;

} // namespace

NSmartPtr<NGLModel> NGLModel::create(const NGLVertexFormat* format)
{
    auto model = nMake<NGLModel>();
    if (format != nullptr)
        model->m_format = *format;
    return model;
}

NSmartPtr<NGLModel> NGLModel::create(const NGLVertexFormat* format, const float* vertices, uint32_t vertexFloatCount,
    const uint32_t* indices, uint32_t indexCount, bool computeBox)
{
    return createAdopting(format, copyOf(vertices, vertexFloatCount), vertices != nullptr ? vertexFloatCount : 0,
        copyOf(indices, indexCount), indices != nullptr ? indexCount : 0, computeBox);
}

NSmartPtr<NGLModel> NGLModel::createAdopting(const NGLVertexFormat* format, std::unique_ptr<float[]> vertices,
    uint32_t vertexFloatCount, std::unique_ptr<uint32_t[]> indices, uint32_t indexCount, bool computeBox)
{
    auto model = create(format);
    model->m_vertices = std::move(vertices);
    // The count follows the pointer: a null array gets count 0, whatever the caller passed, so
    // code that checks only the count never reads through null. The adopting setters keep the same
    // rule.
    model->m_vertexFloatCount = model->m_vertices != nullptr ? vertexFloatCount : 0;
    model->m_indices = std::move(indices);
    model->m_indexCount = model->m_indices != nullptr ? indexCount : 0;
    if (computeBox)
        model->computeBox();
    return model;
}

NGLModel::~NGLModel()
{
    // Only prepare registers a model, and only once it has a buffer, so a model without one has no
    // registration to take back.
    if (m_vertexBuffer != nullptr && m_vertexBuffer->stateManager() != nullptr)
        m_vertexBuffer->stateManager()->unregisterModel(this);
}

NSmartPtr<NGLModel> NGLModel::clone()
{
    // The copy gets its own arrays but no vertex buffer, so it needs its own prepare. Its box is
    // recomputed only if this model has a non-empty one. The result is a plain NGLModel even when
    // called on a sphere.
    return create(&m_format, m_vertices.get(), m_vertexFloatCount, m_indices.get(), m_indexCount, !m_box.isEmpty());
}

// Takes the smallest and largest value of up to three position components, read from the start of
// each stride. Vertices (1, 2, 0) and (4, 0, 5) give origin (1, 0, 0) and size (3, 2, 5). With two
// components, z and depth stay 0.
void NGLModel::computeBox()
{
    m_box = NGLBBox::zero();
    uint32_t stride = m_format.stride, components = m_format.counts[NGLVertexFormat::kVertex];
    // The box is already zeroed at this point, so data without usable positions leaves an empty
    // box, not a stale one.
    if (stride < 3 || components < 1 || m_vertexFloatCount == 0)
        return;
    double low[3] = { 0, 0, 0 }, high[3] = { 0, 0, 0 };
    bool first = true;
    for (uint32_t i = 0; i < m_vertexFloatCount; i += stride) {
        for (uint32_t axis = 0; axis < std::min(components, 3u); ++axis) {
            // A last vertex cut short contributes only the floats it has.
            if (i + axis >= m_vertexFloatCount)
                break;
            double value = m_vertices[i + axis];
            // The first vertex replaces the starting zeros; otherwise the origin would be drawn
            // into every box.
            low[axis] = first ? value : std::min(low[axis], value);
            high[axis] = first ? value : std::max(high[axis], value);
        }
        first = false;
    }
    m_box = NGLBBox::make(low[0], low[1], low[2], high[0] - low[0], high[1] - low[1], high[2] - low[2]);
}

void NGLModel::setVertices(const float* vertices, uint32_t count, bool computeBox)
{
    // Null or empty input leaves the old vertices in place, whereas the adopting form, given null,
    // clears them.
    if (vertices == nullptr || count == 0)
        return;
    setVerticesAdopting(copyOf(vertices, count), count, computeBox);
}

// Changes only the array in memory; an existing vertex buffer keeps its data until updateBuffers.
// Without shouldComputeBox the earlier box stays, even if it no longer fits the vertices.
void NGLModel::setVerticesAdopting(std::unique_ptr<float[]> vertices, uint32_t count, bool shouldComputeBox)
{
    m_vertices = std::move(vertices);
    m_vertexFloatCount = m_vertices != nullptr ? count : 0;
    if (shouldComputeBox)
        computeBox();
}

void NGLModel::setIndices(const uint32_t* indices, uint32_t count)
{
    if (indices == nullptr || count == 0)
        return;
    setIndicesAdopting(copyOf(indices, count), count);
}

void NGLModel::setIndicesAdopting(std::unique_ptr<uint32_t[]> indices, uint32_t count)
{
    m_indices = std::move(indices);
    m_indexCount = m_indices != nullptr ? count : 0;
}

bool NGLModel::prepare(NGLStateManager* stateManager)
{
    // A second call does nothing, so it does not upload arrays changed since the first one.
    if (m_vertexBuffer != nullptr)
        return true;
    m_vertexBuffer = NGLVertexBuffer::create(
        stateManager, &m_format, m_vertices.get(), m_vertexFloatCount, m_indices.get(), m_indexCount);
    if (m_vertexBuffer == nullptr)
        return false;
    // Comes after the null check, so a failed creation leaves nothing registered and prepare can
    // be tried again.
    stateManager->registerModel(this);
    return true;
}

int32_t NGLModel::updateBuffers()
{
    if (m_vertexBuffer == nullptr)
        return -1;
    return m_vertexBuffer->replace(m_vertices.get(), m_vertexFloatCount, m_indices.get(), m_indexCount);
}

int32_t NGLModel::unload()
{
    if (m_vertexBuffer == nullptr || m_vertexBuffer->stateManager() == nullptr)
        return -1;
    // Direct3D buffers handle unload and reload themselves. For OpenGL and Metal the GPU side is
    // simply released, and reload builds a new buffer from the arrays.
    switch (m_vertexBuffer->stateManager()->rendererType()) {
    case kNGLRendererDirectX9:
    case kNGLRendererDirectX11:
        return m_vertexBuffer->unload();
    case kNGLRendererOpenGL:
    case kNGLRendererMetal:
        // The buffer object itself stays, so prepare would still return true at once; reload is
        // the call that brings the data back.
        m_vertexBuffer->releaseGPU();
        return 0;
    default:
        return -1;
    }
}

int32_t NGLModel::reload()
{
    if (m_vertexBuffer == nullptr || m_vertexBuffer->stateManager() == nullptr)
        return -1;
    NGLStateManager* stateManager = m_vertexBuffer->stateManager();
    switch (stateManager->rendererType()) {
    case kNGLRendererDirectX9:
    case kNGLRendererDirectX11:
        return m_vertexBuffer->reload();
    case kNGLRendererOpenGL:
    case kNGLRendererMetal: {
        auto buffer = NGLVertexBuffer::create(
            stateManager, &m_format, m_vertices.get(), m_vertexFloatCount, m_indices.get(), m_indexCount);
        if (buffer == nullptr)
            return -1;
        // The old buffer is replaced only after the new one exists, so a failure keeps the model's
        // link to its state manager. The manager is the same, so the registration from prepare
        // still holds.
        m_vertexBuffer = buffer;
        return 0;
    }
    default:
        return -1;
    }
}

void NGLModel::releaseGPU()
{
    if (m_vertexBuffer != nullptr)
        m_vertexBuffer->releaseGPU();
}

// ---- The sphere

NSmartPtr<NGLSphereModel> NGLSphereModel::create(uint32_t slices, uint32_t stacks)
{
    // The stacks are rows of latitude counting both poles, so three is the least: two poles and
    // one ring.
    if (slices < 1 || stacks < 3 || slices > kMaxSphereDivisions || stacks > kMaxSphereDivisions)
        return nullptr;
    const uint32_t S = slices, T = stacks, ringLength = S + 1;
    // Each ring repeats its first position at the end, so the texture can run from 0 to 1 without
    // wrapping back. Each pole has one vertex per slice. For 32 by 32 that is 30 * 33 + 64 = 1054
    // vertices.
    const uint32_t vertexCount = (T - 2) * ringLength + 2 * S;
    std::vector<float> v;
    v.reserve(size_t(vertexCount) * 8);
    std::vector<float> ringS; // s of each vertex, to average at the poles
    for (uint32_t r = 1; r <= T - 2; ++r) {
        double phi = M_PI * r / (T - 1);
        for (uint32_t j = 0; j <= S; ++j) {
            double theta = 2 * M_PI * j / S;
            float x = float(std::sin(phi) * std::cos(theta)), y = float(std::cos(phi));
            float z = float(-std::sin(phi) * std::sin(theta));
            // Equals theta / 2π: a quarter turn gives atan2 = π/2, hence -0.25 + 0.5 = 0.25. The
            // closing vertex points the same way as the first, where the rounding sign of z would
            // choose between 0 and 1, so it is set to 1 outright.
            float s = j < S ? float(std::atan2(-z, -x) / (-2 * M_PI) + 0.5) : 1.0f;
            float t = float(0.5 - std::asin(-y) / M_PI);
            v.insert(v.end(), { x, y, z, x, y, z, s, t });
            ringS.push_back(s);
        }
    }
    // Reads ringS, so the rings must be complete first. Each pole vertex serves one triangle and
    // takes the s midway between its two ring neighbours: with 4 slices the first gets (0 + 0.25)
    // / 2 = 0.125.
    auto pole = [&](float y, uint32_t ring, float t) {
        for (uint32_t j = 0; j < S; ++j) {
            float s = (ringS[ring * ringLength + j] + ringS[ring * ringLength + j + 1]) / 2;
            v.insert(v.end(), { 0, y, 0, 0, y, 0, s, t });
        }
    };
    pole(1, 0, 1);
    pole(-1, T - 3, 0);

    std::vector<uint32_t> indices;
    indices.reserve(size_t(6) * S * (T - 2));
    // T - 2 rings leave T - 3 bands between them; with three stacks there are none, and the two
    // caps share the single ring.
    for (uint32_t r = 0; r + 4 <= T; ++r) {
        for (uint32_t j = 0; j < S; ++j) {
            uint32_t a = r * ringLength + j, b = (r + 1) * ringLength + j;
            // Triangles run counter-clockwise seen from outside, here and in the caps below.
            indices.insert(indices.end(), { a, b + 1, a + 1, a, b, b + 1 });
        }
    }
    // Pole vertices follow the rings: the north ones start at north, the south ones S later. The
    // index last is the first vertex of the southernmost ring.
    const uint32_t north = (T - 2) * ringLength, last = (T - 3) * ringLength;
    for (uint32_t j = 0; j < S; ++j)
        indices.insert(indices.end(), { north + j, j, j + 1, north + S + j, last + j + 1, last + j });

    NGLVertexFormat format;
    format.type = NGLVertexRepo::kSphere;
    format.stride = 8;
    format.counts[NGLVertexFormat::kVertex] = 3;
    format.counts[NGLVertexFormat::kNormal] = 3;
    format.counts[NGLVertexFormat::kTexCoord] = 2;
    auto sphere = nMake<NGLSphereModel>();
    sphere->m_format = format;
    sphere->setVertices(v.data(), uint32_t(v.size()), false);
    sphere->setIndices(indices.data(), uint32_t(indices.size()));
    return sphere;
}

NSmartPtr<NGLModel> NGLSphereModel::variantFor(NObject* source)
{
    uint32_t n = 32;
    // A number sets both slices and stacks, so anything below 3 ends in null from create. A source
    // that is not a number gives the default of 32.
    if (auto* number = queryInterfaceAs<NNumber>(source))
        n = uint32_t(std::clamp<int64_t>(number->int64Value(), 0, kMaxSphereDivisions));
    return create(n, n);
}

// ---- Model keys and the repository

NSmartPtr<NGLModelKey> NGLModelKey::create(uint32_t type, NObject* source)
{
    auto key = nMake<NGLModelKey>();
    key->type = type;
    key->source = source;
    return key;
}

// Two keys match when the types are equal and the sources are both null or equal by their own
// isEqual, so separate key objects can find the same variant.
bool NGLModelKey::isEqual(const NObject* other) const
{
    auto* key = queryInterfaceAs<NGLModelKey>(other);
    if (key == nullptr)
        return false;
    if (key->source != nullptr)
        return key->type == type && source != nullptr && key->source->isEqual(source);
    return source == nullptr && key->type == type;
}

// Uses just the fields isEqual compares, so equal keys hash alike provided equal sources do.
uint64_t NGLModelKey::hash() const
{
    if (source == nullptr)
        return type;
    return uint64_t(type) * 31 + source->hash() + 22103;
}

NGLVertexRepo::NGLVertexRepo()
    : m_models(NMutableDictionary::dictionary())
{
    for (uint32_t type : { kSquare, kSquareUpright, kCube, kSphere })
        addModel(makeStandardModel(type));
}

NSmartPtr<NGLModel> NGLVertexRepo::makeStandardModel(uint32_t type)
{
    static const uint32_t kSquareIndices[] = { 0, 1, 2, 2, 3, 0 };
    switch (type) {
    case kSquare:
    case kSquareUpright: {
        // The image's top row at y = 0 for format 2; v = y for format 3.
        bool flipped = type == kSquare;
        float v0 = flipped ? 1 : 0, v1 = flipped ? 0 : 1;
        const float vertices[] = {
            0, 0, 0, 0, v0, //
            1, 0, 0, 1, v0, //
            1, 1, 0, 1, v1, //
            0, 1, 0, 0, v1, //
        };
        NGLVertexFormat format = NGLVertexFormat::positionTexture(type);
        return NGLModel::create(&format, vertices, 20, kSquareIndices, 6, true);
    }
    case kCube: {
        struct Face {
            float normal[3];
            float corners[4][3];
        };
        // Eight corners become 24 vertices, because a corner shared by three faces needs a
        // different normal in each. The corners of a face run counter-clockwise seen from outside.
        static const Face kFaces[6] = {
            { { 0, 0, 1 }, { { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 } } },
            { { 0, 0, -1 }, { { 1, 0, 0 }, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } } },
            { { 1, 0, 0 }, { { 1, 0, 1 }, { 1, 0, 0 }, { 1, 1, 0 }, { 1, 1, 1 } } },
            { { -1, 0, 0 }, { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 1 }, { 0, 1, 0 } } },
            { { 0, 1, 0 }, { { 0, 1, 1 }, { 1, 1, 1 }, { 1, 1, 0 }, { 0, 1, 0 } } },
            { { 0, -1, 0 }, { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 1 }, { 0, 0, 1 } } },
        };
        std::vector<float> vertices;
        std::vector<uint32_t> indices;
        for (uint32_t f = 0; f < 6; ++f) {
            for (const auto& corner : kFaces[f].corners) {
                vertices.insert(vertices.end(), corner, corner + 3);
                vertices.insert(vertices.end(), kFaces[f].normal, kFaces[f].normal + 3);
            }
            // Each face owns four consecutive vertices: face 2 gives 8, 9, 10, 10, 11, 8.
            for (uint32_t index : kSquareIndices)
                indices.push_back(f * 4 + index);
        }
        NGLVertexFormat format;
        format.type = kCube;
        format.stride = 6;
        format.counts[NGLVertexFormat::kVertex] = 3;
        format.counts[NGLVertexFormat::kNormal] = 3;
        return NGLModel::create(
            &format, vertices.data(), uint32_t(vertices.size()), indices.data(), uint32_t(indices.size()), true);
    }
    case kSphere:
        return NGLSphereModel::create(32, 32);
    default:
        return nullptr;
    }
}

void NGLVertexRepo::addModel(NGLModel* model)
{
    // Filed by the type in the model's own format, so a model of a type already present takes its
    // place.
    if (model != nullptr)
        m_models->setObject(model, NNumber::numberWithUnsignedInt(model->format().type));
}

void NGLVertexRepo::clear()
{
    // This drops the standard models too, and with them the base modelForModelKey needs to make
    // variants, until addModel supplies them again.
    m_models->removeAllObjects();
}

NSmartPtr<NGLModel> NGLVertexRepo::modelForType(uint32_t type)
{
    return m_models->objectForKey(NNumber::numberWithUnsignedInt(type)).as<NGLModel>();
}

NSmartPtr<NGLModel> NGLVertexRepo::modelForKey(NNumber* key)
{
    return key != nullptr ? m_models->objectForKey(key).as<NGLModel>() : nullptr;
}

NSmartPtr<NGLModel> NGLVertexRepo::modelForModelKey(NGLModelKey* key)
{
    if (key == nullptr)
        return nullptr;
    if (auto stored = m_models->objectForKey(key).as<NGLModel>())
        return stored;
    // A key without a source asks for no variation; it is not redirected to the standard model,
    // which modelForType returns.
    if (key->source == nullptr)
        return nullptr;
    NSmartPtr<NGLModel> standard = modelForType(key->type);
    if (standard == nullptr)
        return nullptr;
    // A sphere is rebuilt at the density the source asks for; other shapes are cloned, giving each
    // source its own model.
    NSmartPtr<NGLModel> variant = queryInterfaceAs<NGLSphereModel>(standard.get()) != nullptr
        ? NGLSphereModel::variantFor(key->source)
        : standard->clone();
    // Storing it lets later equal keys share this model. A null variant is not stored, so the next
    // request tries again.
    if (variant != nullptr)
        m_models->setObject(variant, key);
    return variant;
}

// ---- N3D writer and line builders

NSmartPtr<NMutableData> NGLModel::n3dData() const
{
    auto data = NMutableData::data();
    uint32_t stride = m_format.stride;
    // Floats beyond the last whole vertex are not written, and a stride of 0 counts as no
    // vertices, avoiding a division by zero.
    uint32_t vertexCount = stride != 0 ? m_vertexFloatCount / stride : 0;
    uint8_t header[7 + NGLModelLoader::kFormatRecordSize + 8];
    std::memcpy(header, "N3D", 3);
    const uint32_t fields[] = { 4 };
    // The fields are copied bytewise because they start at offset 3, which is not aligned for a
    // uint32_t. They are stored in the machine's byte order.
    std::memcpy(header + 3, fields, 4);
    NGLModelLoader::writeFormat(m_format, header + 7);
    uint32_t counts[2] = { vertexCount, m_indexCount };
    std::memcpy(header + 7 + NGLModelLoader::kFormatRecordSize, counts, 8);
    data->appendBytes(header, sizeof header);
    if (vertexCount != 0)
        data->appendBytes(m_vertices.get(), uint64_t(vertexCount) * stride * 4);
    if (m_indexCount != 0)
        data->appendBytes(m_indices.get(), uint64_t(m_indexCount) * 4);
    return data;
}

namespace {

// The points the line builders take: the indexed vertices, or every whole vertex; false for an index
// past the data.
bool linePoints(
    uint32_t stride, uint32_t floatCount, const uint32_t* indices, uint32_t indexCount, std::vector<uint32_t>& points)
{
    points.clear();
    uint32_t vertexCount = floatCount / stride;
    if (indices == nullptr) {
        for (uint32_t i = 0; i < vertexCount; ++i)
            points.push_back(i);
        return true;
    }
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount)
            return false;
        points.push_back(indices[i]);
    }
    return true;
}

} // namespace

NSmartPtr<NGLModel> NGLModel::createLineListModel(const NGLVertexFormat* format, const float* points,
    uint32_t floatCount, const uint32_t* indices, uint32_t indexCount)
{
    // Element 3 of each vertex is overwritten with the side of the line, so the stride must be at
    // least 4. This also keeps linePoints from dividing by zero.
    if (format == nullptr || format->stride < 4 || points == nullptr)
        return nullptr;
    uint32_t k = format->stride;
    std::vector<uint32_t> order;
    if (!linePoints(k, floatCount, indices, indexCount, order))
        return nullptr;
    // Points are taken in pairs and an odd one at the end is dropped: five points make two
    // segments.
    uint64_t segments = order.size() / 2;
    auto vertices = std::make_unique<float[]>(size_t(segments * 5 * k));
    auto out = std::make_unique<uint32_t[]>(size_t(segments * 6));
    static const float sides[5] = { 1, 1, -1, -1, 1 };
    for (uint64_t s = 0; s < segments; ++s) {
        uint32_t ends[2] = { order[size_t(2 * s)], order[size_t(2 * s + 1)] };
        // The copies alternate between the ends A, B, A, B, A. The fifth is not indexed; it gives
        // the fourth a following vertex at the opposite end, as the first three have.
        for (uint32_t copy = 0; copy < 5; ++copy) {
            float* v = vertices.get() + (s * 5 + copy) * k;
            std::memcpy(v, points + size_t(ends[copy % 2]) * k, k * sizeof(float));
            // Has to follow the memcpy, which would otherwise put the source's own element 3 back.
            v[3] = sides[copy];
        }
        auto b = uint32_t(s * 5);
        const uint32_t quad[6] = { b, b + 2, b + 1, b + 2, b + 3, b + 1 };
        std::memcpy(out.get() + s * 6, quad, sizeof quad);
    }
    NGLVertexFormat lines = *format;
    lines.groupCount = 2;
    lines.groupGap = 0;
    // With no segments the result is a model without data, not null.
    return createAdopting(&lines, segments != 0 ? std::move(vertices) : nullptr, uint32_t(segments * 5 * k),
        segments != 0 ? std::move(out) : nullptr, uint32_t(segments * 6), false);
}

NSmartPtr<NGLModel> NGLModel::createLineStripModel(const NGLVertexFormat* format, const float* points,
    uint32_t floatCount, const uint32_t* indices, uint32_t indexCount, bool closed)
{
    if (format == nullptr || format->stride < 4 || points == nullptr)
        return nullptr;
    uint32_t k = format->stride;
    std::vector<uint32_t> order;
    // Two points are the minimum, since the code below reads order[1] and order[m - 1].
    if (!linePoints(k, floatCount, indices, indexCount, order) || order.size() < 2)
        return nullptr;
    size_t m = order.size();
    // Which point each output vertex copies.
    std::vector<uint32_t> copies;
    // Each point appears twice, once per side, and vertex i is laid out so that i, i + 2 and i + 4
    // hold the previous, current and next point. Points 0, 1, 2 closed give 2 2 0 0 1 1 2 2 0 0 1
    // 1; open, they give 0 0 0 0 1 1 2 2 2 2, where the ends are their own neighbours.
    if (closed) {
        copies.insert(copies.end(), { order[m - 1], order[m - 1], order[0], order[0] });
    } else {
        copies.insert(copies.end(), 4, order[0]);
    }
    for (size_t i = 1; i + 1 < m; ++i)
        copies.insert(copies.end(), 2, order[i]);
    copies.insert(copies.end(), 2, order[m - 1]);
    if (closed)
        copies.insert(copies.end(), { order[0], order[0], order[1], order[1] });
    else
        copies.insert(copies.end(), 2, order[m - 1]);
    size_t count = copies.size();
    auto vertices = std::make_unique<float[]>(count * k);
    for (size_t i = 0; i < count; ++i) {
        float* v = vertices.get() + i * k;
        std::memcpy(v, points + size_t(copies[i]) * k, k * sizeof(float));
        // The side depends on parity, so the three vertices of a group, two apart, share the same
        // one.
        v[3] = i % 2 == 0 ? 1.0f : -1.0f;
    }
    // The last four vertices only serve as the next ones of the strip's groups.
    size_t drawn = count > 4 ? count - 4 : 0;
    auto out = std::make_unique<uint32_t[]>(drawn);
    for (size_t i = 0; i < drawn; ++i)
        out[i] = uint32_t(i);
    NGLVertexFormat strip = *format;
    strip.groupCount = 3;
    // A gap of one whole vertex skips the twin on the other side, so a group stays on its own
    // side.
    strip.groupGap = k;
    return createAdopting(&strip, std::move(vertices), uint32_t(count * k), std::move(out), uint32_t(drawn), false);
}
