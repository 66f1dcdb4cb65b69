/*
 * Implements a node of the scene tree whose state can be seen in two ways: as stored in its
 * fields, and as requested through changes the render manager still has pending. Setters hand a
 * property change to the manager, setProperty stores the value that arrives under a key, and
 * getters look for a pending value before they use the field. Methods with Now in their name work
 * on the stored tree, while their counterparts go through the manager unless direct edits are
 * allowed. The preparation pass goes down the stored tree, passing world matrices to the children
 * and collecting whether another frame is needed. Layout and metrics walk the requested children,
 * and unhandled events climb through the parents.
 */
#include "ngl/NGLSceneObject.h"

#include <algorithm>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"

// ---- Traversal records

NSmartPtr<NGLRenderInfo> NGLRenderInfo::create(
    bool picking, const NRect& viewport, const NRect& frame, const NGLMatrix4& adjustment, float renderScale)
{
    auto info = nMake<NGLRenderInfo>();
    info->picking = picking;
    info->viewport = viewport;
    info->frame = frame;
    info->adjustment = adjustment;
    info->renderScale = renderScale;
    return info;
}

// Copies the fields that both record types share; NGLPrepareInfo::createCopy builds on it. A field
// added to NGLRenderInfo has to be added here too, or copies of either type lose it.
void NGLRenderInfo::copyInto(NGLRenderInfo& copy) const
{
    copy.picking = picking;
    copy.viewport = viewport;
    copy.frame = frame;
    copy.renderScale = renderScale;
    copy.object = object;
    copy.adjustment = adjustment;
}

NSmartPtr<NGLRenderInfo> NGLRenderInfo::createCopy() const
{
    auto copy = nMake<NGLRenderInfo>();
    copyInto(*copy);
    return copy;
}

NSmartPtr<NGLPrepareInfo> NGLPrepareInfo::create(const NGLMatrix4& parentWorld, const NGLMatrix4& projection,
    const NGLMatrix4& adjustment, const NRect& viewport, const NRect& frame, bool needsAnotherFrame, bool picking,
    const NPoint& offset, float frameDelta, float renderScale)
{
    auto info = nMake<NGLPrepareInfo>();
    info->parentWorld = parentWorld;
    info->projection = projection;
    info->adjustment = adjustment;
    info->viewport = viewport;
    info->frame = frame;
    info->needsAnotherFrame = needsAnotherFrame;
    info->picking = picking;
    info->offset = offset;
    info->frameDelta = frameDelta;
    info->renderScale = renderScale;
    return info;
}

// The shared fields come from copyInto and the rest are copied here. prepare hands such a copy to
// the children, so a field left out would reach them with its default value.
NSmartPtr<NGLPrepareInfo> NGLPrepareInfo::createCopy() const
{
    auto copy = nMake<NGLPrepareInfo>();
    copyInto(*copy);
    copy->parentWorld = parentWorld;
    copy->projection = projection;
    copy->frameDelta = frameDelta;
    copy->needsAnotherFrame = needsAnotherFrame;
    copy->offset = offset;
    return copy;
}

// ---- Construction and properties

NGLSceneObject::NGLSceneObject()
    : m_children(NMutableArray::array())
{
}

// Children and recognizers can be referenced from elsewhere and outlive this object, so their
// links back to it are cleared here. The recognizer list is created on first use and may still be
// null.
NGLSceneObject::~NGLSceneObject()
{
    for (uint64_t i = 0; i < m_children->count(); ++i)
        static_cast<NGLSceneObject*>(m_children->rawObjectAtIndex(i))->setParent(nullptr);
    for (uint64_t i = 0; m_recognizers != nullptr && i < m_recognizers->count(); ++i) {
        if (auto* recognizer = queryInterfaceAs<NGLGestureRecognizer>(m_recognizers->rawObjectAtIndex(i)))
            recognizer->target = nullptr;
    }
}

namespace {

// Null or a value that is not a number reads as false; floatOf below gives 0 in the same case.
bool boolOf(NObject* value)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    return number != nullptr && number->boolValue();
}

float floatOf(NObject* value)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    return number != nullptr ? number->floatValue() : 0.0f;
}

NGLSceneObject* sceneObjectAt(NArray* list, uint64_t index)
{
    return queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(index));
}

} // namespace

