#include "ngl/NGLRenderTree.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NColor.h"

namespace {

// The mesh an offscreen tree shows its target on: the two differ in the direction of texture v.
constexpr uint32_t kFlippedSquareFormat = 2;
constexpr uint32_t kUnitSquareFormatOpenGL = 3;
constexpr uint32_t kTexturedEffect = 2;

bool boolOf(NObject* value)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    return number != nullptr && number->boolValue();
}

NIntSize targetSize(const NRect& frame, float contentScale, float scale)
{
    return { int64_t(frame.width * contentScale * scale), int64_t(frame.height * contentScale * scale) };
}

} // namespace

NGLRenderTree::NGLRenderTree() = default;

NGLRenderTree::~NGLRenderTree()
{
    if (m_frameBuffer != nullptr && m_renderManager != nullptr)
        m_renderManager->scheduleRelease(m_frameBuffer);
    m_frameBuffer = nullptr;
}

// ---- Properties

void NGLRenderTree::projectionsFor(NObject* value, NGLMatrix4& projection, NGLMatrix4& culling)
{
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (auto* transform = queryInterfaceAs<NGLTransformValue>(value)) {
        projection = culling = transform->value();
    } else if (auto* rect = queryInterfaceAs<NGLRectValue>(value)) {
        NRect r = rect->value();
        float x = float(r.x), y = float(r.y);
        float w = float(r.width), h = float(r.height);
        culling = NGLMatrix4::ortho(x, x + w, y, y + h, -1, 1);
        projection = stateManager != nullptr ? stateManager->orthoForRect(&r) : culling;
    } else if (auto* floats = queryInterfaceAs<NGLFloatArrayValue>(value); floats != nullptr && floats->count() >= 6) {
        const float* f = floats->values();
        culling = NGLMatrix4::ortho(f[0], f[1], f[2], f[3], f[4], f[5]);
        projection = stateManager != nullptr ? stateManager->ortho(f[0], f[1], f[2], f[3], f[4], f[5]) : culling;
    } else {
        projection = culling = NGLMatrix4::identity();
    }
}

bool NGLRenderTree::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kFrameKey:
        return NGLSprite::setProperty(value, key);
    case kProjectionKey:
        projectionsFor(value, m_projection, m_cullingProjection);
        return true;
    case kClearColorKey:
        if (auto* color = queryInterfaceAs<NColor>(value))
            m_clearColor = color->premultipliedComponents();
        else
            m_clearColor = { 0, 0, 0, 0 };
        return true;
    case kScissorKey:
        m_scissorEnabled = boolOf(value);
        return true;
    case kOffscreenKey:
        m_offscreen = boolOf(value);
        return true;
    case kScaleKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        setScaleNow(number != nullptr ? number->floatValue() : 1.0f);
        return true;
    }
    case kPickingKey:
        m_pickingEnabled = boolOf(value);
        return true;
    case kClearMaskKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_clearMask = number != nullptr ? uint32_t(number->intValue()) : 0;
        return true;
    }
    case kSnapshotKey:
        capturePickingSnapshot();
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLRenderTree::getProperty(uint32_t key)
{
    switch (key) {
    case kProjectionKey:
        return NGLTransformValue::create(m_projection);
    case kClearColorKey:
        return NColor::colorWithFloatRGBA(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    case kScissorKey:
        return NNumber::numberWithBool(m_scissorEnabled);
    case kOffscreenKey:
        return NNumber::numberWithBool(m_offscreen);
    case kScaleKey:
        return NNumber::numberWithFloat(m_scale);
    case kPickingKey:
        return NNumber::numberWithBool(m_pickingEnabled);
    case kClearMaskKey:
        return NNumber::numberWithInt(int32_t(m_clearMask));
    default:
        return NGLSprite::getProperty(key);
    }
}

void NGLRenderTree::initWithRenderManager(NGLRenderManager* renderManager)
{
    setRenderManager(renderManager);
}

void NGLRenderTree::setRenderManager(NGLRenderManager* renderManager)
{
    m_renderManager = renderManager;
    if (renderManager != nullptr)
        m_contentScale = renderManager->contentScale();
}

void NGLRenderTree::applyFrame(const NRect* frame)
{
    NGLSprite::applyFrame(frame);
    m_needsTargetSetup = true;
    if (!m_projectionFollowsFrame)
        return;
    NRect r = this->frame();
    projectionsFor(NGLRectValue::create(r), m_projection, m_cullingProjection);
}

void NGLRenderTree::setScaleNow(float scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    m_needsTargetSetup = true;
}

void NGLRenderTree::setDepthBufferNow(bool on)
{
    if (on == m_depthBuffer)
        return;
    m_frameBuffer = nullptr;
    m_depthBuffer = on;
}

void NGLRenderTree::setStencilBufferNow(bool on)
{
    if (on == m_stencilBuffer)
        return;
    m_frameBuffer = nullptr;
    m_stencilBuffer = on;
}

bool NGLRenderTree::usesOwnFrameBuffer(bool picking)
{
    if (parent() != nullptr)
        return true;
    if (!picking)
        return m_offscreen;
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    NGLContext* context = stateManager != nullptr ? stateManager->context() : nullptr;
    return context != nullptr && context->m_params.fifth != 1;
}

NRect NGLRenderTree::scissorRect()
{
    NRect f = frame();
    float s = m_contentScale;
    return { f.x * s, f.y * s, f.width * s, f.height * s };
}

bool NGLRenderTree::pickingEnabled()
{
    if (m_renderManager == nullptr)
        return m_pickingEnabled;
    return boolOf(m_renderManager->currentNumberValue(this, kPickingKey).get());
}

bool NGLRenderTree::pickingEnabledNow()
{
    return m_pickingEnabled;
}

// ---- Requests

void NGLRenderTree::setProjectionMatrix(const NGLMatrix4& matrix)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLTransformValue::create(matrix), kProjectionKey);
}

