/*
 * Applies property changes to a list of render trees and a picking table, and hands gesture events
 * to the trees. The request methods wrap their arguments in a value and give it to the render
 * manager under a key; setProperty unpacks such a value and edits the stored state. Without a
 * render manager the lookup requests do nothing, and currentRenderTrees falls back to the stored
 * list.
 */
#include "ngl/NGLRenderersHolder.h"

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"

bool NGLRenderersHolder::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kRootCallbacksKey:
        if (m_renderManager != nullptr)
            m_renderManager->m_rootCallbacks.invokeAll();
        break;
    case kEventKey:
        dispatchHiLevelEvent(queryInterfaceAs<NGLHiLevelEvent>(value));
        break;
    case kRenderTreesKey: {
        // A null or foreign value empties the list rather than leaving a stale one drawn.
        auto* list = queryInterfaceAs<NArray>(value);
        updateRenderTrees(list != nullptr ? list : NArray::emptyArray().get());
        break;
    }
    case kLookupEntryKey:
        // A value of zero means removal, so setLookupEntry with a null object has the same effect
        // as removeLookupEntry.
        if (auto* entry = queryInterfaceAs<NGLLookupColorTableEntry>(value)) {
            if (entry->value != 0)
                m_lookupColorTable.insert(entry->key, entry->value);
            else
                m_lookupColorTable.remove(entry->key);
        }
        break;
    default:
        break;
    }
    return true;
}

NSmartPtr<NObject> NGLRenderersHolder::getProperty(uint32_t key)
{
    if (key == kRenderTreesKey)
        return m_renderTrees;
    return NGLObject::getProperty(key);
}

void NGLRenderersHolder::updateRenderTrees(NArray* wanted)
{
    uint64_t n = wanted->count();
    uint64_t i = 0;
    // With [A, B, C] stored and [A, C, D] wanted, A matches, B is removed, C matches at index 1
    // and D is appended below.
    while (i < n && i < m_renderTrees->count()) {
        if (m_renderTrees->rawObjectAtIndex(i) == wanted->rawObjectAtIndex(i))
            ++i;
        else
            m_renderTrees->removeObjectAtIndex(i);
    }
    if (i == n) {
        while (m_renderTrees->count() > n)
            m_renderTrees->removeObjectAtIndex(n);
        return;
    }
    for (; i < n; ++i)
        m_renderTrees->addObject(wanted->rawObjectAtIndex(i));
}

void NGLRenderersHolder::dispatchHiLevelEvent(NGLHiLevelEvent* event)
{
    if (event == nullptr)
        return;
    // A tree's handler may change the list: walk a copy.
    NSmartPtr<NArray> trees = NArray::arrayWithArray(m_renderTrees);
    bool handled = false;
    // Goes from the last tree to the first, so the one drawn on top is asked first.
    for (uint64_t i = trees->count(); i-- > 0;) {
        auto* tree = queryInterfaceAs<NGLRenderTree>(trees->rawObjectAtIndex(i));
        if (tree == nullptr || !tree->pickingEnabledNow())
            continue;
        // The call stands left of the || so that it runs even when an earlier tree has already
        // handled the event.
        handled = tree->dispatchHiLevelEvent(event) || handled;
        bool passed = event->passOn != 0;
        // Cleared after being read, so the next tree starts without the previous tree's answer.
        event->passOn = 0;
        if (!passed)
            break;
    }
    if (!handled && m_renderManager != nullptr)
        m_renderManager->m_unhandledEventCallbacks.invokeAll(event);
}

void NGLRenderersHolder::setLookupEntry(uint32_t identifier, NGLObject* object)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this,
            NGLLookupColorTableEntry::create(NNumber::numberWithUnsignedInt(identifier), uint64_t(uintptr_t(object))),
            kLookupEntryKey);
}

void NGLRenderersHolder::removeLookupEntry(uint32_t identifier)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(
            this, NGLLookupColorTableEntry::create(NNumber::numberWithUnsignedInt(identifier), 0), kLookupEntryKey);
}

NSmartPtr<NArray> NGLRenderersHolder::currentRenderTrees()
{
    if (m_renderManager == nullptr || m_renderManager->directEdits())
        return m_renderTrees;
    return m_renderManager->currentArrayValue(this, kRenderTreesKey);
}

NGLObject* NGLRenderersHolder::objectForPickingId(uint32_t identifier) const
{
    auto key = NNumber::numberWithUnsignedInt(identifier);
    // The table holds the bare address as a number, so an entry must be removed before its object
    // goes away.
    return reinterpret_cast<NGLObject*>(uintptr_t(m_lookupColorTable.lookup(key)));
}