// Returns whether the key is known, not whether the value was usable. A list of the wrong type
// leaves the children as they are, whereas a missing matrix resets to identity, a missing box to
// zero, and a missing flag or scale to false or 0.
bool NGLSceneObject::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kChildrenKey:
        if (auto* list = queryInterfaceAs<NArray>(value))
            updateChildrenNow(list);
        return true;
    case kChildrenReplacedKey:
        if (auto* list = queryInterfaceAs<NMutableArray>(value))
            replaceChildrenNow(list);
        return true;
    case kLayoutVisibleKey:
        applyLayoutVisible(boolOf(value));
        return true;
    case kVisibleKey:
        applyVisible(boolOf(value));
        return true;
    case kLocalMatrixKey: {
        auto* transform = queryInterfaceAs<NGLTransformValue>(value);
        m_localMatrix = transform != nullptr ? transform->value() : NGLMatrix4::identity();
        return true;
    }
    case kContentScaleKey:
        applyContentScale(floatOf(value));
        return true;
    case kImageScaleKey:
        applyImageScale(floatOf(value));
        return true;
    case kTextScaleKey:
        applyTextScale(floatOf(value));
        return true;
    case kBoundsKey: {
        auto* box = queryInterfaceAs<NGLBBoxValue>(value);
        m_bounds = box != nullptr ? box->value() : NGLBBox::zero();
        return true;
    }
    default:
        return false;
    }
}

// Gives the stored values, without regard to pending changes. The children are returned as the
// live list, and kChildrenReplacedKey can only be written, so reading it yields null.
NSmartPtr<NObject> NGLSceneObject::getProperty(uint32_t key)
{
    switch (key) {
    case kChildrenKey:
        return m_children;
    case kLayoutVisibleKey:
        return NNumber::numberWithBool(m_layoutVisible);
    case kVisibleKey:
        return NNumber::numberWithBool(m_visible);
    case kLocalMatrixKey:
        return NGLTransformValue::create(m_localMatrix);
    case kContentScaleKey:
        return NNumber::numberWithFloat(m_contentScale);
    case kImageScaleKey:
        return NNumber::numberWithFloat(m_imageScale);
    case kTextScaleKey:
        return NNumber::numberWithFloat(m_textScale);
    case kBoundsKey:
        return NGLBBoxValue::create(m_bounds);
    default:
        return nullptr;
    }
}

void NGLSceneObject::attachToRenderManager(NGLRenderManager* renderManager)
{
    NGLObject::attachToRenderManager(renderManager);
    if (renderManager == nullptr)
        return;
    // The manager's scales overwrite whatever the object had, and they go straight into the fields
    // without the apply methods. Detaching returns earlier and so keeps the last scales.
    m_contentScale = renderManager->contentScale();
    m_imageScale = renderManager->imageScale();
    m_textScale = renderManager->textScale();
}

bool NGLSceneObject::onRenderSide() const
{
    // Without a manager there is nowhere to queue a change, so the object may be edited directly.
    return m_renderManager == nullptr || m_renderManager->directEdits();
}

// ---- Render-side tree edits

void NGLSceneObject::setParent(NGLSceneObject* parent)
{
    m_parent = parent;
}

void NGLSceneObject::addChildNow(NGLSceneObject* child)
{
    if (child == nullptr)
        return;
    // The parent is set before the list takes the child. With m_unionChildBounds the stored box is
    // widened by the bounds the child has at this moment; later changes to the child do not come
    // back here.
    child->setParent(this);
    m_children->addObject(child);
    if (m_unionChildBounds)
        m_bounds.unite(child->bounds());
}

bool NGLSceneObject::removeChildNow(NGLSceneObject* child)
{
    uint64_t index = m_children->indexOfObject(child);
    // An index at or past the count means the child is not in the list, and nothing has been
    // touched yet.
    if (index >= m_children->count())
        return false;
    // Kept alive until it is out of the list and knows it has no parent.
    NSmartPtr<NGLSceneObject> keep(child);
    child->setParent(nullptr);
    m_children->removeObjectAtIndex(index);
    return true;
}