void NGLRenderTree::setPerspectiveProjection(float fieldOfView, float aspect, float front, float back)
{
    setProjectionMatrix(NGLMatrix4::perspective(fieldOfView, aspect, front, back));
}

void NGLRenderTree::setFrustumProjection(float left, float right, float bottom, float top, float front, float back)
{
    setProjectionMatrix(NGLMatrix4::frustum(left, right, bottom, top, front, back));
}

void NGLRenderTree::setOrthoProjection(float left, float right, float bottom, float top, float front, float back)
{
    if (m_renderManager == nullptr)
        return;
    auto floats = NGLFloatArrayValue::create(6);
    const float values[6] = { left, right, bottom, top, front, back };
    std::copy(values, values + 6, floats->values());
    m_renderManager->requestPropertyChange(this, floats, kProjectionKey);
}

void NGLRenderTree::setProjectionRect(const NRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLRectValue::create(rect), kProjectionKey);
}

NGLMatrix4 NGLRenderTree::currentProjection()
{
    if (m_renderManager == nullptr)
        return m_projection;
    NSmartPtr<NObject> value = m_renderManager->currentValue(this, kProjectionKey);
    NGLMatrix4 projection, culling;
    projectionsFor(value, projection, culling);
    return projection;
}

NSmartPtr<NColor> NGLRenderTree::clearColor()
{
    if (m_renderManager == nullptr)
        return queryInterfaceAs<NColor>(getProperty(kClearColorKey).get());
    return m_renderManager->currentColorValue(this, kClearColorKey);
}

void NGLRenderTree::setClearColor(NColor* color)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, color, kClearColorKey);
}

bool NGLRenderTree::scissorEnabled()
{
    if (m_renderManager == nullptr)
        return m_scissorEnabled;
    return boolOf(m_renderManager->currentNumberValue(this, kScissorKey).get());
}

void NGLRenderTree::setScissorEnabled(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kScissorKey);
}

bool NGLRenderTree::offscreen()
{
    if (m_renderManager == nullptr)
        return m_offscreen;
    return boolOf(m_renderManager->currentNumberValue(this, kOffscreenKey).get());
}

void NGLRenderTree::setOffscreen(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kOffscreenKey);
}

