/*
 * Implements the reference-counted object arrays, fixed and mutable, with their searching, sorting
 * and enumeration. An array owns one reference to each element: the copying constructors retain,
 * the adopting ones take over the caller's references, and removal or destruction releases.
 * Elements are used without null checks nearly everywhere, and indexes and ranges are not checked
 * here, so callers must pass valid ones. Mutators take an element out of storage before releasing
 * it, because a release can run other code. Mutable arrays also keep a list of raw pointers to
 * their registered enumerators, which the enumerators' destructors and insertion maintain.
 */
#include "CvShared/core/NArray.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "CvShared/core/NContainerEquality.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObjectSlab.h"
#include "CvShared/core/NReleaseContained.h"

namespace {

// Lets a std::function serve where an NComparator object is expected; the sign of its result is
// what sorting and searching look at.
class NFunctionComparator final : public NComparator {
public:
    explicit NFunctionComparator(std::function<int64_t(NObject*, NObject*)> function)
        : m_function(std::move(function))
    {
    }
    int64_t perform(NObject* first, NObject* second) override { return m_function(first, second); }

private:
    std::function<int64_t(NObject*, NObject*)> m_function;
};

// The same adapter for yes-or-no tests, as used by filterUsingPredicate and allObjectsPassTest.
class NFunctionPredicate final : public NPredicate {
public:
    explicit NFunctionPredicate(std::function<bool(NObject*)> function)
        : m_function(std::move(function))
    {
    }
    bool perform(NObject* object) override { return m_function(object); }

private:
    std::function<bool(NObject*)> m_function;
};

// Storage that cannot grow is as fatal as a failed operator new: the caller has no way on.
void growOrAbort(bool grown)
{
    if (!grown)
        std::abort();
}

} // namespace

NSmartPtr<NComparator> NComparator::withFunction(std::function<int64_t(NObject*, NObject*)> function)
{
    return nMake<NFunctionComparator>(std::move(function));
}

NSmartPtr<NPredicate> NPredicate::withFunction(std::function<bool(NObject*)> function)
{
    return nMake<NFunctionPredicate>(std::move(function));
}

// ---- NArray

// The storage is sized once: exactly sized storage would be reallocated by every append.
NArray::NArray(const NArray* source)
{
    // A null source gives an empty array, so the copying factories accept null.
    if (source == nullptr)
        return;
    uint64_t n = source->count();
    growOrAbort(m_items.setCount(n));
    for (uint64_t i = 0; i < n; ++i) {
        NObject* object = source->rawObjectAtIndex(i);
        m_items.items[i] = object;
        object->retain();
    }
}

NArray::NArray(NObject* const* objects, uint64_t count)
{
    growOrAbort(m_items.setCount(count));
    for (uint64_t i = 0; i < count; ++i) {
        m_items.items[i] = objects[i];
        objects[i]->retain();
    }
}

// Takes over one reference per pointer and retains nothing, so the caller must not release them
// afterwards.
NArray::NArray(Adopt, NObject* const* objects, uint64_t count)
{
    growOrAbort(m_items.setCount(count));
    // An empty list may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0)
        std::memcpy(m_items.items, objects, size_t(count) * sizeof(NObject*));
}

// Places the array object and its item pointers in one slab block. Empty lists, lists too large
// for the slab and a failed slab allocation fall back to an ordinary array. On each path the
// caller's references pass to the result.
NSmartPtr<NArray> NArray::adoptingInSlab(NObjectSlab* slab, NObject* const* objects, uint64_t count)
{
    // Dividing the limit, rather than multiplying the count, keeps a huge count from overflowing
    // the size computation.
    if (count == 0 || count > NObjectSlab::kMaxObjectSize / sizeof(NObject*))
        return nMake<NArray>(Adopt {}, objects, count);
    NArray* placed = slab->make<NArray>(size_t(count) * sizeof(NObject*));
    if (placed == nullptr)
        return nMake<NArray>(Adopt {}, objects, count);
    // The items start right behind the object, in the extra bytes requested from make above.
    NObject** items = reinterpret_cast<NObject**>(reinterpret_cast<char*>(placed) + sizeof(NArray));
    std::memcpy(items, objects, size_t(count) * sizeof(NObject*));
    placed->m_items.items = items;
    placed->m_items.capacity = count;
    placed->m_items.count = count;
    // The items are part of the slab block and not a separate allocation, so the vector has to be
    // told that they are not its own.
    placed->m_items.flags |= kNVectorBorrowed;
    return NSmartPtr<NArray>(placed);
}