// Removes the half-open range from first up to but not including end. With 5 children, first 3 and
// end 9, end is cut to 5 and two children go; an empty or reversed range does nothing.
void NGLSceneObject::removeChildrenInRangeNow(uint64_t first, uint64_t end)
{
    end = std::min(end, m_children->count());
    if (first >= end)
        return;
    for (uint64_t i = first; i < end; ++i)
        sceneObjectAt(m_children, i)->setParent(nullptr);
    m_children->removeObjectsInRange(first, end - first);
}

void NGLSceneObject::removeAllChildrenNow()
{
    removeChildrenInRangeNow(0, m_children->count());
}

void NGLSceneObject::replaceChildrenNow(NMutableArray* children)
{
    if (children == nullptr)
        return;
    // The old children lose their parent before the new ones get theirs. In the other order, a
    // child present in both lists would end up without a parent.
    for (uint64_t i = 0; i < m_children->count(); ++i)
        sceneObjectAt(m_children, i)->setParent(nullptr);
    for (uint64_t i = 0; i < children->count(); ++i) {
        if (NGLSceneObject* child = sceneObjectAt(children, i))
            child->setParent(this);
    }
    // The given array itself becomes the list, not a copy, so later edits here show in the
    // caller's array and the other way round.
    m_children = children;
}

// Brings the list to the wanted order while keeping matching children attached. With [A, B, C, D]
// stored and [A, D, E] wanted, A matches, B and C are removed as one run, D matches at index 1 and
// E is added. A child that has moved forward in the list may therefore be removed first and added
// again later.
void NGLSceneObject::updateChildrenNow(NArray* wanted)
{
    uint64_t i = 0;
    while (i < wanted->count() && i < m_children->count()) {
        NObject* next = wanted->rawObjectAtIndex(i);
        if (m_children->rawObjectAtIndex(i) == next) {
            ++i;
            continue;
        }
        // Removing one child at a time until the wanted one comes up is removing the whole run at once.
        uint64_t end = i + 1;
        // If the wanted child does not come up again, end reaches the count and the whole rest is
        // removed, which also ends the outer loop.
        while (end < m_children->count() && m_children->rawObjectAtIndex(end) != next)
            ++end;
        removeChildrenInRangeNow(i, end);
    }
    // The stored list ran out first, so what remains of the wanted list is appended. addChildNow
    // skips null, so an entry that is not a scene object is left out.
    if (i < wanted->count()) {
        for (uint64_t k = i; k < wanted->count(); ++k)
            addChildNow(sceneObjectAt(wanted, k));
        return;
    }
    while (m_children->count() > wanted->count())
        removeChildNow(sceneObjectAt(m_children, wanted->count()));
}

NSmartPtr<NGLSceneObject> NGLSceneObject::childAt(uint64_t index)
{
    if (index >= m_children->count())
        return nullptr;
    return NSmartPtr<NGLSceneObject>(sceneObjectAt(m_children, index));
}

// ---- Request-side tree edits

NSmartPtr<NArray> NGLSceneObject::currentChildren()
{
    // On the render side this is the live list, so a caller that edits children while walking it
    // sees the edits.
    if (onRenderSide())
        return m_children;
    return m_renderManager->currentChildren(this);
}

void NGLSceneObject::addChild(NGLSceneObject* child)
{
    if (onRenderSide())
        addChildNow(child);
    else
        m_renderManager->addChild(this, child);
    // Only this object's flag is cleared. Ancestors need no mark, because subtreeMetricsValid
    // looks down through the children and finds it.
    m_metricsValid = false;
}

void NGLSceneObject::addChildren(NArray* children)
{
    if (children == nullptr)
        return;
    if (onRenderSide()) {
        for (uint64_t i = 0; i < children->count(); ++i)
            addChildNow(sceneObjectAt(children, i));
    } else {
        m_renderManager->addChildren(this, children);
    }
    m_metricsValid = false;
}

void NGLSceneObject::removeChild(NGLSceneObject* child)
{
    if (onRenderSide())
        removeChildNow(child);
    else
        m_renderManager->removeChild(this, child);
    m_metricsValid = false;
}

void NGLSceneObject::removeAllChildren()
{
    if (onRenderSide())
        removeAllChildrenNow();
    else
        m_renderManager->removeAllChildren(this);
    m_metricsValid = false;
}

void NGLSceneObject::removeFromParent()
{
    // The smart pointer holds the parent for the length of the call, even if removing this child
    // drops other references.
    if (NSmartPtr<NGLSceneObject> parent = currentParent())
        parent->removeChild(this);
}