float NGLRenderTree::scale()
{
    if (m_renderManager == nullptr)
        return m_scale;
    auto number = m_renderManager->currentNumberValue(this, kScaleKey);
    return number != nullptr ? number->floatValue() : 1.0f;
}

void NGLRenderTree::setScale(float scale)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(scale), kScaleKey);
}

void NGLRenderTree::setPickingEnabled(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kPickingKey);
}

uint32_t NGLRenderTree::clearMask()
{
    if (m_renderManager == nullptr)
        return m_clearMask;
    auto number = m_renderManager->currentNumberValue(this, kClearMaskKey);
    return number != nullptr ? uint32_t(number->intValue()) : 0;
}

void NGLRenderTree::setClearMask(uint32_t mask)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(int32_t(mask)), kClearMaskKey);
}

void NGLRenderTree::requestPickingSnapshot()
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, nullptr, kSnapshotKey);
}

// ---- Preparation

NRect NGLRenderTree::passViewport(bool picking)
{
    if (usesOwnFrameBuffer(picking))
        return frame();
    NGLNotifierRenderer* notifier = m_renderManager != nullptr ? m_renderManager->notifierRenderer() : nullptr;
    return notifier != nullptr ? notifier->viewFrame() : frame();
}

NSmartPtr<NGLPrepareInfo> NGLRenderTree::passInfo(bool picking, float frameDelta)
{
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    NGLMatrix4 adjustment = stateManager != nullptr ? stateManager->projectionAdjustment() : NGLMatrix4::identity();
    NRect f = frame();
    return NGLPrepareInfo::create(m_localMatrix, m_projection, adjustment, passViewport(picking), f, false, picking,
        NPoint { f.x, f.y }, frameDelta, m_scale);
}

bool NGLRenderTree::prepareRoot(float frameDelta)
{
    NSmartPtr<NGLPrepareInfo> info = passInfo(false, frameDelta);
    updateWorldTransform(info);
    return info->needsAnotherFrame;
}

void NGLRenderTree::renderRoot()
{
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    NGLMatrix4 adjustment = stateManager != nullptr ? stateManager->projectionAdjustment() : NGLMatrix4::identity();
    render(NGLRenderInfo::create(false, passViewport(false), frame(), adjustment, m_scale));
}

NGLMatrix4 NGLRenderTree::updateWorldTransform(const NGLPrepareInfo* info)
{
    if (parent() == nullptr) {
        prepareChildren(const_cast<NGLPrepareInfo*>(info));
    } else {
        // A nested tree draws its children into its own frame buffer: they are prepared with its projection,
        // which spans its frame, and its frame's origin as offset, not with the projection of the tree around
        // it. The buffer's viewport starts at 0, 0, so that positions stay in the frame's coordinates.
        NSmartPtr<NGLPrepareInfo> own = passInfo(info->picking, info->frameDelta);
        own->viewport = { 0, 0, own->viewport.width, own->viewport.height };
        prepareChildren(own);
        if (own->needsAnotherFrame)
            const_cast<NGLPrepareInfo*>(info)->needsAnotherFrame = true;
    }
    if (parent() == nullptr && !m_offscreen)
        return info->parentWorld;
    return spriteWorldTransform(info);
}

void NGLRenderTree::computeFrustumPlanes()
{
    const auto& m = m_cullingProjection.m;
    auto row = [&m](int k) { return std::array<float, 4> { m[k], m[4 + k], m[8 + k], m[12 + k] }; };
    auto combine = [](const std::array<float, 4>& a, const std::array<float, 4>& b, float sign) {
        std::array<float, 4> plane {};
        for (int i = 0; i < 4; ++i)
            plane[i] = a[i] + sign * b[i];
        float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0) {
            for (float& value : plane)
                value /= length;
        }
        return plane;
    };
    auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    m_frustumPlanes = { combine(r3, r0, -1), combine(r3, r0, 1), combine(r3, r1, 1), combine(r3, r1, -1),
        combine(r3, r2, -1), combine(r3, r2, 1) };
}

