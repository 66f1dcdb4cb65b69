// The root object of a render manager: its property 3 is the list of render trees, drawn in list order
// (the last on top); it routes render-side gesture events to the trees and keeps the colour-picking
// lookup table. Render side only, through property changes.
#pragma once

#include "CvShared/core/NArray.h"
#include "ngl/NGLObject.h"
#include "ngl/NGLRenderTree.h"

class NGLHiLevelEvent;

class NGLRenderersHolder : public NGLObject {
    N_CLASS_NAME(NGLRenderersHolder)
public:
    N_QUERY_INTERFACE(NGLObject)

    enum Key : uint32_t { kRootCallbacksKey = 1, kEventKey = 2, kRenderTreesKey = 3, kLookupEntryKey = 4 };

    // Every key counts as handled.
    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;

    // Requests.
    void setLookupEntry(uint32_t identifier, NGLObject* object);
    void removeLookupEntry(uint32_t identifier);
    NSmartPtr<NArray> currentRenderTrees();

    // Render side.
    NMutableArray* renderTrees() const { return m_renderTrees.get(); }
    // Brings the stored list to the array: the matching prefix stays, mismatches are removed in place,
    // then the rest of the array is appended or the rest of the list removed.
    void updateRenderTrees(NArray* wanted);
    void dispatchHiLevelEvent(NGLHiLevelEvent* event);
    NGLObject* objectForPickingId(uint32_t identifier) const;
    const NGLLookupColorTable& lookupColorTable() const { return m_lookupColorTable; }

private:
    NSmartPtr<NMutableArray> m_renderTrees = NMutableArray::array();
    NGLLookupColorTable m_lookupColorTable;
};
