// Ordered lists of objects: NArray is immutable, NMutableArray growable. Both hold one strong
// reference per element; searches use the elements' isEqual.
#pragma once

#include <cstdint>

#include "CvShared/core/NComparator.h"
#include "CvShared/core/NEnumerator.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

class NMutableArray;
class NMutableArrayEnumerator;
class NDictionary;
class NNumber;

// Options of indexOfObjectInSortedRange, tested in this order.
enum NBinarySearchingOptions : uint32_t {
    kNBinarySearchingFirstEqual = 256,
    kNBinarySearchingLastEqual = 512,
    kNBinarySearchingInsertionIndex = 1024,
};

class NArray : public NObject {
    N_CLASS_NAME(NArray)
public:
    N_QUERY_INTERFACE(NObject)

    NArray() = default;
    // The elements of another array, in order (reads it through count and objectAtIndex).
    explicit NArray(const NArray* source);
    // A plain list of pointers; each is retained.
    NArray(NObject* const* objects, uint64_t count);
    // A list of strong references; null entries are skipped, so that every element is an object.
    NArray(const NSmartPtr<NObject>* objects, uint64_t count);
    // A plain list of pointers whose references the array takes over instead of retaining (none null).
    struct Adopt { };
    NArray(Adopt, NObject* const* objects, uint64_t count);
    // The same, placed in a slab with the element list right after the array (see NObjectSlab); made
    // the usual way when the slab has no room.
    static NSmartPtr<NArray> adoptingInSlab(NObjectSlab* slab, NObject* const* objects, uint64_t count);
    ~NArray() override;

    static NSmartPtr<NArray> emptyArray();
    static NSmartPtr<NArray> arrayWithSingleObject(NObject* object);
    static NSmartPtr<NArray> arrayWithObject(NObject* object) { return arrayWithSingleObject(object); }
    static NSmartPtr<NArray> arrayWithObjectRef(NSmartPtr<NObject> object) { return arrayWithSingleObject(object); }
    static NSmartPtr<NArray> arrayWithObjects2(NObject* a, NObject* b);
    static NSmartPtr<NArray> arrayWithObjects3(NObject* a, NObject* b, NObject* c);
    static NSmartPtr<NArray> arrayWithObjects5(NObject* a, NObject* b, NObject* c, NObject* d, NObject* e);
    static NSmartPtr<NArray> arrayWithArray(const NArray* array);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

    virtual NSmartPtr<NEnumerator> objectEnumerator() const;
    // Indexes must be below count: nothing is checked.
    virtual NSmartPtr<NObject> objectAtIndex(uint64_t index) const { return m_items.items[index]; }
    // Borrowed: valid while the array holds the element.
    virtual NObject* rawObjectAtIndex(uint64_t index) const { return m_items.items[index]; }
    virtual NSmartPtr<NObject> firstObject() const { return m_items.items[0]; }
    virtual NSmartPtr<NObject> lastObject() const { return m_items.items[m_items.count - 1]; }
    virtual uint64_t count() const { return m_items.count; }
    virtual uint64_t indexOfObject(const NObject* object) const;
    virtual uint64_t indexOfObjectInRange(const NObject* object, uint64_t location, uint64_t length) const;
    virtual bool containsObject(const NObject* object) const;
    virtual NSmartPtr<NMutableString> componentsJoinedByString(const NString* separator) const;
    virtual uint64_t indexOfObjectInSortedRange(
        NObject* object, uint64_t location, uint64_t length, uint32_t options, NComparator* comparator) const;
    virtual bool isSortedUsingComparator(NComparator* comparator) const;
    virtual bool allObjectsPassTest(NPredicate* predicate) const;

    // Signed binary search over [location, location + length); see indexOfObjectInSortedRange.
    int64_t binarySearch(
        NObject* object, uint64_t location, uint64_t length, NComparator* comparator, bool notFoundWhenAbsent) const;

    // The first or last element as a string; null when empty or of another class.
    NSmartPtr<NString> firstString() const;
    NSmartPtr<NString> lastString() const;

protected:
    explicit NArray(uint8_t growthFlags)
        : m_items(growthFlags)
    {
    }
    void appendRetained(NObject* object);

    NVector<NObject*> m_items;
};