void NGLRenderTree::prepareChildren(NGLPrepareInfo* info)
{
    bool rootOnScreen = parent() == nullptr && !m_offscreen;
    if (m_needsTargetSetup) {
        if (!rootOnScreen)
            setUpOffscreenTarget();
        else if (info->picking && usesOwnFrameBuffer(true))
            setUpOffscreenTarget();
    }
    if (m_cullingEnabled)
        computeFrustumPlanes();
    NSmartPtr<NMutableArray> list = children();
    for (uint64_t i = 0; i < list->count(); ++i) {
        if (auto* child = queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(i)))
            prepareObject(child, info);
    }
}

void NGLRenderTree::prepareObject(NGLSceneObject* object, NGLPrepareInfo* info)
{
    if (!object->isVisibleNow()) {
        object->m_inView = false;
        return;
    }
    NGLMatrix4 world = object->updateWorldTransform(info);
    if (object->m_cullToView && !boxInFrustum(object->worldBounds())) {
        object->m_inView = false;
        return;
    }
    object->m_inView = true;
    if (object->m_sortByDistance)
        object->sortChildrenByDistance(&info->parentWorld);
    NSmartPtr<NGLPrepareInfo> copy = info->createCopy();
    copy->parentWorld = world;
    if (auto* sprite = queryInterfaceAs<NGLSprite>(object)) {
        NRect f = sprite->frame();
        copy->offset.x += f.x;
        copy->offset.y += f.y;
    }
    if (queryInterfaceAs<NGLRenderTree>(object) == nullptr) {
        NSmartPtr<NMutableArray> list = object->children();
        for (uint64_t i = 0; i < list->count(); ++i) {
            if (auto* child = queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(i)))
                prepareObject(child, copy);
        }
    }
    if (copy->needsAnotherFrame)
        info->needsAnotherFrame = true;
}

bool NGLRenderTree::boxInFrustum(const NGLBBox& box) const
{
    if (!m_cullingEnabled || box.isEmpty())
        return true;
    for (const auto& plane : m_frustumPlanes) {
        bool anyInside = false;
        for (int corner = 0; corner < 8 && !anyInside; ++corner) {
            double x = box.x + ((corner & 1) ? box.width : 0);
            double y = box.y + ((corner & 2) ? box.height : 0);
            double z = box.z + ((corner & 4) ? box.depth : 0);
            // A corner on the plane counts as outside.
            anyInside = plane[0] * x + plane[1] * y + plane[2] * z + plane[3] > 0;
        }
        if (!anyInside)
            return false;
    }
    return true;
}

// ---- Drawing

void NGLRenderTree::render(const NGLRenderInfo* info)
{
    NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (sm == nullptr)
        return;
    if (!info->picking && m_skippedWhen && m_skippedWhen())
        return;
    if (usesOwnFrameBuffer(info->picking)) {
        sm->setFrameBuffer(m_frameBuffer);
        int32_t saved[4];
        sm->getViewport(&saved[0], &saved[1], &saved[2], &saved[3]);
        NIntSize size = targetSize(frame(), m_contentScale, m_scale);
        sm->setViewport(0, 0, int32_t(size.width), int32_t(size.height));
        if (info->picking)
            sm->setClearColor(1, 1, 1, 1);
        else
            sm->setClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
        sm->setScissorTest(false);
        sm->setDepthTest(m_depthBuffer);
        sm->setDepthWrite(m_depthWrite);
        sm->clear(m_clearMask);
        NSmartPtr<NGLRenderInfo> inner = info->createCopy();
        inner->adjustment = NGLMatrix4::identity();
        renderChildren(inner);
        sm->setViewport(saved[0], saved[1], saved[2], saved[3]);
        sm->dropFrameBuffer();
        if (!info->picking) {
            sm->setDepthTest(false);
            sm->setDepthWrite(false);
            NGLSprite::render(info);
        }
        return;
    }
    if (info->picking)
        sm->setClearColor(1, 1, 1, 1);
    else if (m_clearMask & NGLStateManager::kClearColor)
        sm->setClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    if (m_scissorEnabled) {
        sm->setScissorTest(true);
        NRect rect = scissorRect();
        sm->setScissorRect(&rect);
    } else {
        sm->setScissorTest(false);
    }
    sm->setDepthTest(m_depthBuffer);
    sm->setDepthWrite(m_depthWrite);
    sm->clear(m_clearMask);
    renderChildren(info);
}

