#include "ngl/NGLShadedObject.h"

#include <cmath>

#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmap.h"

// ---- Shaded

NGLShadedObject::~NGLShadedObject()
{
    releaseOnRenderSide(m_effect.leak());
    releaseOnRenderSide(m_pickingEffect.leak());
    if (!m_pickingIds.empty() && m_renderManager != nullptr)
        m_renderManager->releasePickingIds(m_pickingIds);
}

void NGLShadedObject::releaseOnRenderSide(NObject* object)
{
    // Takes over the caller's reference.
    NSmartPtr<NObject> held = NSmartPtr<NObject>::adopt(object);
    if (held != nullptr && m_renderManager != nullptr)
        m_renderManager->scheduleRelease(held);
}

bool NGLShadedObject::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kEffectKey:
        applyEffect(queryInterfaceAs<NGLEffect>(value));
        return true;
    case kPickingEffectKey:
        applyPickingEffect(queryInterfaceAs<NGLEffect>(value));
        return true;
    default:
        return NGLSceneObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLShadedObject::getProperty(uint32_t key)
{
    switch (key) {
    case kEffectKey:
        return m_effect;
    case kPickingEffectKey:
        return m_pickingEffect;
    default:
        return NGLSceneObject::getProperty(key);
    }
}

void NGLShadedObject::prepared(NSmartPtr<NGLEffect>& field, NGLEffect* effect)
{
    field = effect;
    if (effect != nullptr && m_renderManager != nullptr)
        effect->prepare(m_renderManager->stateManager());
}

void NGLShadedObject::applyEffect(NGLEffect* effect)
{
    prepared(m_effect, effect);
}

void NGLShadedObject::applyPickingEffect(NGLEffect* effect)
{
    prepared(m_pickingEffect, effect);
}

void NGLShadedObject::setEffectType(uint32_t type)
{
    if (m_renderManager == nullptr)
        return;
    NGLShaderRepo* repository = m_renderManager->shaderRepository();
    setEffect(repository != nullptr ? repository->effectForType(type).get() : nullptr);
}

void NGLShadedObject::setPickingEffectType(uint32_t type)
{
    if (m_renderManager == nullptr)
        return;
    NGLShaderRepo* repository = m_renderManager->shaderRepository();
    setPickingEffect(repository != nullptr ? repository->effectForType(type).get() : nullptr);
}

void NGLShadedObject::setEffect(NGLEffect* effect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, effect, kEffectKey);
}

void NGLShadedObject::setPickingEffect(NGLEffect* effect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, effect, kPickingEffectKey);
}

uint32_t NGLShadedObject::effectType()
{
    auto effect = m_renderManager != nullptr ? m_renderManager->currentValue<NGLEffect>(this, kEffectKey) : m_effect;
    return effect != nullptr ? effect->type() : 0;
}

uint32_t NGLShadedObject::pickingEffectType()
{
    auto effect = m_renderManager != nullptr ? m_renderManager->currentValue<NGLEffect>(this, kPickingEffectKey)
                                             : m_pickingEffect;
    return effect != nullptr ? effect->type() : 0;
}

// ---- Poly

NGLPolyObject::~NGLPolyObject()
{
    releaseOnRenderSide(m_model.leak());
}

bool NGLPolyObject::setProperty(NObject* value, uint32_t key)
{
    if (key == kModelKey) {
        applyModel(queryInterfaceAs<NGLModel>(value));
        return true;
    }
    return NGLShadedObject::setProperty(value, key);
}

NSmartPtr<NObject> NGLPolyObject::getProperty(uint32_t key)
{
    if (key == kModelKey)
        return m_model;
    return NGLShadedObject::getProperty(key);
}

void NGLPolyObject::applyModel(NGLModel* model)
{
    m_model = model;
    if (model == nullptr) {
        m_bounds = NGLBBox::zero();
        return;
    }
    if (m_renderManager != nullptr)
        model->prepare(m_renderManager->stateManager());
    if (!model->box().isEmpty())
        m_bounds = model->box();
}

NSmartPtr<NGLModel> NGLPolyObject::currentModel()
{
    if (m_renderManager == nullptr)
        return m_model;
    return m_renderManager->currentValue<NGLModel>(this, kModelKey);
}

NGLBBox NGLPolyObject::bounds()
{
    NSmartPtr<NGLModel> model = currentModel();
    return model != nullptr ? model->box() : NGLBBox::zero();
}

void NGLPolyObject::setModel(NGLModel* model)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, model, kModelKey);
}

