// Small helpers the widget sources share: reading boxed property values and the vertex format of the
// widgets' own meshes. Internal to the widgets.
#pragma once

#include <cstdint>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEffect.h"
#include "ngl/NGLMath.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLPlatformObject.h"

namespace nglwidgets {

constexpr uint32_t kTexturedPremultipliedEffect = 3;
// The primitive number the vertex buffers draw triangles with.
constexpr int32_t kTriangles = 4;

template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

inline bool boolOf(NObject* value)
{
    NNumber* number = as<NNumber>(value);
    return number != nullptr && number->boolValue();
}

inline float floatOf(NObject* value, float fallback = 0)
{
    NNumber* number = as<NNumber>(value);
    return number != nullptr ? number->floatValue() : fallback;
}

// Position and texture coordinates, rewritten as the widget changes.
inline NGLVertexFormat dynamicMeshFormat()
{
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    format.dynamicVertices = true;
    return format;
}

// The indices of four quads over two rows of eight vertices, vertex k + 8 above vertex k.
inline void twoRowQuadIndices(uint32_t (&indices)[24])
{
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t a = 2 * k;
        const uint32_t quad[6] = { a, a + 1, a + 9, a + 9, a + 8, a };
        for (uint32_t i = 0; i < 6; ++i)
            indices[6 * k + i] = quad[i];
    }
}

// Draws a model whose buffers are prepared with a textured effect: the matrix, the alpha, the pixel size
// and the texture on unit 0, as triangles.
inline void drawTexturedModel(NGLEffect* effect, NGLModel* model, NGLTexture* texture, const NGLMatrix4& mvp,
    float alpha, const float (&pixelSize)[2])
{
    NGLVertexBuffer* vertices = model != nullptr ? model->vertexBuffer() : nullptr;
    NGLProgram* program = effect != nullptr ? effect->program() : nullptr;
    if (vertices == nullptr || program == nullptr)
        return;
    program->use(0);
    effect->setMVPMatrix(mvp);
    effect->setAlpha(alpha);
    effect->setPixelSize(pixelSize);
    effect->setTexture(texture, 0);
    vertices->bind();
    vertices->setAttributes(program, 0);
    program->beginDraw();
    vertices->draw(kTriangles);
    program->endDraw();
    program->unuse();
}

} // namespace nglwidgets
