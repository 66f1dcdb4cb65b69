// Sets of unsigned indexes kept as sorted ranges that neither overlap nor touch; they carry
// selections of rows and message positions. A new set holds one empty range {0, 0}, which
// every operation skips and the first addition absorbs.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

class NIndexSet : public NObject {
    N_CLASS_NAME(NIndexSet)
public:
    N_QUERY_INTERFACE(NObject)

    NIndexSet();
    explicit NIndexSet(uint64_t index);
    NIndexSet(uint64_t location, uint64_t length);

    NSmartPtr<NString> description() const override;

    virtual bool isEqualToIndexSet(const NIndexSet* other) const;
    virtual uint64_t count() const;
    virtual uint64_t firstIndex() const;
    virtual uint64_t lastIndex() const;
    // Copies indexes from the start (the range's location, or the first index) upward until
    // capacity indexes are written; the range, when given, then begins after the last one.
    virtual uint64_t getIndexes(uint64_t* buffer, uint64_t capacity, NRange* range) const;
    // True only when every index of the span is in the set.
    virtual bool containsIndexesInRange(uint64_t location, uint64_t length) const;
    virtual bool containsIndexes(const NIndexSet* other) const;
    virtual bool containsIndex(uint64_t index) const { return containsIndexesInRange(index, 1); }
    virtual uint64_t indexGreaterThanIndex(uint64_t index) const;
    virtual uint64_t indexGreaterThanOrEqualToIndex(uint64_t index) const;
    virtual uint64_t indexLessThanIndex(uint64_t index) const;
    virtual uint64_t indexLessThanOrEqualToIndex(uint64_t index) const;
    virtual bool intersectsIndexesInRange(uint64_t location, uint64_t length) const;

    // The number of stored ranges (an empty one included) and one of them, for tests and copies.
    uint64_t rangeCount() const { return m_ranges.count; }
    NRange rangeAt(uint64_t position) const { return m_ranges.items[position]; }

    // Position of the first non-empty range ending after index, or NNotFound.
    uint64_t rangeIndexAfter(uint64_t index) const;
    // Position of the last non-empty range starting at or before index, or NNotFound.
    uint64_t rangeIndexAtOrBefore(uint64_t index) const;

protected:
    static uint64_t end(const NRange& range) { return range.location + range.length; }

    NRangeArray m_ranges;
};

class NMutableIndexSet : public NIndexSet {
    N_CLASS_NAME(NMutableIndexSet)
public:
    N_QUERY_INTERFACE(NIndexSet)

    NMutableIndexSet() = default;
    explicit NMutableIndexSet(const NIndexSet* other);
    NMutableIndexSet(uint64_t location, uint64_t length)
        : NIndexSet(location, length)
    {
    }

    static NSmartPtr<NMutableIndexSet> indexSet();
    static NSmartPtr<NMutableIndexSet> indexSetWithIndex(uint64_t index);
    static NSmartPtr<NMutableIndexSet> indexSetWithIndexesInRange(uint64_t location, uint64_t length);

    virtual void addIndexesInRange(uint64_t location, uint64_t length);
    virtual void addIndexes(const NIndexSet* other);
    virtual void addIndex(uint64_t index) { addIndexesInRange(index, 1); }
    virtual void removeAllIndexes();
    virtual void removeIndexesInRange(uint64_t location, uint64_t length);
    virtual void removeIndexes(const NIndexSet* other);
    virtual void removeIndex(uint64_t index) { removeIndexesInRange(index, 1); }
    // A positive delta moves the indexes at or above index up; a negative one moves them
    // down, and the indexes in [index + delta, index) disappear.
    virtual void shiftIndexesStartingAtIndex(uint64_t index, int64_t delta);

private:
    void insertRange(uint64_t position, NRange range);
    void mergeForward(uint64_t position);
};