// Null entries are dropped, so the array can be shorter than count and later indexes shift: {a,
// null, b} gives a at 0 and b at 1.
NArray::NArray(const NSmartPtr<NObject>* objects, uint64_t count)
{
    // Counting first lets the storage be sized exactly once, with no unfilled slot left at the
    // end.
    uint64_t present = 0;
    for (uint64_t i = 0; i < count; ++i)
        present += objects[i] != nullptr ? 1 : 0;
    growOrAbort(m_items.setCount(present));
    uint64_t next = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (objects[i] != nullptr) {
            m_items.items[next++] = objects[i];
            objects[i]->retain();
        }
    }
}

// Gives back the one reference held per element, for mutable arrays too, as this base destructor
// runs after theirs.
NArray::~NArray()
{
    for (NObject* object : m_items)
        NReleaseContained(object);
}

void NArray::appendRetained(NObject* object)
{
    growOrAbort(m_items.append(object));
    object->retain();
}

NSmartPtr<NArray> NArray::emptyArray()
{
    return nMake<NArray>();
}

NSmartPtr<NArray> NArray::arrayWithSingleObject(NObject* object)
{
    // The address of the parameter is enough, since the constructor copies the pointer out before
    // this call returns.
    return nMake<NArray>(&object, 1);
}

NSmartPtr<NArray> NArray::arrayWithObjects2(NObject* a, NObject* b)
{
    NObject* objects[] = { a, b };
    return nMake<NArray>(objects, 2);
}

NSmartPtr<NArray> NArray::arrayWithObjects3(NObject* a, NObject* b, NObject* c)
{
    NObject* objects[] = { a, b, c };
    return nMake<NArray>(objects, 3);
}

NSmartPtr<NArray> NArray::arrayWithObjects5(NObject* a, NObject* b, NObject* c, NObject* d, NObject* e)
{
    NObject* objects[] = { a, b, c, d, e };
    return nMake<NArray>(objects, 5);
}

NSmartPtr<NArray> NArray::arrayWithArray(const NArray* array)
{
    return nMake<NArray>(array);
}

bool NArray::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    // Only the array interface and the count matter, so a mutable array can equal a fixed one with
    // equal elements in the same order.
    const NArray* array = queryInterfaceAs<NArray>(other);
    if (array == nullptr || array->count() != count())
        return false;
    // The callback relies on the checks above: both sides are arrays, and the equal counts let one
    // index run over both.
    return NCompareContainers(this, array, [](const NObject* a, const NObject* b) {
        const NArray* mine = static_cast<const NArray*>(a);
        const NArray* theirs = static_cast<const NArray*>(b);
        for (uint64_t i = 0; i < mine->m_items.count; ++i) {
            if (!mine->m_items.items[i]->isEqual(theirs->rawObjectAtIndex(i)))
                return false;
        }
        return true;
    });
}

// Mixes at most the first five items, so longer arrays that differ only later share a hash and
// need isEqual to tell them apart. The number of items used is mixed in last: two items with the
// same hash h give h ^ h ^ 2, which is 2.
uint64_t NArray::hash() const
{
    uint64_t n = count();
    if (n == 0)
        return 0;
    uint64_t m = n < 5 ? n : 5;
    uint64_t h = 0;
    // An item that is itself an array gives only its count: its own hash would recurse, and one array
    // held many times over (as parsed property lists do) would make that exponential. Equal arrays
    // still hash equal. Dictionaries and sets fold the hashes their keys were stored with, no deeper.
    for (uint64_t i = 0; i < m; ++i) {
        const NObject* item = m_items.items[i];
        const NArray* array = queryInterfaceAs<NArray>(item);
        h ^= array != nullptr ? array->count() : item->hash();
    }
    return h ^ m;
}

