/*
 * Draws an image as a textured quad whose hotspot lands on a given point. The public setters only
 * ask the render manager for a property change; setProperty is where a value reaches the fields,
 * under the same keys. Each frame updateWorldTransform has to run before render, because it leaves
 * the offset, world matrix and projection that render combines. Render places the quad at the draw
 * point; the position property is just stored here for others to read.
 */
#include "viewer/ZVGLCursor.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "viewer/ZVGLDrawing.h"

NSmartPtr<ZVGLCursor> ZVGLCursor::create(NGLRenderManager* renderManager)
{
    auto cursor = nMake<ZVGLCursor>();
    cursor->initWithRenderManager(renderManager);
    cursor->applyEventsEnabled(false);
    return cursor;
}

bool ZVGLCursor::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kHotspotKey: {
        auto* point = queryInterfaceAs<NGLNIntPointValue>(value);
        // A value that does not answer for the point type resets the hotspot to the image's
        // top-left corner.
        m_hotspot = point != nullptr ? point->value() : NIntPoint {};
        return true;
    }
    case kScaleKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        // The fallback is 1, the image's own size; 0 would leave nothing to draw.
        m_scale = number != nullptr ? number->floatValue() : 1.0f;
        return true;
    }
    case kPositionKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_position = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> ZVGLCursor::getProperty(uint32_t key)
{
    switch (key) {
    case kHotspotKey:
        return NGLNIntPointValue::create(m_hotspot);
    case kPositionKey:
        return NGLNPointValue::create(m_position);
    default:
        return NGLSprite::getProperty(key);
    }
}

void ZVGLCursor::setHotspot(const NIntPoint& hotspot)
{
    // Without a render manager the request is dropped and the stored value stays.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntPointValue::create(hotspot), kHotspotKey);
}

void ZVGLCursor::setScale(float scale)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(scale), kScaleKey);
}

void ZVGLCursor::setPosition(const NPoint& position)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNPointValue::create(position), kPositionKey);
}

NIntPoint ZVGLCursor::hotspot()
{
    if (m_renderManager == nullptr)
        return m_hotspot;
    // With a manager its answer counts, and no answer gives zero, not the stored field.
    auto value = m_renderManager->currentNIntPointValue(this, kHotspotKey);
    return value != nullptr ? value->value() : NIntPoint {};
}

NPoint ZVGLCursor::position()
{
    if (m_renderManager == nullptr)
        return m_position;
    auto value = m_renderManager->currentNPointValue(this, kPositionKey);
    return value != nullptr ? value->value() : NPoint {};
}

NGLMatrix4 ZVGLCursor::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Inside a sprite (the scroll renderer) the offset is that sprite's frame origin; nothing is published.
    auto* parentSprite = queryInterfaceAs<NGLSprite>(parent());
    if (parentSprite != nullptr) {
        NRect frame = parentSprite->frame();
        m_offset = { frame.x, frame.y };
    } else {
        m_offset = info->offset;
    }
    // The local matrix acts first, then the parent's.
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    return m_worldMatrix;
}

void ZVGLCursor::render(const NGLRenderInfo* info)
{
    ZVGLDrawParts parts;
    if (!zvglTexturedParts(this, parts))
        return;
    NGLTexture* texture = parts.texture;
    NGLEffect* effect = parts.effect;
    NGLProgram* program = parts.program;
    NGLVertexBuffer* vertices = parts.vertices;
    NIntSize pixels = texture->size();
    // Truncated to whole units: 33 pixels at scale 1.5 give 49, not 49.5.
    double width = std::trunc(double(m_scale) * double(pixels.width));
    double height = std::trunc(double(m_scale) * double(pixels.height));
    // The image's top-left corner is the hotspot's origin; the scene's y grows upwards.
    double x = m_offset.x + m_drawPoint.x - double(m_hotspot.x) * double(m_scale);
    // The y of the quad's bottom edge. With height 32, hotspot y 8 and scale 1, the bottom lies 24
    // below the draw point, so the hotspot, 8 below the top, falls exactly on it.
    double y = m_offset.y + m_drawPoint.y - (height - double(m_hotspot.y) * double(m_scale));
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(width), float(height), 1.0f, float(x), float(y), 0.0f);
    program->use(0);
    effect->setMVPMatrix(NGLMatrix4::multiply(
        NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), NGLMatrix4::multiply(m_worldMatrix, placement)));
    effect->setAlpha(m_alpha);
    // A tiny scale can truncate a side to 0, which must not be divided by. Otherwise this is one
    // device pixel as a share of the quad: width 32 at content scale 2 gives 1/64.
    if (width > 0 && height > 0) {
        const float pixelSize[2]
            = { float(1.0 / (width * double(m_contentScale))), float(1.0 / (height * double(m_contentScale))) };
        effect->setPixelSize(pixelSize);
    }
    effect->setTexture(texture, 0);
    // This call takes the program out of use, so the effect's values are all set before it.
    zvglDrawTriangles(program, vertices);
}
