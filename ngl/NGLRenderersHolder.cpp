#include "ngl/NGLRenderersHolder.h"

bool NGLRenderersHolder::setProperty(NObject* value, uint32_t key)
{
    if (key == kRenderTreesKey) {
        // A null or foreign value empties the list rather than leaving a stale one drawn.
        auto* list = queryInterfaceAs<NArray>(value);
        m_renderTrees = list != nullptr ? NSmartPtr<NArray>(list) : NArray::emptyArray();
    }
    return true;
}

NSmartPtr<NObject> NGLRenderersHolder::getProperty(uint32_t key)
{
    if (key == kRenderTreesKey)
        return m_renderTrees;
    return nullptr;
}
