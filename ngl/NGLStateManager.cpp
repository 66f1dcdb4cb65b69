#include "ngl/NGLStateManager.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "ngl/NGLEffect.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLPlatformObject.h"

NSmartPtr<NGLContext> NGLContext::create(const NGLContextParams& params)
{
    auto context = nMake<NGLContext>();
    context->setParams(&params);
    return context;
}

NSmartPtr<NGLStateManager> NGLStateManager::create(NGLContext* context)
{
    if (context == nullptr)
        return nullptr;
    static const char* const kImplementations[] = {
        "NGLOpenGLStateManager",
        "NGLDirectX9StateManager",
        "NGLDirectX11StateManager",
        "NGLMetalStateManager",
    };
    int32_t type = context->m_params.rendererType;
    if (type < 0 || type > 3)
        return nullptr;
    NSmartPtr<NGLStateManager> manager
        = NClassFactory::shared()->createInstance(kNClassFactoryByName, kImplementations[type]).as<NGLStateManager>();
    if (manager == nullptr)
        return nullptr;
    manager->setContext(context);
    manager->resetState();
    return manager;
}

NGLStateManager::NGLStateManager()
    : m_pendingReleases(NMutableArray::array())
    , m_inFlightReleases(NMutableArray::array())
{
}

NGLStateManager::~NGLStateManager() = default;

void NGLStateManager::setContext(NGLContext* context)
{
    m_context = context;
}

template <class T> std::vector<T*> NGLStateManager::snapshot(const std::vector<T*>& registry)
{
    // The walks call into resources that may register or unregister others meanwhile.
    return registry;
}

void NGLStateManager::releaseResources()
{
    NRecursiveLock lock(m_mutex);
    for (NGLTexture* texture : snapshot(m_textures))
        texture->releaseGPU();
    for (NGLModel* model : snapshot(m_models))
        model->releaseGPU();
    for (NGLEffect* effect : snapshot(m_effects)) {
        if (NGLProgram* program = effect->program())
            program->releaseGPU();
    }
    for (NGLFrameBuffer* frameBuffer : snapshot(m_frameBuffers))
        frameBuffer->releaseGPU();
    resetState();
}

void NGLStateManager::resetState()
{
    NRecursiveLock lock(m_mutex);
    m_frameBuffer = nullptr;
}

int32_t NGLStateManager::beginFrame(bool)
{
    return beginPresentableFrame();
}

void NGLStateManager::setFrameBuffer(NGLFrameBuffer* frameBuffer)
{
    if (frameBuffer == nullptr) {
        if (m_frameBuffer != nullptr) {
            m_frameBuffer = nullptr;
            unbindFrameBuffer();
        }
        return;
    }
    if (m_frameBuffer != nullptr && m_frameBuffer->isEqual(frameBuffer))
        return;
    m_frameBuffer = frameBuffer;
    bindFrameBuffer(frameBuffer);
}

NSmartPtr<NGLFrameBuffer> NGLStateManager::currentFrameBuffer()
{
    return m_frameBuffer;
}

void NGLStateManager::dropFrameBuffer()
{
    if (m_frameBuffer == nullptr)
        return;
    m_frameBuffer = nullptr;
    unbindFrameBuffer();
}

NGLMatrix4 NGLStateManager::orthoForRect(const NRect* rect)
{
    return NGLMatrix4::ortho(
        float(rect->x), float(rect->x + rect->width), float(rect->y), float(rect->y + rect->height), -1, 1);
}

NGLMatrix4 NGLStateManager::ortho(float left, float right, float bottom, float top, float depthMin, float depthMax)
{
    return NGLMatrix4::ortho(left, right, bottom, top, depthMin, depthMax);
}

int32_t NGLStateManager::restoreResources(uint32_t mask)
{
    NRecursiveLock lock(m_mutex);
    if (mask & kRestoreTextures) {
        for (NGLTexture* texture : snapshot(m_textures)) {
            if (int32_t result = texture->restore())
                return result;
        }
    }
    if (mask & kRestoreModels) {
        for (NGLModel* model : snapshot(m_models)) {
            if (int32_t result = model->updateBuffers())
                return result;
        }
    }
    if (mask & kRestoreEffects) {
        for (NGLEffect* effect : snapshot(m_effects)) {
            if (int32_t result = effect->restoreProgram(this))
                return result;
        }
    }
    return 0;
}