NSmartPtr<NString> NArray::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCharacter(u'[');
    for (uint64_t i = 0; i < m_items.count; ++i) {
        if (i != 0)
            text->appendUTF8CString(", ");
        text->appendString(m_items.items[i]->description());
    }
    text->appendCharacter(u']');
    return text;
}

// The copy is shallow: a new array that holds its own references to the same elements.
NSmartPtr<NObject> NArray::copy() const
{
    return nMake<NArray>(this);
}

NSmartPtr<NObject> NArray::mutableCopy() const
{
    return nMake<NMutableArray>(this);
}

NSmartPtr<NEnumerator> NArray::objectEnumerator() const
{
    return nMake<NArrayEnumerator>(this);
}

uint64_t NArray::indexOfObject(const NObject* object) const
{
    return indexOfObjectInRange(object, 0, count());
}

// The range must lie within the array. The result is an index into the whole array, not an offset
// from location, and the stored element is the one asked isEqual.
uint64_t NArray::indexOfObjectInRange(const NObject* object, uint64_t location, uint64_t length) const
{
    for (uint64_t i = location; i < location + length; ++i) {
        if (m_items.items[i]->isEqual(object))
            return i;
    }
    return NNotFound;
}

bool NArray::containsObject(const NObject* object) const
{
    return indexOfObject(object) != NNotFound;
}

NSmartPtr<NMutableString> NArray::componentsJoinedByString(const NString* separator) const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    uint64_t n = count();
    for (uint64_t i = 0; i < n; ++i) {
        NObject* element = rawObjectAtIndex(i);
        if (element == nullptr)
            continue;
        text->appendString(element->description());
        // The separator depends on position alone, so a single element gets none and two get one
        // between them.
        if (i + 1 < n)
            text->appendString(separator);
    }
    return text;
}

// Needs the range sorted by the same comparator, which receives the stored element first and the
// sought object second. With several equal elements, whichever one the halving meets is returned.
int64_t NArray::binarySearch(
    NObject* object, uint64_t location, uint64_t length, NComparator* comparator, bool notFoundWhenAbsent) const
{
    int64_t lo = int64_t(location);
    int64_t hi = int64_t(location + length) - 1;
    while (hi >= lo) {
        int64_t mid = lo + (hi - lo) / 2;
        int64_t order = comparator->perform(rawObjectAtIndex(uint64_t(mid)), object);
        if (order < 0)
            lo = mid + 1;
        else if (order == 0)
            return mid;
        else
            hi = mid - 1;
    }
    // On a miss, hi sits just before the place where the object belongs. Seeking 25 in 10, 20, 30
    // sets lo to 2, then hi to 1, so 1 is returned and the insertion index is 2. An empty range
    // gives location - 1.
    return notFoundWhenAbsent ? int64_t(NNotFound) : hi;
}

