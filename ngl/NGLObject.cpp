/*
 * Keeps the animation records of one object and turns requests to complete, revert or stop
 * animations into calls on the render manager. The stop forms go through markAll or finishAllNow
 * for the whole key range, or straight to the manager for one key, and do nothing while no manager
 * is attached. The records move separately: registerAnimation sets one, and animationEnded drops
 * it before telling the observers.
 */
#include "ngl/NGLObject.h"

#include <algorithm>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateTransactionEntry.h"

NGLObject::~NGLObject() = default;

bool NGLObject::setProperty(NObject*, uint32_t)
{
    return true;
}

NSmartPtr<NObject> NGLObject::getProperty(uint32_t)
{
    return nullptr;
}

void NGLObject::attachToRenderManager(NGLRenderManager* renderManager)
{
    m_renderManager = renderManager;
}

// Goes through the virtual attach, so a subclass that overrides it, as NGLProjection does to build
// its origin, gets its own setup done here too.
void NGLObject::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
}

bool NGLObject::hasPendingAnimation(uint32_t key)
{
    return m_renderManager != nullptr && m_renderManager->hasPendingAnimation(this, key);
}

bool NGLObject::hasAnyPendingAnimation()
{
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key) {
        if (hasPendingAnimation(key))
            return true;
    }
    return false;
}

// A record alone is not enough: an entry that is registered but not running counts as not
// animating.
bool NGLObject::isAnimatingProperty(uint32_t key) const
{
    return std::any_of(m_animations.begin(), m_animations.end(),
        [key](const NGLStateTransactionEntry* entry) { return entry->key == key && entry->isRunning(); });
}

bool NGLObject::isAnimating() const
{
    return std::any_of(m_animations.begin(), m_animations.end(),
        [](const NGLStateTransactionEntry* entry) { return entry->isRunning(); });
}

// Unlike isAnimatingProperty, this also hands back an entry that is not running. The caller gets a
// borrowed pointer.
NGLStateTransactionEntry* NGLObject::animationForProperty(uint32_t key) const
{
    auto found = std::find_if(m_animations.begin(), m_animations.end(),
        [key](const NGLStateTransactionEntry* entry) { return entry->key == key; });
    return found != m_animations.end() ? *found : nullptr;
}

// Walks the keys 0 to 199 rather than m_animations, so no iterator can go stale if a record is
// dropped on the way.
void NGLObject::markAll(uint32_t state)
{
    if (m_renderManager == nullptr)
        return;
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key)
        m_renderManager->markAnimations(this, key, state);
}

void NGLObject::finishAllNow(uint32_t state)
{
    if (m_renderManager == nullptr)
        return;
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key)
        m_renderManager->finishAnimationsNow(this, key, state);
}

void NGLObject::completeAnimations()
{
    markAll(NGLStateTransactionEntry::CompleteAtEnd);
}

void NGLObject::completeAnimationsNow()
{
    finishAllNow(NGLStateTransactionEntry::CompleteAtEnd);
}

void NGLObject::revertAnimations()
{
    markAll(NGLStateTransactionEntry::RevertToStart);
}

void NGLObject::revertAnimationsNow()
{
    finishAllNow(NGLStateTransactionEntry::RevertToStart);
}

void NGLObject::stopAnimations()
{
    markAll(NGLStateTransactionEntry::StopInPlace);
}

void NGLObject::stopAnimationsNow()
{
    finishAllNow(NGLStateTransactionEntry::StopInPlace);
}

void NGLObject::completeAnimation(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->markAnimations(this, key, NGLStateTransactionEntry::CompleteAtEnd);
}

void NGLObject::completeAnimationNow(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->finishAnimationsNow(this, key, NGLStateTransactionEntry::CompleteAtEnd);
}

void NGLObject::revertAnimation(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->markAnimations(this, key, NGLStateTransactionEntry::RevertToStart);
}

void NGLObject::revertAnimationNow(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->finishAnimationsNow(this, key, NGLStateTransactionEntry::RevertToStart);
}

void NGLObject::stopAnimationKeepValue(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->markAnimations(this, key, NGLStateTransactionEntry::StopInPlace);
}

void NGLObject::stopAnimationKeepValueNow(uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->finishAnimationsNow(this, key, NGLStateTransactionEntry::StopInPlace);
}

void NGLObject::registerAnimation(NGLStateTransactionEntry* entry)
{
    for (NGLStateTransactionEntry*& record : m_animations) {
        if (record->key == entry->key) {
            // The new entry takes over the slot without the observers being told. If A held key 5
            // and B replaces it, a later animationEnded(5, A) finds no record of A and leaves B in
            // place.
            record = entry;
            return;
        }
    }
    m_animations.push_back(entry);
}

void NGLObject::animationEnded(uint32_t key)
{
    // With no record for the key the entry is null: nothing is removed, but the observers are
    // still told.
    animationEnded(key, animationForProperty(key));
}

void NGLObject::animationEnded(uint32_t key, const NGLStateTransactionEntry* entry)
{
    // Dropped first, so an observer that asks about this key no longer finds the ended entry. This
    // also happens when the manager is null or shut down.
    forgetAnimation(entry);
    if (m_renderManager == nullptr || m_renderManager->isShutDown())
        return;
    // An observer may release the last reference to this object, and the list being walked is one
    // of its members.
    NSmartPtr<NGLObject> keepAlive(this);
    m_animationObservers.invokeAll(this, key);
}

void NGLObject::forgetAnimation(const NGLStateTransactionEntry* entry)
{
    auto found = std::find(m_animations.begin(), m_animations.end(), entry);
    if (found != m_animations.end())
        m_animations.erase(found);
}