NSmartPtr<NGLSceneObject> NGLSceneObject::currentParent()
{
    if (onRenderSide())
        return NSmartPtr<NGLSceneObject>(m_parent);
    return m_renderManager->currentParent(this);
}

void NGLSceneObject::setChildrenList(NMutableArray* children)
{
    // There is no direct path here as there is in addChild: the list is replaced only through a
    // render manager. The same holds for the visibility, scale and matrix setters below; the apply
    // methods write the field at once.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, children, kChildrenReplacedKey);
    m_metricsValid = false;
}

// ---- Visibility and scales

bool NGLSceneObject::visible()
{
    if (m_renderManager == nullptr)
        return m_visible;
    // Without a queued change the stored flag is the answer; the routing asks this of every object.
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NObject> pending;
    if (!m_renderManager->pendingValue(this, kVisibleKey, pending))
        return m_visible;
    return boolOf(pending);
}

void NGLSceneObject::setVisible(bool visible)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(visible), kVisibleKey);
    m_metricsValid = false;
}

bool NGLSceneObject::layoutVisible()
{
    if (m_renderManager == nullptr)
        return m_layoutVisible;
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NObject> pending;
    if (!m_renderManager->pendingValue(this, kLayoutVisibleKey, pending))
        return m_layoutVisible;
    return boolOf(pending);
}

void NGLSceneObject::setLayoutVisible(bool visible)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(visible), kLayoutVisibleKey);
    m_metricsValid = false;
}

bool NGLSceneObject::isVisible()
{
    // Combines the requested states of two independent flags, and both must be true. prepare asks
    // isVisibleNow instead.
    return visible() && layoutVisible();
}

void NGLSceneObject::applyVisible(bool visible)
{
    m_visible = visible;
}

void NGLSceneObject::applyLayoutVisible(bool visible)
{
    m_layoutVisible = visible;
}

void NGLSceneObject::applyEventsEnabled(bool enabled)
{
    m_eventsEnabled = enabled;
}

void NGLSceneObject::requestScale(uint32_t key, float scale)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(scale), key);
}

// The stored value comes in by reference so that the field is read after the lock is taken; passed
// by value it would be read at the call, before the lock.
float NGLSceneObject::readScale(uint32_t key, const float& stored)
{
    if (m_renderManager == nullptr)
        return stored;
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NObject> pending;
    if (!m_renderManager->pendingValue(this, key, pending))
        return stored;
    return floatOf(pending);
}

void NGLSceneObject::setContentScale(float scale)
{
    requestScale(kContentScaleKey, scale);
    // The content scale invalidates the cached metrics; the image and text scale setters leave
    // them valid.
    m_metricsValid = false;
}

void NGLSceneObject::applyContentScale(float scale)
{
    m_contentScale = scale;
}

void NGLSceneObject::setImageScale(float scale)
{
    requestScale(kImageScaleKey, scale);
}

void NGLSceneObject::applyImageScale(float scale)
{
    m_imageScale = scale;
}

void NGLSceneObject::setTextScale(float scale)
{
    requestScale(kTextScaleKey, scale);
}

void NGLSceneObject::applyTextScale(float scale)
{
    m_textScale = scale;
}

float NGLSceneObject::contentScale()
{
    return readScale(kContentScaleKey, m_contentScale);
}

float NGLSceneObject::imageScale()
{
    return readScale(kImageScaleKey, m_imageScale);
}

float NGLSceneObject::textScale()
{
    return readScale(kTextScaleKey, m_textScale);
}

template <class Visit> void NGLSceneObject::forCurrentSubtree(Visit visit)
{
    // Visits the requested children before the object itself, so the root of the subtree comes
    // last. The local pointer keeps the array alive while the visits run, and entries that are not
    // scene objects are skipped.
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i) {
        if (NGLSceneObject* child = sceneObjectAt(children, i))
            child->forCurrentSubtree(visit);
    }
    visit(this);
}

template <class Visit> void NGLSceneObject::forStoredSubtree(Visit visit)
{
    // Same order as forCurrentSubtree, but over the stored list. Holding the array here matters if
    // a visit replaces m_children, since the walk then finishes on the old one.
    NSmartPtr<NMutableArray> children = m_children;
    for (uint64_t i = 0; i < children->count(); ++i)
        sceneObjectAt(children, i)->forStoredSubtree(visit);
    visit(this);
}