void NGLRenderTree::renderChildren(const NGLRenderInfo* info)
{
    NSmartPtr<NMutableArray> list = children();
    for (uint64_t i = 0; i < list->count(); ++i) {
        if (auto* child = queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(i)))
            renderObject(child, info);
    }
}

void NGLRenderTree::renderObject(NGLSceneObject* object, const NGLRenderInfo* info)
{
    if (!object->m_inView)
        return;
    if (!info->picking) {
        object->render(info);
    } else {
        // Only shaded objects with a picking effect draw their identifier colour.
        auto* shaded = queryInterfaceAs<NGLShadedObject>(object);
        if (shaded == nullptr || shaded->pickingEffect() != nullptr)
            object->render(info);
    }
    if (queryInterfaceAs<NGLRenderTree>(object) != nullptr)
        return;
    NSmartPtr<NMutableArray> list = object->children();
    for (uint64_t i = 0; i < list->count(); ++i) {
        if (auto* child = queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(i)))
            renderObject(child, info);
    }
}

void NGLRenderTree::setUpOffscreenTarget()
{
    NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (sm == nullptr)
        return;
    if (m_frameBuffer == nullptr)
        m_frameBuffer = NGLFrameBuffer::create(sm, m_depthBuffer, m_stencilBuffer);
    if (model() == nullptr) {
        if (NGLVertexRepo* meshes = m_renderManager->vertexRepository()) {
            uint32_t format = sm->rendererType() != kNGLRendererOpenGL ? kFlippedSquareFormat : kUnitSquareFormatOpenGL;
            NGLSprite::setProperty(meshes->modelForType(format), kModelKey);
        }
    }
    if (effect() == nullptr) {
        if (NGLShaderRepo* shaders = m_renderManager->shaderRepository())
            applyEffect(shaders->effectForType(kTexturedEffect));
    }
    NIntSize size = targetSize(frame(), m_contentScale, m_scale);
    NSmartPtr<NGLTexture> target = NGLTexture::createEmpty(sm, &size, storedFilter());
    replaceTextureNow(target);
    if (m_frameBuffer != nullptr)
        m_frameBuffer->setTexture(target);
    m_needsTargetSetup = false;
}

// ---- Picking

void NGLRenderTree::pickingPass(int32_t viewport[4])
{
    NGLStateManager* sm = m_renderManager->stateManager();
    NSmartPtr<NGLPrepareInfo> info = passInfo(true, 0);
    updateWorldTransform(info);
    sm->beginFrame(false);
    render(info);
    sm->endFrame(0);
    sm->getViewport(&viewport[0], &viewport[1], &viewport[2], &viewport[3]);
}

bool NGLRenderTree::dispatchHiLevelEvent(NGLHiLevelEvent* event)
{
    if (event == nullptr || !pickingEnabledNow() || m_renderManager == nullptr
        || m_renderManager->stateManager() == nullptr)
        return false;
    NGLStateManager* sm = m_renderManager->stateManager();
    int32_t viewport[4];
    pickingPass(viewport);
    if (usesOwnFrameBuffer(true)) {
        NIntSize size = targetSize(frame(), m_contentScale, m_scale);
        viewport[0] = viewport[1] = 0;
        viewport[2] = int32_t(size.width);
        viewport[3] = int32_t(size.height);
    }
    auto x = int32_t(event->location.x * m_contentScale);
    auto y = int32_t(event->location.y * m_contentScale);
    // A point outside what was drawn has no picked pixel: reading there would leave the target.
    bool inside
        = x >= viewport[0] && y >= viewport[1] && x < viewport[0] + viewport[2] && y < viewport[1] + viewport[3];
    uint32_t pixel = 0;
    if (inside)
        sm->readPixels(x, y, 1, 1, &pixel, 0);
    NGLContext* context = sm->context();
    if (context != nullptr && context->m_params.fifth != 1)
        sm->dropFrameBuffer();
    NGLObject* found = nullptr;
    if (inside) {
        uint32_t identifier = 0;
        found = m_renderManager->objectForPickedPixel(
            uint8_t(pixel & 0xff), uint8_t((pixel >> 8) & 0xff), uint8_t((pixel >> 16) & 0xff), &identifier);
        event->pickedId = identifier;
    } else {
        event->pickedId = 0;
    }
    auto* object = queryInterfaceAs<NGLSceneObject>(found);
    if (object != nullptr)
        object->handleEvent(event);
    else
        NGLSceneObject::handleEvent(event);
    return object != nullptr;
}

