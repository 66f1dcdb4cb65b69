// Delegate objects that sorting, sorted search and filtering call: a comparator orders two
// objects, a predicate tests one.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "CvShared/core/NObject.h"

// Signed order of two objects: negative when the first sorts before the second, 0 when equal.
using NCompareFunction = int64_t (*)(NObject* first, NObject* second, void* context);

class NComparator : public NObject {
    N_CLASS_NAME(NComparator)
public:
    N_QUERY_INTERFACE(NObject)

    virtual int64_t perform(NObject* first, NObject* second) = 0;

    static NSmartPtr<NComparator> withFunction(std::function<int64_t(NObject*, NObject*)> function);
};

class NPredicate : public NObject {
    N_CLASS_NAME(NPredicate)
public:
    N_QUERY_INTERFACE(NObject)

    virtual bool perform(NObject* object) = 0;

    static NSmartPtr<NPredicate> withFunction(std::function<bool(NObject*)> function);
};

// A comparator bound to a target's member function.
template <class T> class NMemberComparator final : public NComparator {
public:
    using Method = int64_t (T::*)(NObject*, NObject*);
    NMemberComparator(T* target, Method method)
        : m_target(target)
        , m_method(method)
    {
    }
    int64_t perform(NObject* first, NObject* second) override { return (m_target->*m_method)(first, second); }

private:
    T* m_target;
    Method m_method;
};

template <class T> NSmartPtr<NComparator> NComparatorMake(T* target, int64_t (T::*method)(NObject*, NObject*))
{
    return NSmartPtr<NComparator>(new NMemberComparator<T>(target, method));
}