void NGLSceneObject::setContentScaleForSubtree(float scale)
{
    // The object gets its scale before its children, and each object receives its own request, so
    // a child added afterwards does not pick up this scale.
    setContentScale(scale);
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->setContentScaleForSubtree(scale);
}

void NGLSceneObject::setImageScaleForSubtree(float scale)
{
    setImageScale(scale);
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->setImageScaleForSubtree(scale);
}

void NGLSceneObject::setTextScaleForSubtree(float scale)
{
    setTextScale(scale);
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->setTextScaleForSubtree(scale);
}

// ---- Transforms and subtree requests

NGLMatrix4 NGLSceneObject::currentLocalMatrix()
{
    if (m_renderManager == nullptr)
        return m_localMatrix;
    auto value = m_renderManager->currentTransformValue(this, kLocalMatrixKey);
    // A manager that has no transform value for the key gives identity, the same fallback
    // setProperty uses.
    return value != nullptr ? value->value() : NGLMatrix4::identity();
}

void NGLSceneObject::setLocalMatrix(const NGLMatrix4* matrix)
{
    if (m_renderManager != nullptr && matrix != nullptr)
        m_renderManager->requestPropertyChange(this, NGLTransformValue::create(*matrix), kLocalMatrixKey);
}

void NGLSceneObject::animateLocalMatrix(const NGLMatrix4* matrix, float duration, float delay)
{
    if (m_renderManager == nullptr || matrix == nullptr)
        return;
    // The animation starts from the matrix that currentLocalMatrix reports at the time of the
    // call, not at the end of the delay.
    m_renderManager->requestAnimatedPropertyChange(this, NGLTransformValue::create(currentLocalMatrix()),
        NGLTransformValue::create(*matrix), kLocalMatrixKey, false, false, duration, delay);
}

void NGLSceneObject::requestPropertyForSubtree(NObject* value, uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, value, key);
    // Children are visited even if this object has no manager, as each one checks its own. The
    // same value object is handed to the whole subtree, so it must not be changed after the call.
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->requestPropertyForSubtree(value, key);
}

void NGLSceneObject::animatePropertyForSubtree(
    NObject* fromValue, NObject* toValue, uint32_t key, float duration, float delay)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestAnimatedPropertyChange(this, fromValue, toValue, key, false, false, duration, delay);
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->animatePropertyForSubtree(fromValue, toValue, key, duration, delay);
}

void NGLSceneObject::animatePropertyNowForSubtree(
    NObject* fromValue, NObject* toValue, uint32_t key, float duration, float delay)
{
    if (m_renderManager == nullptr)
        return;
    // This object's manager runs the animations for the whole stored subtree; the managers of the
    // children are not consulted.
    NGLRenderManager* manager = m_renderManager.get();
    forStoredSubtree([&](NGLSceneObject* o) {
        manager->animateProperty(o, fromValue, toValue, key, false, NGLAnimationCurve(), duration, delay);
    });
}

void NGLSceneObject::completeAnimationsForSubtree()
{
    // In this and the following pairs, the plain method issues requests over the requested tree,
    // and the one with Now acts at once over the stored tree. The two can reach different objects
    // while child changes are pending.
    forCurrentSubtree([](NGLSceneObject* o) { o->completeAnimations(); });
}

void NGLSceneObject::completeAnimationsNowForSubtree()
{
    forStoredSubtree([](NGLSceneObject* o) { o->completeAnimationsNow(); });
}

void NGLSceneObject::revertAnimationsForSubtree()
{
    forCurrentSubtree([](NGLSceneObject* o) { o->revertAnimations(); });
}

void NGLSceneObject::revertAnimationsNowForSubtree()
{
    forStoredSubtree([](NGLSceneObject* o) { o->revertAnimationsNow(); });
}

void NGLSceneObject::stopAnimationsForSubtree()
{
    forCurrentSubtree([](NGLSceneObject* o) { o->stopAnimations(); });
}

void NGLSceneObject::stopAnimationsNowForSubtree()
{
    forStoredSubtree([](NGLSceneObject* o) { o->stopAnimationsNow(); });
}