void NGLStateManager::unloadResources()
{
    NRecursiveLock lock(m_mutex);
    for (NGLModel* model : snapshot(m_models))
        model->unload();
    for (NGLEffect* effect : snapshot(m_effects))
        effect->unloadProgram();
    for (NGLFrameBuffer* frameBuffer : snapshot(m_frameBuffers))
        frameBuffer->unload();
    for (NGLTexture* texture : snapshot(m_textures))
        texture->unload();
}

void NGLStateManager::reloadResources()
{
    NRecursiveLock lock(m_mutex);
    for (NGLModel* model : snapshot(m_models))
        model->reload();
    for (NGLEffect* effect : snapshot(m_effects))
        effect->reloadProgram();
    for (NGLTexture* texture : snapshot(m_textures))
        texture->reload();
    for (NGLFrameBuffer* frameBuffer : snapshot(m_frameBuffers))
        frameBuffer->reload();
}

namespace {

template <class T> void addWeak(std::vector<T*>& registry, T* item)
{
    if (item != nullptr)
        registry.push_back(item);
}

template <class T> void removeWeak(std::vector<T*>& registry, T* item)
{
    auto found = std::find(registry.begin(), registry.end(), item);
    if (found != registry.end())
        registry.erase(found);
}

} // namespace

void NGLStateManager::registerTexture(NGLTexture* texture)
{
    NRecursiveLock lock(m_mutex);
    addWeak(m_textures, texture);
}

void NGLStateManager::unregisterTexture(NGLTexture* texture)
{
    NRecursiveLock lock(m_mutex);
    removeWeak(m_textures, texture);
}

void NGLStateManager::registerModel(NGLModel* model)
{
    NRecursiveLock lock(m_mutex);
    addWeak(m_models, model);
}

void NGLStateManager::unregisterModel(NGLModel* model)
{
    NRecursiveLock lock(m_mutex);
    removeWeak(m_models, model);
}

void NGLStateManager::registerEffect(NGLEffect* effect)
{
    NRecursiveLock lock(m_mutex);
    addWeak(m_effects, effect);
}

void NGLStateManager::unregisterEffect(NGLEffect* effect)
{
    NRecursiveLock lock(m_mutex);
    removeWeak(m_effects, effect);
}

void NGLStateManager::registerFrameBuffer(NGLFrameBuffer* frameBuffer)
{
    NRecursiveLock lock(m_mutex);
    addWeak(m_frameBuffers, frameBuffer);
}

void NGLStateManager::unregisterFrameBuffer(NGLFrameBuffer* frameBuffer)
{
    NRecursiveLock lock(m_mutex);
    removeWeak(m_frameBuffers, frameBuffer);
}

uint64_t NGLStateManager::textureCount()
{
    NRecursiveLock lock(m_mutex);
    return m_textures.size();
}

void NGLStateManager::releaseLater(NObject* object)
{
    NRecursiveLock lock(m_mutex);
    if (object != nullptr)
        m_pendingReleases->addObject(object);
}

void NGLStateManager::commitReleases()
{
    NRecursiveLock lock(m_mutex);
    if (m_pendingReleases->count() == 0)
        return;
    m_inFlightReleases->addObject(m_pendingReleases);
    m_pendingReleases = NMutableArray::array();
}

void NGLStateManager::purgeReleases()
{
    NSmartPtr<NMutableArray> dropped;
    {
        NRecursiveLock lock(m_mutex);
        dropped = std::move(m_inFlightReleases);
        m_inFlightReleases = NMutableArray::array();
    }
}

void NGLStateManager::pushBlendState()
{
    BlendState state { blendMode(), 0, 0, 0, 0 };
    if (state.mode == kBlendCustom)
        getBlendFunc(&state.srcColour, &state.dstColour, &state.srcAlpha, &state.dstAlpha);
    m_blendStack.push_back(state);
}

void NGLStateManager::popBlendState()
{
    if (m_blendStack.empty())
        return;
    BlendState state = m_blendStack.back();
    m_blendStack.pop_back();
    setBlendMode(state.mode);
    if (state.mode == kBlendCustom)
        setBlendFunc(state.srcColour, state.dstColour, state.srcAlpha, state.dstAlpha);
}
