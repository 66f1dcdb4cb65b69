#include "session/ZVGLRendererHolder.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"

namespace {
// Behind any implementation the application registers.
constexpr int32_t kStandInPriority = 100;
const NClassRegistrar gStandIn(
    ZVGLRendererHolderHeadless::kClassName, ZVGLRendererHolder::kClassName,
    []() -> NObject* { return new ZVGLRendererHolderHeadless; }, kStandInPriority);
} // namespace

NSmartPtr<ZVGLRendererHolder> ZVGLRendererHolder::create()
{
    return NClassFactory::create<ZVGLRendererHolder>();
}

NSmartPtr<NArray> ZVGLRendererHolderHeadless::renderers()
{
    auto list = NMutableArray::array();
    NRecursiveLock lock(m_mutex);
    for (const auto& renderer : m_renderers)
        list->addObject(renderer.get());
    return list;
}

void ZVGLRendererHolderHeadless::addRenderer(ZVGLRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    {
        NRecursiveLock lock(m_mutex);
        if (std::find(m_renderers.begin(), m_renderers.end(), renderer) != m_renderers.end())
            return;
        m_renderers.emplace_back(renderer);
    }
    changed.fire(this);
}

void ZVGLRendererHolderHeadless::removeRenderer(ZVGLRenderer* renderer)
{
    {
        NRecursiveLock lock(m_mutex);
        auto found = std::find(m_renderers.begin(), m_renderers.end(), renderer);
        if (found == m_renderers.end())
            return;
        m_renderers.erase(found);
    }
    changed.fire(this);
}