void NGLSceneObject::completeAnimationForSubtree(uint32_t key)
{
    forCurrentSubtree([key](NGLSceneObject* o) { o->completeAnimation(key); });
}

void NGLSceneObject::completeAnimationNowForSubtree(uint32_t key)
{
    forStoredSubtree([key](NGLSceneObject* o) { o->completeAnimationNow(key); });
}

void NGLSceneObject::revertAnimationForSubtree(uint32_t key)
{
    forCurrentSubtree([key](NGLSceneObject* o) { o->revertAnimation(key); });
}

void NGLSceneObject::revertAnimationNowForSubtree(uint32_t key)
{
    forStoredSubtree([key](NGLSceneObject* o) { o->revertAnimationNow(key); });
}

void NGLSceneObject::stopAnimationKeepValueForSubtree(uint32_t key)
{
    forCurrentSubtree([key](NGLSceneObject* o) { o->stopAnimationKeepValue(key); });
}

void NGLSceneObject::stopAnimationKeepValueNowForSubtree(uint32_t key)
{
    forStoredSubtree([key](NGLSceneObject* o) { o->stopAnimationKeepValueNow(key); });
}

// ---- Geometry and the preparation pass

NGLMatrix4 NGLSceneObject::updateWorldTransform(const NGLPrepareInfo* info)
{
    // The parent's matrix is the left operand and the local one the right, the same order
    // eyeDistanceSquared uses with the view. The results stay in the object, and worldBounds reads
    // them.
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    return m_worldMatrix;
}

void NGLSceneObject::render(const NGLRenderInfo*)
{
}

NGLBBox NGLSceneObject::bounds()
{
    return m_bounds;
}

NGLBBox NGLSceneObject::worldBounds()
{
    NGLBBox box = bounds();
    // An empty box is returned as it is, so that transforming it cannot turn it into a box with a
    // position. Otherwise the result is as recent as the last updateWorldTransform.
    if (box.isEmpty())
        return box;
    return NGLBBox::transformed(box, m_worldMatrix);
}

void NGLSceneObject::prepare(NGLPrepareInfo* info)
{
    // A hidden object ends the walk here: its children are not prepared, and only its own m_inView
    // is cleared.
    if (!isVisibleNow()) {
        m_inView = false;
        return;
    }
    NGLMatrix4 world = updateWorldTransform(info);
    m_inView = true;
    // Sorting has to come before the walk below, so the children are prepared in the order they
    // end up in. The parent's matrix is passed because updateWorldTransform has used it for this
    // object.
    if (m_sortByDistance)
        sortChildrenByDistance(&info->parentWorld);
    // One copy serves all the children, so the caller's record keeps its own parentWorld for this
    // object's siblings.
    NSmartPtr<NGLPrepareInfo> childInfo = info->createCopy();
    childInfo->parentWorld = world;
    NSmartPtr<NMutableArray> children = m_children;
    for (uint64_t i = 0; i < children->count(); ++i)
        sceneObjectAt(children, i)->prepare(childInfo);
    // The only result that travels back up: one child asking for another frame is enough, and a
    // request already made is never withdrawn.
    info->needsAnotherFrame = info->needsAnotherFrame || childInfo->needsAnotherFrame;
}

// Measures the farther of two opposite corners of the stored box from the origin of the given
// space. With identity matrices, a box at x = 1 with width 2 and no other extent gives 1 and 9, so
// 9 is returned. The root is not taken, as squares compare in the same order.
float NGLSceneObject::eyeDistanceSquared(const NGLMatrix4* view)
{
    NGLMatrix4 m = NGLMatrix4::multiply(*view, m_localMatrix);
    const NGLBBox& b = m_bounds;
    NGLVector4 corners[2] = {
        { float(b.x), float(b.y), float(b.z), 1 },
        { float(b.x + b.width), float(b.y + b.height), float(b.z + b.depth), 1 },
    };
    float farthest = 0;
    for (NGLVector4& corner : corners) {
        NGLMatrix4::transformVector(m, corner);
        farthest = std::max(farthest, corner.x * corner.x + corner.y * corner.y + corner.z * corner.z);
    }
    return farthest;
}