// The options are tried in the order first equal, last equal, insertion index, so the earliest one
// set decides. With none of them set the answer is NNotFound.
uint64_t NArray::indexOfObjectInSortedRange(
    NObject* object, uint64_t location, uint64_t length, uint32_t options, NComparator* comparator) const
{
    if (options & kNBinarySearchingFirstEqual) {
        int64_t found = binarySearch(object, location, length, comparator, true);
        if (uint64_t(found) == NNotFound)
            return NNotFound;
        uint64_t first = uint64_t(found);
        // The search may land anywhere among equal elements, so the scan goes down to location and
        // the last match it records is the lowest index. The signed index lets the loop end when
        // location is 0.
        for (int64_t j = found - 1; j >= int64_t(location); --j) {
            if (comparator->perform(rawObjectAtIndex(uint64_t(found)), rawObjectAtIndex(uint64_t(j))) == 0)
                first = uint64_t(j);
        }
        return first;
    }
    if (options & kNBinarySearchingLastEqual) {
        int64_t found = binarySearch(object, location, length, comparator, true);
        if (uint64_t(found) == NNotFound)
            return NNotFound;
        uint64_t last = uint64_t(found);
        // The mirror image of the scan above: it runs up to the end of the range, and the highest
        // equal index wins.
        for (uint64_t j = uint64_t(found) + 1; j < location + length; ++j) {
            if (comparator->perform(rawObjectAtIndex(uint64_t(found)), rawObjectAtIndex(j)) == 0)
                last = j;
        }
        return last;
    }
    // If an equal element exists, the result is the position right after the one found, not
    // necessarily after all equals. In 10, 20, 20, 20, 30 seeking 20 hits index 2 and gives 3, and
    // inserting there keeps the order.
    if (options & kNBinarySearchingInsertionIndex)
        return uint64_t(binarySearch(object, location, length, comparator, false) + 1);
    return NNotFound;
}

bool NArray::isSortedUsingComparator(NComparator* comparator) const
{
    uint64_t n = count();
    // Writing i + 1 < n instead of i < n - 1 matters for an empty array, where the unsigned
    // subtraction would wrap. Equal neighbours count as sorted.
    for (uint64_t i = 0; i + 1 < n; ++i) {
        if (comparator->perform(rawObjectAtIndex(i), rawObjectAtIndex(i + 1)) > 0)
            return false;
    }
    return true;
}

// Stops at the first failure, so later elements may never reach the predicate. An empty array
// passes.
bool NArray::allObjectsPassTest(NPredicate* predicate) const
{
    uint64_t n = count();
    for (uint64_t i = 0; i < n; ++i) {
        if (!predicate->perform(rawObjectAtIndex(i)))
            return false;
    }
    return true;
}

NSmartPtr<NString> NArray::firstString() const
{
    // Checked here so that an empty array gives null without asking for its first object.
    if (count() == 0)
        return nullptr;
    return firstObject().as<NString>();
}

NSmartPtr<NString> NArray::lastString() const
{
    if (count() == 0)
        return nullptr;
    return lastObject().as<NString>();
}

// ---- NMutableArray

NMutableArray::NMutableArray()
    : NArray(kNVectorPowerOfTwo)
{
}

// A copy starts with its block sized exactly; appending to it then grows in powers of two like any mutable array,
// rather than reallocating for every element.
NMutableArray::NMutableArray(const NArray* source)
    : NArray(source)
{
    m_items.flags |= kNVectorPowerOfTwo;
}

NMutableArray::NMutableArray(NObject* const* objects, uint64_t count)
    : NArray(objects, count)
{
    m_items.flags |= kNVectorPowerOfTwo;
}

NMutableArray::NMutableArray(const NSmartPtr<NObject>* objects, uint64_t count)
    : NArray(objects, count)
{
    m_items.flags |= kNVectorPowerOfTwo;
}

NMutableArray::~NMutableArray()
{
    // Enumerators hold the array, so none can be live here; the list only needs freeing.
}

NSmartPtr<NMutableArray> NMutableArray::array()
{
    return nMake<NMutableArray>();
}

NSmartPtr<NMutableArray> NMutableArray::arrayWithSingleObject(NObject* object)
{
    return nMake<NMutableArray>(&object, 1);
}

NSmartPtr<NMutableArray> NMutableArray::arrayWithArray(const NArray* array)
{
    return nMake<NMutableArray>(array);
}

NSmartPtr<NMutableArray> NMutableArray::fromMutableCopy(const MObject* object)
{
    if (object == nullptr)
        return nullptr;
    return object->object()->mutableCopy().as<NMutableArray>();
}

