// What the viewer's own sprites share when they draw: the parts a textured sprite needs, and the draw of its
// vertex buffer as triangles with the program in use.
#pragma once

#include "ngl/NGLShadedObject.h"

struct ZVGLDrawParts {
    NGLTexture* texture = nullptr;
    NGLVertexBuffer* vertices = nullptr;
    NGLEffect* effect = nullptr;
    NGLProgram* program = nullptr;
};

// False unless the object's texture has content and its model's vertex buffer and effect's program exist.
inline bool zvglTexturedParts(NGLTexturedObject* object, ZVGLDrawParts& parts)
{
    parts.texture = object->texture();
    NGLModel* model = object->model();
    parts.effect = object->effect();
    if (parts.texture == nullptr || !parts.texture->hasContent() || model == nullptr || parts.effect == nullptr)
        return false;
    parts.program = parts.effect->program();
    parts.vertices = model->vertexBuffer();
    return parts.program != nullptr && parts.vertices != nullptr;
}

// Ends with the program out of use.
inline void zvglDrawTriangles(NGLProgram* program, NGLVertexBuffer* vertices)
{
    constexpr int32_t kTriangles = 4;
    vertices->bind();
    vertices->setAttributes(program, 0);
    program->beginDraw();
    vertices->draw(kTriangles);
    program->endDraw();
    program->unuse();
}