void NGLRenderTree::capturePickingSnapshot()
{
    if (!pickingEnabledNow() || m_renderManager == nullptr || m_renderManager->stateManager() == nullptr)
        return;
    int32_t viewport[4];
    pickingPass(viewport);
    // Nothing was drawn into a viewport without area: there is nothing to read.
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return;
    auto cache = NGLColorPickingCache::create(viewport[2], viewport[3]);
    m_renderManager->stateManager()->readPixels(
        viewport[0], viewport[1], viewport[2], viewport[3], cache->pixels.data(), 0);
    std::vector<SnapshotObserver> observers = m_snapshotObservers;
    for (const auto& observer : observers)
        observer(this, cache);
}

// ---- Entries, caches and the lookup table

NSmartPtr<NGLLookupColorTableEntry> NGLLookupColorTableEntry::create(NObject* key, uint64_t value)
{
    auto entry = nMake<NGLLookupColorTableEntry>();
    entry->key = key;
    entry->value = value;
    return entry;
}

NSmartPtr<NGLColorPickingCache> NGLColorPickingCache::create(int64_t width, int64_t height)
{
    auto cache = nMake<NGLColorPickingCache>();
    cache->width = width;
    cache->height = height;
    cache->pixels.assign(size_t(width) * size_t(height), 0);
    return cache;
}

NGLLookupColorTable::NGLLookupColorTable()
    : m_buckets(8, nullptr)
{
}

NGLLookupColorTable::~NGLLookupColorTable()
{
    for (Node* node : m_buckets) {
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }
}

void NGLLookupColorTable::insert(NObject* key, uint64_t value)
{
    if (key == nullptr)
        return;
    uint64_t hash = key->hash();
    Node** link = &m_buckets[hash % m_buckets.size()];
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->hash == hash && (*link)->key->isEqual(key)) {
            (*link)->value = value;
            link = nullptr;
            break;
        }
    }
    if (link != nullptr) {
        *link = new Node { nullptr, hash, NSmartPtr<NObject>(key), value };
        ++m_count;
    }
    if (m_count > m_buckets.size() * 75 / 100)
        grow();
}

void NGLLookupColorTable::grow()
{
    std::vector<Node*> buckets(m_buckets.size() * 2, nullptr);
    for (Node* node : m_buckets) {
        while (node != nullptr) {
            Node* next = node->next;
            Node*& head = buckets[node->hash % buckets.size()];
            node->next = head;
            head = node;
            node = next;
        }
    }
    m_buckets.swap(buckets);
}

void NGLLookupColorTable::remove(NObject* key)
{
    if (key == nullptr)
        return;
    uint64_t hash = key->hash();
    for (Node** link = &m_buckets[hash % m_buckets.size()]; *link != nullptr; link = &(*link)->next) {
        Node* node = *link;
        if (node->hash == hash && node->key->isEqual(key)) {
            *link = node->next;
            delete node;
            --m_count;
            return;
        }
    }
}

uint64_t NGLLookupColorTable::lookup(NObject* key) const
{
    if (key == nullptr)
        return 0;
    uint64_t hash = key->hash();
    for (Node* node = m_buckets[hash % m_buckets.size()]; node != nullptr; node = node->next) {
        if (node->hash == hash && node->key->isEqual(key))
            return node->value;
    }
    return 0;
}
