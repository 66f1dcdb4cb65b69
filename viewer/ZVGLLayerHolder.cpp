#include "viewer/ZVGLLayerHolder.h"

#include <algorithm>
#include <iterator>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"

namespace {

ZVGLLayer* layerAt(NArray* layers, uint64_t index)
{
    return queryInterfaceAs<ZVGLLayer>(layers->rawObjectAtIndex(index));
}

NSmartPtr<NNumber> numberFor(int64_t value)
{
    return NNumber::numberWithInt64(value);
}

} // namespace

NSmartPtr<ZVGLLayerHolder> ZVGLLayerHolder::create(NGLRenderManager* renderManager)
{
    auto holder = nMake<ZVGLLayerHolder>();
    holder->attachToRenderManager(renderManager);
    return holder;
}

ZVGLLayerHolder::ZVGLLayerHolder()
    : m_layers(NMutableArray::array())
{
}

ZVGLLayerHolder::~ZVGLLayerHolder()
{
    for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
        if (ZVGLLayer* layer = layerAt(m_layers, i))
            layer->setHolder(nullptr);
    }
}

void ZVGLLayerHolder::attachToRenderManager(NGLRenderManager* renderManager)
{
    NGLObject::attachToRenderManager(renderManager);
}

bool ZVGLLayerHolder::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kDesktopRectKey: {
        auto* rect = queryInterfaceAs<NGLNIntRectValue>(value);
        m_desktopRect = rect != nullptr ? rect->value() : NIntRect {};
        return true;
    }
    case kLayersKey:
        setLayers(queryInterfaceAs<NArray>(value));
        return true;
    case kUseAlphaKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        bool on = number != nullptr && number->boolValue();
        for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
            if (ZVGLLayer* layer = layerAt(m_layers, i))
                layer->setUseAlpha(on);
        }
        return true;
    }
    case kShadowBitmapKey:
        m_shadowBitmap = queryInterfaceAs<NBitmap>(value);
        for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
            if (ZVGLLayer* layer = layerAt(m_layers, i))
                layer->setShadowBitmap(m_shadowBitmap);
        }
        return true;
    case kShadowsVisibleKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_shadowsVisible = number != nullptr && number->boolValue();
        for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
            if (ZVGLLayer* layer = layerAt(m_layers, i))
                layer->setShadowVisible(m_shadowsVisible);
        }
        return true;
    }
    case kFrontWindowIdKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_frontWindowId = number != nullptr ? number->intValue() : -1;
        return true;
    }
    case kFrontZOrderKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_frontZOrder = number != nullptr ? uint64_t(number->int64Value()) : ZVPLayer::kNoStackingKey;
        return true;
    }
    default:
        return NGLSceneObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> ZVGLLayerHolder::getProperty(uint32_t key)
{
    switch (key) {
    case kDesktopRectKey:
        return NGLNIntRectValue::create(m_desktopRect);
    case kLayersKey:
        return NSmartPtr<NObject>(m_layers.get());
    case kFrontWindowIdKey:
        return NNumber::numberWithInt(m_frontWindowId);
    case kFrontZOrderKey:
        return numberFor(int64_t(m_frontZOrder));
    default:
        return NGLSceneObject::getProperty(key);
    }
}

template <class Edit> void ZVGLLayerHolder::editLayers(Edit edit)
{
    if (m_renderManager == nullptr)
        return;
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NArray> current = layers();
    NSmartPtr<NMutableArray> edited = NMutableArray::array();
    edit(current, edited.get());
    m_renderManager->requestPropertyChange(this, edited, kLayersKey);
    updateFrontLayer(edited);
}

void ZVGLLayerHolder::addLayer(ZVGLLayer* layer)
{
    if (layer == nullptr)
        return;
    editLayers([layer](NArray* current, NMutableArray* edited) {
        if (current != nullptr)
            edited->addObjectsFromArray(current);
        edited->addObject(layer);
    });
}

void ZVGLLayerHolder::removeLayer(ZVGLLayer* layer)
{
    editLayers([layer](NArray* current, NMutableArray* edited) {
        for (uint64_t i = 0; current != nullptr && i < current->count(); ++i) {
            NObject* kept = current->rawObjectAtIndex(i);
            if (layer == nullptr || !kept->isEqual(layer))
                edited->addObject(kept);
        }
    });
}

void ZVGLLayerHolder::removeAllLayers()
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NArray::emptyArray(), kLayersKey);
}

NSmartPtr<NArray> ZVGLLayerHolder::layers()
{
    if (m_renderManager == nullptr)
        return m_layers;
    return m_renderManager->currentArrayValue(this, kLayersKey);
}

NIntRect ZVGLLayerHolder::desktopRect()
{
    if (m_renderManager == nullptr)
        return m_desktopRect;
    auto value = m_renderManager->currentNIntRectValue(this, kDesktopRectKey);
    return value != nullptr ? value->value() : NIntRect {};
}

void ZVGLLayerHolder::setDesktopRect(const NIntRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntRectValue::create(rect), kDesktopRectKey);
}

void ZVGLLayerHolder::setUseAlpha(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kUseAlphaKey);
}

void ZVGLLayerHolder::setShadowBitmap(NBitmap* bitmap)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, bitmap, kShadowBitmapKey);
}

void ZVGLLayerHolder::setShadowsVisible(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kShadowsVisibleKey);
}

