// Unordered collections of distinct objects (distinct under their own isEqual). NMutableSet is
// the kind the system creates; adding an equal object replaces the stored member.
#pragma once

#include <cstdint>

#include "CvShared/core/NEnumerator.h"
#include "CvShared/core/NHashTable.h"
#include "CvShared/core/NObject.h"

class NArray;
class NMutableArray;

class NSet : public NObject {
    N_CLASS_NAME(NSet)
public:
    N_QUERY_INTERFACE(NObject)

    NSet() = default;
    explicit NSet(NObject* object);
    // The members of another set, in its iteration order.
    explicit NSet(const NSet* source);
    // A list of strong references; null entries are skipped.
    NSet(const NSmartPtr<NObject>* objects, uint64_t count);

    static NSmartPtr<NSet> setWithObject(NObject* object);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

    virtual NSmartPtr<NMutableArray> allObjects() const;
    virtual uint64_t count() const { return m_table.count(); }
    virtual NSmartPtr<NEnumerator> objectEnumerator() const;
    // The stored member equal to the object, retained; null when there is none.
    virtual NSmartPtr<NObject> member(const NObject* object) const;
    virtual bool containsObject(const NObject* object) const { return m_table.find(object) != nullptr; }

    const NHashTable& table() const { return m_table; }

protected:
    NHashTable m_table;
};

class NMutableSet : public NSet {
    N_CLASS_NAME(NMutableSet)
public:
    N_QUERY_INTERFACE(NSet)

    NMutableSet() = default;
    explicit NMutableSet(NObject* object)
        : NSet(object)
    {
    }
    explicit NMutableSet(const NSet* source)
        : NSet(source)
    {
    }
    NMutableSet(const NSmartPtr<NObject>* objects, uint64_t count)
        : NSet(objects, count)
    {
    }

    static NSmartPtr<NMutableSet> set();

    // Non-null; an equal member already stored is replaced by the new object.
    void addObject(NObject* object) { m_table.insert(object, nullptr, true); }
    void removeObject(const NObject* object) { m_table.remove(object); }
    void removeAllObjects() { m_table.removeAll(); }
    void unionSet(const NSet* other);
    void addObjectsFromArray(const NArray* array);
};

class NSetEnumerator final : public NEnumerator {
    N_CLASS_NAME(NSetEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    explicit NSetEnumerator(const NSet* set)
        : m_set(const_cast<NSet*>(set))
    {
    }
    NSmartPtr<NObject> nextObject() override;

private:
    NSmartPtr<NSet> m_set;
    int64_t m_bucketIndex = -1;
    const NHashEntry* m_entry = nullptr;
    bool m_done = false;
};