void NGLSceneObject::sortChildrenByDistance(const NGLMatrix4* view)
{
    uint64_t count = m_children->count();
    // The distances are computed once and swapped together with the children, so index i must mean
    // the same child in both lists.
    std::vector<float> distances(count);
    for (uint64_t i = 0; i < count; ++i)
        distances[i] = sceneObjectAt(m_children, i)->eyeDistanceSquared(view);
    // Bubble sort, farthest first: each pass ends where the previous one last swapped.
    uint64_t end = count;
    // Distances 1, 4, 9 become 4, 9, 1 in the first pass and 9, 4, 1 in the second. The strict
    // comparison leaves equal distances in place. The stored list itself is reordered, so a later
    // call on an unchanged scene needs a single pass.
    while (end > 1) {
        uint64_t lastSwap = 0;
        for (uint64_t i = 1; i < end; ++i) {
            if (distances[i - 1] < distances[i]) {
                std::swap(distances[i - 1], distances[i]);
                m_children->exchangeObjectAtIndex(i - 1, i);
                lastSwap = i;
            }
        }
        end = lastSwap;
    }
}

// ---- Layout

NGLLayoutMetrics NGLSceneObject::measure()
{
    // A layouter decides the metrics alone; the limits and flags below are then not consulted
    // here.
    if (m_layouter != nullptr)
        return m_layouter->measure(this);
    NGLLayoutMetrics metrics;
    NGLBBox b = bounds();
    // A positive maximum replaces the measured size even when the content is smaller: with a
    // maximum of 100 and a box 40 wide, the width is 100.
    metrics.width = m_maxWidth > 0 ? m_maxWidth : b.width;
    metrics.height = m_maxHeight > 0 ? m_maxHeight : b.height;
    metrics.depth = m_maxDepth > 0 ? m_maxDepth : b.depth;
    metrics.minWidth = m_minWidth;
    metrics.minHeight = m_minHeight;
    metrics.minDepth = m_minDepth;
    metrics.expandWidth = m_expandWidth;
    metrics.expandHeight = m_expandHeight;
    metrics.layoutFlag = m_layoutFlag;
    return metrics;
}

bool NGLSceneObject::subtreeMetricsValid()
{
    // Looks down the requested tree and stops at the first object with invalid metrics, so a
    // change deep below makes each object above it measure again.
    if (!m_metricsValid)
        return false;
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i) {
        if (!sceneObjectAt(children, i)->subtreeMetricsValid())
            return false;
    }
    return true;
}

NGLLayoutMetrics NGLSceneObject::cachedMetrics()
{
    if (!subtreeMetricsValid()) {
        m_cachedMetrics = measure();
        // Marks this object alone. A child whose flag is still off keeps this subtree invalid
        // until that child is measured through its own cachedMetrics.
        m_metricsValid = true;
    }
    return m_cachedMetrics;
}

// A limit of zero or less means no limit. The maximum is applied last and wins over a conflicting
// minimum: size 10 with minimum 50 and maximum 30 becomes 50, then 30.
void NGLSceneObject::clampSize(std::array<double, 3>& size) const
{
    const double minimum[3] = { m_minWidth, m_minHeight, m_minDepth };
    const double maximum[3] = { m_maxWidth, m_maxHeight, m_maxDepth };
    for (size_t axis = 0; axis < 3; ++axis) {
        if (minimum[axis] > 0 && size[axis] < minimum[axis])
            size[axis] = minimum[axis];
        if (maximum[axis] > 0 && size[axis] > maximum[axis])
            size[axis] = maximum[axis];
    }
}

void NGLSceneObject::setNeedsLayout()
{
    // With a manager the request is left to it; the local flag is set only for an object that has
    // none.
    if (m_renderManager != nullptr)
        m_renderManager->setNeedsLayout(this);
    else
        m_needsLayout = true;
}

void NGLSceneObject::layoutIfNeeded()
{
    if (m_needsLayout) {
        // Cleared before the layout runs, so a request that applyLayout itself raises is kept for
        // the next call.
        m_needsLayout = false;
        applyLayout();
    }
    // Fetched after this object's own layout, so children which that layout added or removed are
    // taken into account.
    NSmartPtr<NArray> children = currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        sceneObjectAt(children, i)->layoutIfNeeded();
}

void NGLSceneObject::applyLayout()
{
    if (m_layouter != nullptr)
        m_layouter->layout(this);
}

