// The root object of a render manager: its property 3 is the list of render trees, drawn in list order.
#pragma once

#include "CvShared/NArray.h"
#include "ngl/NGLObject.h"

class NGLRenderersHolder : public NGLObject {
    N_CLASS_NAME(NGLRenderersHolder)
public:
    N_QUERY_INTERFACE(NGLObject)

    static constexpr uint32_t kRenderTreesKey = 3;

    // Every key counts as handled.
    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;

    // Render side: the stored list.
    NArray* renderTrees() const { return m_renderTrees.get(); }

private:
    NSmartPtr<NArray> m_renderTrees = NArray::emptyArray();
};