int32_t ZVGLLayerHolder::frontWindowId()
{
    if (m_renderManager == nullptr)
        return m_frontWindowId;
    auto value = m_renderManager->currentNumberValue(this, kFrontWindowIdKey);
    return value != nullptr ? value->intValue() : -1;
}

int64_t ZVGLLayerHolder::frontZOrder()
{
    if (m_renderManager == nullptr)
        return int64_t(m_frontZOrder);
    auto value = m_renderManager->currentNumberValue(this, kFrontZOrderKey);
    return value != nullptr ? value->int64Value() : int64_t(ZVPLayer::kNoStackingKey);
}

void ZVGLLayerHolder::updateFrontLayer(NArray* list)
{
    if (list == nullptr || list->count() == 0 || m_renderManager == nullptr)
        return;
    int32_t windowId = -1;
    uint64_t smallest = 0;
    bool found = false;
    for (uint64_t i = 0; i < list->count(); ++i) {
        ZVGLLayer* layer = layerAt(list, i);
        if (layer == nullptr)
            continue;
        NRecursiveLock lock(layer->mutex());
        uint64_t key = layer->stackingKey();
        // Ties keep the earlier layer.
        if (!found || key < smallest) {
            found = true;
            smallest = key;
            windowId = layer->windowId();
        }
    }
    if (!found)
        return;
    m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(windowId), kFrontWindowIdKey);
    m_renderManager->requestPropertyChange(this, numberFor(int64_t(smallest)), kFrontZOrderKey);
}

bool ZVGLLayerHolder::needsRender()
{
    NSmartPtr<NArray> list = layers();
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        ZVGLLayer* layer = layerAt(list, i);
        if (layer != nullptr && layer->needsUpdate())
            return true;
    }
    return false;
}

namespace {

bool everyLayerValid(NArray* list)
{
    if (list == nullptr || list->count() == 0)
        return false;
    for (uint64_t i = 0; i < list->count(); ++i) {
        ZVGLLayer* layer = layerAt(list, i);
        if (layer == nullptr || !layer->isValid())
            return false;
    }
    return true;
}

} // namespace

bool ZVGLLayerHolder::allLayersValid()
{
    return everyLayerValid(layers());
}

bool ZVGLLayerHolder::allAppliedLayersValid()
{
    return everyLayerValid(m_layers);
}

void ZVGLLayerHolder::invalidateAllLayers()
{
    NSmartPtr<NArray> list = layers();
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        if (ZVGLLayer* layer = layerAt(list, i))
            layer->invalidateAll();
    }
}

bool ZVGLLayerHolder::drawsOneOpaqueLayerNow() const
{
    if (m_layers == nullptr || m_layers->count() != 1 || m_desktopRect.width <= 0 || m_desktopRect.height <= 0)
        return false;
    auto* layer = queryInterfaceAs<ZVGLFrameBufferLayer>(layerAt(m_layers, 0));
    ZVGLTiledSprite* sprite = layer != nullptr ? layer->tiledSpriteNow() : nullptr;
    if (sprite == nullptr || !sprite->drawsOpaqueWhole())
        return false;
    // The sprite spans the whole desktop unturned (its frame is relative to the desktop's origin): a shared
    // framebuffer's layer shows a window's part of it only.
    const NGLMatrix4 identity = NGLMatrix4::identity();
    if (!std::equal(std::begin(identity.m), std::end(identity.m), std::begin(sprite->m_localMatrix.m)))
        return false;
    const NRect placed = sprite->frame();
    return placed.x <= 0 && placed.y <= 0 && placed.x + placed.width >= double(m_desktopRect.width)
        && placed.y + placed.height >= double(m_desktopRect.height);
}

uint32_t ZVGLLayerHolder::updateLayers(uint32_t flags)
{
    for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
        if (ZVGLLayer* layer = layerAt(m_layers, i))
            layer->update(flags);
    }
    return flags;
}

void ZVGLLayerHolder::setFilter(int32_t mode)
{
    for (uint64_t i = 0; m_layers != nullptr && i < m_layers->count(); ++i) {
        if (ZVGLLayer* layer = layerAt(m_layers, i))
            layer->setFilter(mode);
    }
}

void ZVGLLayerHolder::setLayers(NArray* list)
{
    if (m_shadowContainer == nullptr) {
        m_shadowContainer = nMake<NGLSceneObject>();
        m_shadowContainer->attachToRenderManager(m_renderManager);
        addChildNow(m_shadowContainer);
    }
    NSmartPtr<NArray> old = m_layers;
    for (uint64_t i = 0; old != nullptr && i < old->count(); ++i) {
        ZVGLLayer* layer = layerAt(old, i);
        if (layer == nullptr)
            continue;
        layer->setHolder(nullptr);
        if (NSmartPtr<NGLSprite> sprite = layer->spriteForRenderManager(m_renderManager))
            removeChildNow(sprite);
        if (NSmartPtr<ZVGLShadowSprite> shadow = layer->shadowSprite())
            m_shadowContainer->removeChildNow(shadow);
    }
    m_layers = list;
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        ZVGLLayer* layer = layerAt(list, i);
        if (layer == nullptr)
            continue;
        if (NSmartPtr<NGLSprite> sprite = layer->spriteForRenderManager(m_renderManager))
            addChildNow(sprite);
        if (NSmartPtr<ZVGLShadowSprite> shadow = layer->shadowSprite())
            m_shadowContainer->addChildNow(shadow);
        layer->setHolder(this);
        layer->setShadowBitmap(m_shadowBitmap);
        layer->setShadowVisible(m_shadowsVisible);
    }
}
