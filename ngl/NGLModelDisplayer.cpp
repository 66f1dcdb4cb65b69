/*
 * Draws a model with a chosen primitive, line width and polygon offset, and swaps models by their
 * projected size. The public setters send a request to the render manager, while setProperty
 * writes the fields that render reads; the getters ask the manager for the current value and use
 * the field only when there is no manager. The level object takes its list by the same property
 * route, then picks a model from it whenever its world transform is updated, before the transform
 * itself is computed.
 */
#include "ngl/NGLModelDisplayer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"

// When the value yields no number, the property goes back to what its field starts with:
// triangles, width 0, offset off. Keys not handled here belong to the base class.
bool NGLModelDisplayer::setProperty(NObject* value, uint32_t key)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    switch (key) {
    case kPrimitiveKey:
        m_primitive = number != nullptr ? number->intValue() : kTriangles;
        return true;
    case kLineWidthKey:
        m_lineWidth = number != nullptr ? number->floatValue() : 0.0f;
        return true;
    case kPolygonOffsetKey:
        m_polygonOffset = number != nullptr && number->boolValue();
        return true;
    default:
        return NGLTexturedObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLModelDisplayer::getProperty(uint32_t key)
{
    switch (key) {
    case kPrimitiveKey:
        return NNumber::numberWithInt(m_primitive);
    case kLineWidthKey:
        return NNumber::numberWithFloat(m_lineWidth);
    case kPolygonOffsetKey:
        return NNumber::numberWithBool(m_polygonOffset);
    default:
        return NGLTexturedObject::getProperty(key);
    }
}

// Calls the NGLSceneObject version directly, so an override in a class between the two does not
// run for this object.
NGLMatrix4 NGLModelDisplayer::updateWorldTransform(const NGLPrepareInfo* info)
{
    return NGLSceneObject::updateWorldTransform(info);
}

// Returns without drawing until every piece exists. Nothing here makes the vertex buffer, so a
// model must have been through its prepare step first.
void NGLModelDisplayer::render(const NGLRenderInfo* info)
{
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (model == nullptr || effect == nullptr || m_renderManager == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* buffer = model->vertexBuffer();
    NGLStateManager* sm = m_renderManager->stateManager();
    if (program == nullptr || buffer == nullptr || sm == nullptr)
        return;
    program->use(0);
    program->beginDraw();
    NGLTexture* texture = this->texture();
    if (texture != nullptr && texture->hasContent())
        effect->setTexture(texture, 0);
    effect->setModelViewMatrix(m_worldMatrix);
    // The rightmost matrix acts first on a vertex: world, then projection, then the adjustment of
    // this render pass.
    effect->setMVPMatrix(
        NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), m_worldMatrix));
    buffer->bind();
    buffer->setAttributes(program, 0);
    // The stored width is in unscaled units: a width of 2 at content scale 2 and render scale 1.5
    // is drawn 6 wide.
    if (m_primitive == kLines || m_primitive == kLineStrip)
        sm->setLineWidth(m_lineWidth * m_contentScale * info->renderScale);
    if (m_polygonOffset)
        sm->setPolygonOffsetFill(true);
    buffer->draw(m_primitive);
    // The state manager is shared through the render manager, so the offset is switched off again
    // lest it carry over into later draws.
    if (m_polygonOffset)
        sm->setPolygonOffsetFill(false);
    program->endDraw();
}

// With a manager, a missing value reads as the default and not as the field; the other getters
// follow the same pattern.
int32_t NGLModelDisplayer::primitive()
{
    if (m_renderManager == nullptr)
        return m_primitive;
    auto value = m_renderManager->currentNumberValue(this, kPrimitiveKey);
    return value != nullptr ? value->intValue() : kTriangles;
}

// Without a manager the request is dropped and the field keeps its value, so the getter won't show
// the new one. The same holds for the other two setters.
void NGLModelDisplayer::setPrimitive(int32_t primitive)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(primitive), kPrimitiveKey);
}

float NGLModelDisplayer::lineWidth()
{
    if (m_renderManager == nullptr)
        return m_lineWidth;
    auto value = m_renderManager->currentNumberValue(this, kLineWidthKey);
    return value != nullptr ? value->floatValue() : 0.0f;
}

void NGLModelDisplayer::setLineWidth(float width)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(width), kLineWidthKey);
}

bool NGLModelDisplayer::polygonOffset()
{
    if (m_renderManager == nullptr)
        return m_polygonOffset;
    auto value = m_renderManager->currentNumberValue(this, kPolygonOffsetKey);
    return value != nullptr && value->boolValue();
}

void NGLModelDisplayer::setPolygonOffset(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kPolygonOffsetKey);
}

// ---- Levels of detail

bool NGLLODObject::setProperty(NObject* value, uint32_t key)
{
    if (key == kLevelsKey) {
        applyLevels(queryInterfaceAs<NArray>(value));
        return true;
    }
    return NGLPolyObject::setProperty(value, key);
}

// Replaces the list only; the displayed model is chosen from it at the next transform update.
void NGLLODObject::applyLevels(NArray* levels)
{
    m_levels = levels;
}

// The list travels as a request, but the first model is set directly, so there is something to
// show before any size is known. A null or empty list clears the model.
void NGLLODObject::setLevels(NArray* levels)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, levels, kLevelsKey);
    setModel(
        levels != nullptr && levels->count() > 0 ? queryInterfaceAs<NGLModel>(levels->rawObjectAtIndex(0)) : nullptr);
}

uint64_t NGLLODObject::levelForScreenSize(float size) const
{
    uint64_t n = m_levels != nullptr ? m_levels->count() : 0;
    // An empty list starts at 0, so the loop doesn't run and the unsigned n - 1 can't wrap round.
    for (uint64_t i = n > 0 ? n - 1 : 0; i >= 1; --i) {
        if (threshold(i) > size)
            return i == n - 1 ? i : i + 1;
    }
    return 0;
}

NGLMatrix4 NGLLODObject::updateWorldTransform(const NGLPrepareInfo* info)
{
    if (m_levels != nullptr && m_levels->count() > 0) {
        // Built from the parent's matrix and the local one because this object's own world matrix
        // is only brought up to date by the call at the end.
        NGLMatrix4 matrix
            = NGLMatrix4::multiply(info->projection, NGLMatrix4::multiply(info->parentWorld, m_localMatrix));
        NGLBBox box = bounds();
        NSize view { info->viewport.width, info->viewport.height };
        auto corner = [&](double x, double y, double z) {
            NGLVector4 v { float(x), float(y), float(z), 1 };
            NGLMatrix4::project(matrix, v, view);
            return v;
        };
        auto squared = [](const NGLVector4& a, const NGLVector4& b) {
            float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
            return dx * dx + dy * dy + dz * dz;
        };
        double x1 = box.x + box.width, y1 = box.y + box.height, z1 = box.z + box.depth;
        // Size on screen is the longer of two projected box diagonals. Squares are compared so
        // that one root is enough: a difference of (3, 4, 0) gives 25 and a size of 5.
        float first = squared(corner(box.x, box.y, box.z), corner(x1, y1, z1));
        float second = squared(corner(x1, box.y, box.z), corner(box.x, y1, z1));
        uint64_t level = levelForScreenSize(std::sqrt(std::max(first, second)));
        // The level is at most count - 1, so the lookup stays in range. The model is applied only
        // when it differs from the current one.
        if (auto* chosen = queryInterfaceAs<NGLModel>(m_levels->rawObjectAtIndex(level)); chosen != model())
            applyModel(chosen);
    }
    return NGLSceneObject::updateWorldTransform(info);
}
