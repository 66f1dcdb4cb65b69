#include "viewer/ZVGLShadowSprite.h"

#include <cmath>

#include "ngl/NGLModel.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmap.h"
#include "viewer/ZVGLDrawing.h"
#include "viewer/ZVGLShaderCreator.h"

namespace {

// Per vertex: (x, y) a corner of the unit square, (ox, oy) its outward direction, (u, v) the texture
// coordinate and (du, dv) the direction the texture steps move it.
constexpr float kRingVertices[16 * 8] = {
    1, 1, 1, 1, 1, 0, 0, 0, //
    1, 0, 1, -1, 1, 1, 0, 0, //
    0, 0, -1, -1, 0, 1, 0, 0, //
    0, 1, -1, 1, 0, 0, 0, 0, //
    1, 0, 0, -1, 0.5f, 1, 1, 0, //
    0, 0, 0, -1, 0.5f, 1, -1, 0, //
    1, 1, 1, 0, 1, 0.5f, 0, -1, //
    1, 0, 1, 0, 1, 0.5f, 0, 1, //
    1, 1, 0, 1, 0.5f, 0, 1, 0, //
    0, 1, 0, 1, 0.5f, 0, -1, 0, //
    0, 0, -1, 0, 0, 0.5f, 0, 1, //
    0, 1, -1, 0, 0, 0.5f, 0, -1, //
    1, 1, 0, 0, 0.5f, 0.5f, 1, -1, //
    0, 1, 0, 0, 0.5f, 0.5f, -1, -1, //
    1, 0, 0, 0, 0.5f, 0.5f, 1, 1, //
    0, 0, 0, 0, 0.5f, 0.5f, -1, 1, //
};

// Four corner and four edge patches; the centre stays empty.
constexpr uint32_t kRingIndices[48] = { 7, 14, 4, 7, 4, 1, 14, 15, 5, 14, 5, 4, 15, 10, 2, 15, 2, 5, 6, 12, 14, 6, 14,
    7, 13, 11, 10, 13, 10, 15, 0, 8, 12, 0, 12, 6, 8, 9, 13, 8, 13, 12, 9, 3, 11, 9, 11, 13 };

NGLVertexFormat ringFormat()
{
    NGLVertexFormat format;
    format.type = kZVGLShadowVertexFormat;
    format.stride = 8;
    format.counts[NGLVertexFormat::kVertex] = 4;
    format.counts[NGLVertexFormat::kTexCoord] = 4;
    return format;
}

} // namespace

NSmartPtr<ZVGLShadowSprite> ZVGLShadowSprite::create(NGLRenderManager* renderManager)
{
    auto sprite = nMake<ZVGLShadowSprite>();
    sprite->initWithRenderManager(renderManager);
    return sprite;
}

void ZVGLShadowSprite::registerMeshFormat(NGLRenderManager* renderManager)
{
    NGLVertexRepo* repository = renderManager != nullptr ? renderManager->vertexRepository() : nullptr;
    if (repository == nullptr)
        return;
    NRecursiveLock lock(renderManager->mutex());
    if (repository->modelForType(kZVGLShadowVertexFormat) != nullptr)
        return;
    NGLVertexFormat format = ringFormat();
    repository->addModel(NGLModel::create(&format, kRingVertices, 16 * 8, kRingIndices, 48, false));
}

void ZVGLShadowSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    registerMeshFormat(renderManager);
    setVertexFormat(kZVGLShadowVertexFormat);
    setEffectType(kZVGLShadowEffect);
}

void ZVGLShadowSprite::applyBitmap(NBitmap* bitmap)
{
    NGLSprite::applyBitmap(bitmap);
    if (bitmap == nullptr)
        return;
    NIntSize size = bitmap->size();
    if (size.width <= 0 || size.height <= 0 || m_imageScale <= 0)
        return;
    // Each extent is half of the bitmap's size in points, less one point.
    double k = double(m_contentScale) / double(m_imageScale);
    auto width = double(size.width), height = double(size.height);
    m_shadowParams = { float(std::round((width - k) / (2 * k))), float(std::round((height - k) / (2 * k))),
        float(double(m_contentScale) / (2 * width)), float(double(m_contentScale) / (2 * height)) };
}

NGLMatrix4 ZVGLShadowSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    m_offset = info->offset;
    return m_worldMatrix;
}

void ZVGLShadowSprite::render(const NGLRenderInfo* info)
{
    ZVGLDrawParts parts;
    if (!zvglTexturedParts(this, parts))
        return;
    NGLTexture* texture = parts.texture;
    NGLEffect* effect = parts.effect;
    NGLProgram* program = parts.program;
    NGLVertexBuffer* vertices = parts.vertices;
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(
        float(b.width), float(b.height), 1.0f, float(b.x + m_offset.x), float(b.y + m_offset.y), 0.0f);
    NGLMatrix4 projection = NGLMatrix4::multiply(info->adjustment, m_projectionMatrix);
    program->use(0);
    effect->setMVPMatrix(NGLMatrix4::multiply(projection, NGLMatrix4::multiply(m_worldMatrix, placement)));
    effect->setPMatrix(projection);
    effect->setColor(m_shadowParams.data());
    effect->setAlpha(m_alpha);
    effect->setTexture(texture, 0);
    zvglDrawTriangles(program, vertices);
}