NSmartPtr<NEnumerator> NMutableArray::objectEnumerator() const
{
    return nMake<NMutableArrayEnumerator>(this);
}

void NMutableArray::addObject(NObject* object)
{
    appendRetained(object);
}

void NMutableArray::addObjectsFromArray(const NArray* array)
{
    if (array == nullptr)
        return;
    // Reading the count once keeps adding an array to itself finite.
    uint64_t n = array->count();
    // Each element is fetched through the array again, because appending an array to itself may
    // move its storage between steps.
    for (uint64_t i = 0; i < n; ++i)
        addObject(array->rawObjectAtIndex(i));
}

// Elements from index on move up by one. Registered enumerators are dropped from the list first.
void NMutableArray::insertObjectAtIndex(NObject* object, uint64_t index)
{
    // Clearing the mark stops the enumerator's destructor from looking itself up in a list that no
    // longer holds it. The enumerator keeps its array and position and can still be advanced.
    for (NMutableArrayEnumerator* enumerator : m_enumerators)
        enumerator->m_registered = 0;
    m_enumerators.setCount(0);
    growOrAbort(m_items.replace(index, 0, &object, 1));
    object->retain();
}

void NMutableArray::removeObjectAtIndex(uint64_t index)
{
    NObject* removed = m_items.items[index];
    // The element leaves the storage before its release, so code run by that release already finds
    // the shortened array.
    m_items.remove(index);
    removed->release();
}

// Removes all equal elements, not just the first. After a removal the next element slides into
// slot i, so i stays: taking b out of a, b, b, c removes at index 1 twice and leaves a, c.
void NMutableArray::removeObject(const NObject* object)
{
    for (uint64_t i = 0; i < m_items.count;) {
        if (m_items.items[i]->isEqual(object))
            removeObjectAtIndex(i);
        else
            ++i;
    }
}

void NMutableArray::removeAllObjects()
{
    removeObjectsInRange(0, m_items.count);
}

void NMutableArray::removeObjectsInRange(uint64_t location, uint64_t length)
{
    if (length == 0)
        return;
    // Detach first: releasing an element may run code that looks at this array.
    NVector<NObject*> removed;
    growOrAbort(removed.replace(0, 0, m_items.items + location, length));
    m_items.remove(location, length);
    // The references moved along with the pointers, with no extra retain, so one release each
    // settles them.
    for (NObject* object : removed)
        NReleaseContained(object);
}

void NMutableArray::replaceObjectAtIndex(uint64_t index, NObject* object)
{
    // Retaining the new object before releasing the old one keeps it alive when both are the same
    // object, and the slot already holds the new pointer when the release runs.
    object->retain();
    NObject* old = std::exchange(m_items.items[index], object);
    old->release();
}

void NMutableArray::exchangeObjectAtIndex(uint64_t first, uint64_t second)
{
    std::swap(m_items.items[first], m_items.items[second]);
}

// Sorts items lo to hi, both inclusive, in place. Equal elements may change their relative order.
// The comparison must be a consistent ordering, since the inner scans have no bounds check, and it
// must not change the array, since items points straight into its storage.
void NMutableArray::quickSort(NObject** items, int64_t lo, int64_t hi, NCompareFunction compare, void* context)
{
    while (lo < hi) {
        // The pivot is kept as a pointer, not an index, because the swaps below may move it. For
        // 3, 1, 2 the pivot is 1: the first swap gives 1, 3, 2 with i at 1 and j at 0, and the
        // next round sorts the last two.
        NObject* pivot = items[lo + (hi - lo) / 2];
        int64_t i = lo;
        int64_t j = hi;
        while (i <= j) {
            while (compare(items[i], pivot, context) < 0)
                ++i;
            while (compare(items[j], pivot, context) > 0)
                --j;
            // Elements equal to the pivot are swapped too, and both indexes move on each time, so
            // a run of equal elements cannot stall the loop.
            if (i <= j) {
                std::swap(items[i], items[j]);
                ++i;
                --j;
            }
        }
        // The two parts are disjoint, so sorting the smaller one first gives the same result
        // and bounds the recursion by log2 of the count.
        if (j - lo < hi - i) {
            if (j > lo)
                quickSort(items, lo, j, compare, context);
            lo = i;
        } else {
            if (i < hi)
                quickSort(items, i, hi, compare, context);
            hi = j;
        }
    }
}

