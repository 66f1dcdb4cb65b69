// The root of everything that lives in a render manager's world: a link to the manager, properties by
// integer key (1 to 199, numbered per class level) and the animations currently running on the object.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"

class NGLRenderManager;
class NGLStateTransactionEntry;

// The transaction tables have one slot per key; key 0 carries deferred releases only.
inline constexpr uint32_t kNGLPropertyKeyCount = 200;

class NGLObject : public NObject {
    N_CLASS_NAME(NGLObject)
public:
    N_QUERY_INTERFACE(NObject)

    NGLObject() = default;
    ~NGLObject() override;

    // Render side, under the manager's mutex: store the value of a key. A class handles its own keys
    // and hands the rest to its base; here any key is accepted without effect.
    virtual bool setProperty(NObject* value, uint32_t key);
    // The stored, render-side value of a key, or null.
    virtual NSmartPtr<NObject> getProperty(uint32_t key);
    virtual void attachToRenderManager(NGLRenderManager* renderManager);
    virtual void initWithRenderManager(NGLRenderManager* renderManager);

    NGLRenderManager* renderManager() const { return m_renderManager.get(); }

    bool hasPendingAnimation(uint32_t key);
    bool hasAnyPendingAnimation();
    // Render side: read the animation list without the manager's mutex.
    bool isAnimatingProperty(uint32_t key) const;
    bool isAnimating() const;
    NGLStateTransactionEntry* animationForProperty(uint32_t key) const;

    // Stop forms: the plain ones take effect at the next frame, the Now ones at once.
    void completeAnimations();
    void completeAnimationsNow();
    void revertAnimations();
    void revertAnimationsNow();
    void stopAnimations();
    void stopAnimationsNow();
    void completeAnimation(uint32_t key);
    void completeAnimationNow(uint32_t key);
    void revertAnimation(uint32_t key);
    void revertAnimationNow(uint32_t key);
    void stopAnimationKeepValue(uint32_t key);
    void stopAnimationKeepValueNow(uint32_t key);

    // Used by the transaction machinery, under the manager's mutex.
    void registerAnimation(NGLStateTransactionEntry* entry);
    void animationEnded(uint32_t key);
    // As animationEnded, but removes the record only when it is this entry: an entry that never ran
    // must not drop the record of the animation that is running.
    void animationEnded(uint32_t key, const NGLStateTransactionEntry* entry);
    // Removes the entry's record without telling the observers (the manager shutting down).
    void forgetAnimation(const NGLStateTransactionEntry* entry);

    // Called with (object, key) whenever an animation of this object ends.
    NSelectorList<NGLObject*, uint32_t> m_animationObservers;

protected:
    NSmartPtr<NGLRenderManager> m_renderManager;

private:
    void markAll(uint32_t state);
    void finishAllNow(uint32_t state);

    // Not owned: the entries belong to the transaction tables. At most one per key.
    std::vector<NGLStateTransactionEntry*> m_animations;
};