class NMutableArray : public NArray {
    N_CLASS_NAME(NMutableArray)
public:
    N_QUERY_INTERFACE(NArray)

    // Empty, growing in powers of two.
    NMutableArray();
    // Copies of another array or pointer list start sized exactly and grow in powers of two.
    explicit NMutableArray(const NArray* source);
    NMutableArray(NObject* const* objects, uint64_t count);
    NMutableArray(const NSmartPtr<NObject>* objects, uint64_t count);
    ~NMutableArray() override;

    static NSmartPtr<NMutableArray> array();
    static NSmartPtr<NMutableArray> arrayWithSingleObject(NObject* object);
    static NSmartPtr<NMutableArray> arrayWithArray(const NArray* array);
    // The mutableCopy of the object behind an interface pointer, as a mutable array.
    static NSmartPtr<NMutableArray> fromMutableCopy(const MObject* object);

    NSmartPtr<NEnumerator> objectEnumerator() const override;

    virtual void addObject(NObject* object);
    virtual void addObjectsFromArray(const NArray* array);
    virtual void insertObjectAtIndex(NObject* object, uint64_t index);
    virtual void removeObjectAtIndex(uint64_t index);
    virtual void removeObject(const NObject* object);
    virtual void removeAllObjects();
    virtual void removeFirstObject() { removeObjectAtIndex(0); }
    virtual void removeLastObject() { removeObjectAtIndex(m_items.count - 1); }
    virtual void removeObjectsInRange(uint64_t location, uint64_t length);
    virtual void replaceObjectAtIndex(uint64_t index, NObject* object);
    virtual void exchangeObjectAtIndex(uint64_t first, uint64_t second);
    virtual void sortUsingFunction(NCompareFunction compare);
    virtual void sortUsingComparator(NComparator* comparator);
    // Keeps, in order, the elements the predicate accepts; returns the new count.
    virtual uint64_t filterUsingPredicate(NPredicate* predicate);

    static void quickSort(NObject** items, int64_t lo, int64_t hi, NCompareFunction compare, void* context);
    static int64_t compareThroughComparator(NObject* first, NObject* second, void* comparator);

private:
    friend class NMutableArrayEnumerator;
    void unregisterEnumerator(NMutableArrayEnumerator* enumerator) const;

    // Live enumerators, not retained; an insertion empties the list.
    mutable NVector<NMutableArrayEnumerator*> m_enumerators;
};

class NArrayEnumerator final : public NEnumerator {
    N_CLASS_NAME(NArrayEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    explicit NArrayEnumerator(const NArray* array)
        : m_array(const_cast<NArray*>(array))
    {
    }
    NSmartPtr<NObject> nextObject() override;

private:
    uint64_t m_index = 0;
    NSmartPtr<NArray> m_array;
};

// Walks the live mutable array: elements appended during the walk are visited too.
class NMutableArrayEnumerator final : public NEnumerator {
    N_CLASS_NAME(NMutableArrayEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    explicit NMutableArrayEnumerator(const NMutableArray* array);
    ~NMutableArrayEnumerator() override;
    NSmartPtr<NObject> nextObject() override;

private:
    friend class NMutableArray;
    uint64_t m_index = 0;
    NSmartPtr<NMutableArray> m_array;
    uint64_t m_registered = 0;
};

// The for-each record over an array: each step hands out the next element, or null at the end.
// The typed steps give null for an element of another class and still advance.
class NArrayIterator {
public:
    explicit NArrayIterator(const NArray* array)
        : m_array(const_cast<NArray*>(array))
    {
    }
    NArrayIterator(const NArrayIterator&) = delete;
    NArrayIterator& operator=(const NArrayIterator&) = delete;
    // Members go in reverse order: the current element first, then the array.
    ~NArrayIterator() = default;

    NSmartPtr<NObject> next();
    NSmartPtr<NString> nextString();
    NSmartPtr<NDictionary> nextDictionary();
    NSmartPtr<NNumber> nextNumber();
    // The step for any class with a class id.
    template <class T> NSmartPtr<T> nextAs()
    {
        m_current = next();
        return m_current.as<T>();
    }

    uint64_t index() const { return m_index; }

private:
    uint64_t m_index = 0;
    NSmartPtr<NArray> m_array;
    NSmartPtr<NObject> m_current;
};