// Bridges an NComparator object to the plain function signature quickSort takes; the context
// pointer carries the comparator.
int64_t NMutableArray::compareThroughComparator(NObject* first, NObject* second, void* comparator)
{
    return static_cast<NComparator*>(comparator)->perform(first, second);
}

void NMutableArray::sortUsingFunction(NCompareFunction compare)
{
    if (m_items.count >= 1)
        quickSort(m_items.items, 0, int64_t(m_items.count) - 1, compare, nullptr);
}

void NMutableArray::sortUsingComparator(NComparator* comparator)
{
    // Holds a reference for the whole sort, because quickSort only passes the comparator on as an
    // untyped pointer that keeps nothing alive.
    NSmartPtr<NComparator> held(comparator);
    if (m_items.count >= 1)
        quickSort(m_items.items, 0, int64_t(m_items.count) - 1, compareThroughComparator, comparator);
}

// Keeps the elements that pass, in their order, and returns how many remain. As in removeObject,
// the index stays put after a removal so that the element sliding into the slot is tested as well.
uint64_t NMutableArray::filterUsingPredicate(NPredicate* predicate)
{
    for (uint64_t i = 0; i < m_items.count;) {
        if (predicate->perform(m_items.items[i]))
            ++i;
        else
            removeObjectAtIndex(i);
    }
    return m_items.count;
}

// Drops the one entry for this enumerator; the order of the others does not matter for
// correctness. Finding no entry does nothing.
void NMutableArray::unregisterEnumerator(NMutableArrayEnumerator* enumerator) const
{
    for (uint64_t i = 0; i < m_enumerators.count; ++i) {
        if (m_enumerators.items[i] == enumerator) {
            m_enumerators.remove(i);
            return;
        }
    }
}

// ---- enumerators and the iteration record

NSmartPtr<NObject> NArrayEnumerator::nextObject()
{
    if (m_array == nullptr || m_index >= m_array->count())
        return nullptr;
    // The position moves only when an element is returned, so calls after the end keep giving
    // null.
    return m_array->objectAtIndex(m_index++);
}

NMutableArrayEnumerator::NMutableArrayEnumerator(const NMutableArray* array)
    : m_array(const_cast<NMutableArray*>(array))
{
    // The list stores the bare pointer and not a reference, so the enumerator must take itself off
    // again before it dies.
    growOrAbort(m_array->m_enumerators.append(this));
    m_registered = 1;
}

NMutableArrayEnumerator::~NMutableArrayEnumerator()
{
    // The mark is zero once an insertion has cleared the list, and then there is nothing to take
    // off.
    if (m_registered != 0)
        m_array->unregisterEnumerator(this);
}

NSmartPtr<NObject> NMutableArrayEnumerator::nextObject()
{
    // The count is read afresh on each call, so elements appended during the enumeration are still
    // reached, while removing an element before the position makes the next one be skipped.
    if (m_index >= m_array->count())
        return nullptr;
    return m_array->objectAtIndex(m_index++);
}

NSmartPtr<NObject> NArrayIterator::next()
{
    // A null array behaves like an empty one, so a loop over it ends at once.
    if (m_array == nullptr || m_index >= m_array->count())
        return nullptr;
    return m_array->objectAtIndex(m_index++);
}

NSmartPtr<NString> NArrayIterator::nextString()
{
    return nextAs<NString>();
}

NSmartPtr<NDictionary> NArrayIterator::nextDictionary()
{
    return nextAs<NDictionary>();
}

NSmartPtr<NNumber> NArrayIterator::nextNumber()
{
    return nextAs<NNumber>();
}