void NGLSceneObject::setLayouter(NGLLayouter* layouter)
{
    m_layouter = layouter;
    // Drops the cached metrics only; a new layout has to be asked for with setNeedsLayout.
    m_metricsValid = false;
}

std::array<double, 3> NGLSceneObject::contentSize()
{
    return { 0, 0, 0 };
}

// ---- Recognizers

void NGLSceneObject::addGestureRecognizer(NGLGestureRecognizer* recognizer)
{
    if (recognizer == nullptr)
        return;
    if (m_recognizers == nullptr)
        m_recognizers = NMutableArray::array();
    recognizer->target = this;
    m_recognizers->addObject(recognizer);
    // Bubble sort by priority, higher first; equal priorities keep their order.
    auto priorityAt = [this](uint64_t i) {
        // The cast relies on this method being given recognizers only, so nothing else may be put
        // into m_recognizers.
        return static_cast<NGLGestureRecognizer*>(m_recognizers->rawObjectAtIndex(i))->priority();
    };
    // The list is already sorted except for the new last entry, which moves forward one place per
    // pass. Priorities 5, 3, 1 with 4 added become 5, 3, 4, 1 and then 5, 4, 3, 1.
    uint64_t end = m_recognizers->count();
    while (end > 1) {
        uint64_t lastSwap = 0;
        for (uint64_t i = 1; i < end; ++i) {
            if (priorityAt(i - 1) < priorityAt(i)) {
                m_recognizers->exchangeObjectAtIndex(i - 1, i);
                lastSwap = i;
            }
        }
        end = lastSwap;
    }
}

void NGLSceneObject::removeGestureRecognizer(NGLGestureRecognizer* recognizer)
{
    if (m_recognizers == nullptr || recognizer == nullptr)
        return;
    // The target is cleared before the removal, since the list may hold the last reference to the
    // recognizer. It is cleared even if the recognizer is not in this list, so pass only one that
    // was added here.
    recognizer->target = nullptr;
    m_recognizers->removeObject(recognizer);
}

// ---- Events: bubble up to the parent, or mark the event for passing on at the root

bool NGLSceneObject::hitTestTouch(NGLTouch*)
{
    // The base object is never hit, and the same goes for the three tests below; a type that wants
    // events has to override the matching one.
    return false;
}

bool NGLSceneObject::hitTestMouse(NGLMouseEvent*)
{
    return false;
}

bool NGLSceneObject::hitTestTablet(NGLTabletEvent*)
{
    return false;
}

bool NGLSceneObject::hitTestHiLevel(NGLHiLevelEvent*)
{
    return false;
}

void NGLSceneObject::touchesEvent(NGLMultiTouchEvent* event)
{
    // The event climbs one parent at a time, and passOn is set only where no parent is left. An
    // override that does not call this keeps the event from going further. A null event climbs the
    // same way and is checked at the top.
    if (NSmartPtr<NGLSceneObject> parent = currentParent())
        parent->touchesEvent(event);
    else if (event != nullptr)
        event->passOn = 1;
}

void NGLSceneObject::mouseEvent(NGLMouseEvent* event)
{
    if (NSmartPtr<NGLSceneObject> parent = currentParent())
        parent->mouseEvent(event);
    else if (event != nullptr)
        event->passOn = 1;
}

void NGLSceneObject::tabletEvent(NGLTabletEvent* event)
{
    if (NSmartPtr<NGLSceneObject> parent = currentParent())
        parent->tabletEvent(event);
    else if (event != nullptr)
        event->passOn = 1;
}

void NGLSceneObject::handleEvent(NGLHiLevelEvent* event)
{
    // The parent's handler returns before the capture check below runs, so along a chain using
    // this method the checks go from the root down to this object.
    if (NSmartPtr<NGLSceneObject> parent = currentParent())
        parent->handleEvent(event);
    else if (event != nullptr)
        event->passOn = 1;
    // The pointer left the window: a capture held by this object ends with it.
    if (queryInterfaceAs<NGLMouseOverWindowEvent>(event) != nullptr && m_renderManager != nullptr
        && m_renderManager->mouseCapture() == this)
        m_renderManager->setHoveredObject(nullptr);
}

void NGLSceneObject::hoverEnded(NGLSceneObject*)
{
}