uint32_t NGLPolyObject::vertexCount()
{
    NSmartPtr<NGLModel> model = currentModel();
    if (model == nullptr || model->format().stride == 0)
        return 0;
    return model->vertexFloatCount() / model->format().stride;
}

uint32_t NGLPolyObject::triangleCount()
{
    NSmartPtr<NGLModel> model = currentModel();
    return model != nullptr ? model->indexCount() / 3 : 0;
}

void NGLPolyObject::setVertexFormat(uint32_t formatNumber)
{
    if (m_renderManager == nullptr)
        return;
    NGLVertexRepo* repository = m_renderManager->vertexRepository();
    setModel(repository != nullptr ? repository->modelForType(formatNumber).get() : nullptr);
}

void NGLPolyObject::setModelForKey(NGLModelKey* key)
{
    if (m_renderManager == nullptr)
        return;
    NGLVertexRepo* repository = m_renderManager->vertexRepository();
    setModel(repository != nullptr ? repository->modelForModelKey(key).get() : nullptr);
}

uint32_t NGLPolyObject::vertexFormatType()
{
    NSmartPtr<NGLModel> model = currentModel();
    return model != nullptr ? model->format().type : 0;
}

// ---- Textured

NGLTexturedObject::~NGLTexturedObject()
{
    releaseOnRenderSide(m_texture.leak());
}

bool NGLTexturedObject::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kBitmapKey:
        applyBitmap(queryInterfaceAs<NBitmap>(value));
        return true;
    case kTextureKey:
        m_texture = queryInterfaceAs<NGLTexture>(value);
        return true;
    case kFilterKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        applyFilter(number != nullptr ? number->intValue() : 0);
        return true;
    }
    default:
        return NGLPolyObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLTexturedObject::getProperty(uint32_t key)
{
    switch (key) {
    case kBitmapKey:
        return m_bitmap;
    case kFilterKey:
        return NNumber::numberWithInt(m_filter);
    default:
        // Key 14 too: the texture is never read back.
        return NGLPolyObject::getProperty(key);
    }
}

void NGLTexturedObject::applyBitmap(NBitmap* bitmap)
{
    m_bitmap = bitmap;
    if (bitmap == nullptr) {
        m_texture = nullptr;
        return;
    }
    if (m_texture == nullptr && m_renderManager != nullptr)
        m_texture = NGLTexture::create(m_renderManager->stateManager(), m_filter);
    if (m_texture != nullptr)
        m_texture->setBitmap(bitmap);
}

void NGLTexturedObject::applyFilter(int32_t filter)
{
    m_filter = filter;
    if (m_texture != nullptr)
        m_texture->setFilter(filter);
}

NSmartPtr<NBitmap> NGLTexturedObject::bitmap()
{
    if (m_renderManager == nullptr)
        return m_bitmap;
    return m_renderManager->currentBitmapValue(this, kBitmapKey);
}

void NGLTexturedObject::setBitmap(NBitmap* bitmap)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, bitmap, kBitmapKey);
    m_metricsValid = false;
}

void NGLTexturedObject::setTexture(NGLTexture* texture)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, texture, kTextureKey);
}

int32_t NGLTexturedObject::filter()
{
    if (m_renderManager == nullptr)
        return m_filter;
    auto number = m_renderManager->currentNumberValue(this, kFilterKey);
    return number != nullptr ? number->intValue() : 0;
}

void NGLTexturedObject::setFilter(int32_t filter)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(filter), kFilterKey);
}

namespace {

NIntSize pointsOf(NBitmap* bitmap, float contentScale, float imageScale)
{
    if (bitmap == nullptr || contentScale == 0)
        return { 0, 0 };
    float s = imageScale / contentScale;
    NIntSize pixels = bitmap->size();
    // Halves go away from zero.
    return { int64_t(std::round(s * float(pixels.width))), int64_t(std::round(s * float(pixels.height))) };
}

} // namespace

NIntSize NGLTexturedObject::currentBitmapSizeInPoints()
{
    return pointsOf(bitmap(), contentScale(), imageScale());
}

NIntSize NGLTexturedObject::bitmapSizeInPoints()
{
    return pointsOf(m_bitmap, m_contentScale, m_imageScale);
}

void NGLTexturedObject::setStoredBitmap(NBitmap* bitmap)
{
    m_bitmap = bitmap;
}

void NGLTexturedObject::replaceTextureNow(NGLTexture* texture)
{
    NSmartPtr<NGLTexture> old = std::move(m_texture);
    m_texture = texture;
    if (old != nullptr && old != texture)
        releaseOnRenderSide(old.leak());
}
