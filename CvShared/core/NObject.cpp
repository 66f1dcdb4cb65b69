/*
 * Supplies the default behaviour of core objects and the static helpers that work through any
 * interface pointer. The helpers first ask the interface for its containing object, then call that
 * object's own method. When a count reaches zero, release calls dealloc, which returns the memory
 * to the slab or the heap, depending on where the object was placed.
 */
#include "CvShared/core/NObject.h"

#include "CvShared/core/NObjectSlab.h"
#include "CvShared/text/NString.h"

void* NObject::queryInterface(NClassId id) const
{
    if (id == NObject::kClassName || id == MObject::kClassName)
        return const_cast<NObject*>(this);
    return nullptr;
}

void NObject::dealloc()
{
    if (!deallocFromSlab())
        delete this;
}

bool NObject::deallocFromSlab()
{
    if (!m_inSlab)
        return false;
    // The destructor is virtual: the whole object goes, whatever its class.
    this->~NObject();
    // Must come after the destructor: if this was the last live object, the slab may free the
    // whole block, and the object's memory with it.
    NObjectSlab::release(this);
    return true;
}

NSmartPtr<NString> NObject::description() const
{
    return NString::stringWithUTF8String(className());
}

NSmartPtr<NObject> NObject::copy() const
{
    // Null tells the caller that the class has no copy; copyable classes override this.
    return nullptr;
}

NSmartPtr<NObject> NObject::mutableCopy() const
{
    return nullptr;
}

NObject* MObject::retain(const MObject* object)
{
    if (object == nullptr)
        return nullptr;
    // The count lives in the containing object, not in the interface, so that object is retained
    // and returned.
    NObject* primary = object->object();
    primary->retain();
    return primary;
}

void MObject::release(const MObject* object)
{
    nRelease(object);
}

uint32_t MObject::retainCount(const MObject* object)
{
    return object != nullptr ? object->object()->retainCount() : 0;
}

bool MObject::isEqual(const MObject* object, const NObject* other)
{
    // Unlike retain and retainCount, this and the helpers below need a non-null object.
    return object->object()->isEqual(other);
}

uint64_t MObject::hash(const MObject* object)
{
    return object->object()->hash();
}

NSmartPtr<NString> MObject::descriptionObject(const MObject* object)
{
    return object->object()->description();
}

NSmartPtr<NObject> MObject::copyObject(const MObject* object)
{
    return object->object()->copy();
}

NSmartPtr<NObject> MObject::mutableCopyObject(const MObject* object)
{
    return object->object()->mutableCopy();
}

bool NObjectEquals(const NObject* a, const NObject* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}
