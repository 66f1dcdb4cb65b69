#include "CvShared/core/NIndexSet.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A span is clipped so that its end stays representable.
uint64_t clippedLength(uint64_t location, uint64_t length)
{
    return std::min(length, UINT64_MAX - location);
}

} // namespace

NIndexSet::NIndexSet()
    : m_ranges(kNVectorPowerOfTwo)
{
    if (!m_ranges.append(NRange { 0, 0 }))
        std::abort();
}

NIndexSet::NIndexSet(uint64_t index)
    : NIndexSet(index, 1)
{
}

NIndexSet::NIndexSet(uint64_t location, uint64_t length)
    : m_ranges(kNVectorPowerOfTwo)
{
    if (!m_ranges.append(NRange { location, clippedLength(location, length) }))
        std::abort();
}

bool NIndexSet::isEqualToIndexSet(const NIndexSet* other) const
{
    if (other == nullptr || other->m_ranges.count != m_ranges.count)
        return false;
    for (uint64_t i = 0; i < m_ranges.count; ++i) {
        if (!(other->m_ranges.items[i] == m_ranges.items[i]))
            return false;
    }
    return true;
}

uint64_t NIndexSet::count() const
{
    uint64_t n = 0;
    for (const NRange& range : m_ranges)
        n += range.length;
    return n;
}

uint64_t NIndexSet::firstIndex() const
{
    if (m_ranges.count == 0 || m_ranges.items[0].length == 0)
        return NNotFound;
    return m_ranges.items[0].location;
}

uint64_t NIndexSet::lastIndex() const
{
    if (m_ranges.count == 0 || m_ranges.items[0].length == 0)
        return NNotFound;
    return end(m_ranges.items[m_ranges.count - 1]) - 1;
}

uint64_t NIndexSet::rangeIndexAfter(uint64_t index) const
{
    for (uint64_t i = 0; i < m_ranges.count; ++i) {
        const NRange& range = m_ranges.items[i];
        if (range.length != 0 && end(range) > index)
            return i;
    }
    return NNotFound;
}

uint64_t NIndexSet::rangeIndexAtOrBefore(uint64_t index) const
{
    for (uint64_t i = m_ranges.count; i-- > 0;) {
        const NRange& range = m_ranges.items[i];
        if (range.length != 0 && range.location <= index)
            return i;
    }
    return NNotFound;
}

uint64_t NIndexSet::getIndexes(uint64_t* buffer, uint64_t capacity, NRange* range) const
{
    uint64_t start = range != nullptr ? range->location : (m_ranges.count != 0 ? m_ranges.items[0].location : 0);
    uint64_t written = 0;
    uint64_t last = 0;
    for (uint64_t i = rangeIndexAfter(start); i < m_ranges.count && written < capacity; ++i) {
        const NRange& r = m_ranges.items[i];
        // Continue at the start, not at the range's own beginning, so that paging with the
        // updated range never hands out an index twice.
        for (uint64_t index = std::max(r.location, start); index < end(r) && written < capacity; ++index) {
            buffer[written++] = index;
            last = index;
        }
    }
    if (range != nullptr) {
        uint64_t oldEnd = range->location + range->length;
        uint64_t location = written != 0 ? last + 1 : 0;
        *range = NRange { location, oldEnd > location ? oldEnd - location : 0 };
    }
    return written;
}

bool NIndexSet::containsIndexesInRange(uint64_t location, uint64_t length) const
{
    uint64_t at = rangeIndexAtOrBefore(location);
    if (at == NNotFound)
        return false;
    // Ranges never touch, so a span without gaps lies inside one range.
    return location + clippedLength(location, length) <= end(m_ranges.items[at]);
}

bool NIndexSet::containsIndexes(const NIndexSet* other) const
{
    if (other == nullptr)
        return true;
    for (const NRange& range : other->m_ranges) {
        if (range.length != 0 && !containsIndexesInRange(range.location, range.length))
            return false;
    }
    return true;
}

uint64_t NIndexSet::indexGreaterThanIndex(uint64_t index) const
{
    uint64_t at = rangeIndexAfter(index);
    if (at == NNotFound)
        return NNotFound;
    const NRange& r = m_ranges.items[at];
    if (r.location > index)
        return r.location;
    if (index + 1 < end(r))
        return index + 1;
    for (uint64_t i = at + 1; i < m_ranges.count; ++i) {
        if (m_ranges.items[i].length != 0)
            return m_ranges.items[i].location;
    }
    return NNotFound;
}

uint64_t NIndexSet::indexGreaterThanOrEqualToIndex(uint64_t index) const
{
    uint64_t at = rangeIndexAfter(index);
    if (at == NNotFound)
        return NNotFound;
    return std::max(m_ranges.items[at].location, index);
}

uint64_t NIndexSet::indexLessThanIndex(uint64_t index) const
{
    if (index == 0)
        return NNotFound;
    uint64_t at = rangeIndexAtOrBefore(index);
    if (at == NNotFound)
        return NNotFound;
    const NRange& r = m_ranges.items[at];
    if (index - 1 >= r.location && index - 1 < end(r))
        return index - 1;
    if (r.location < index)
        return end(r) - 1;
    uint64_t before = rangeIndexAtOrBefore(index - 1);
    return before != NNotFound ? end(m_ranges.items[before]) - 1 : NNotFound;
}

uint64_t NIndexSet::indexLessThanOrEqualToIndex(uint64_t index) const
{
    uint64_t at = rangeIndexAtOrBefore(index);
    if (at == NNotFound)
        return NNotFound;
    const NRange& r = m_ranges.items[at];
    return index < end(r) ? index : end(r) - 1;
}

bool NIndexSet::intersectsIndexesInRange(uint64_t location, uint64_t length) const
{
    uint64_t at = rangeIndexAfter(location);
    return at != NNotFound && m_ranges.items[at].location < location + clippedLength(location, length);
}

NSmartPtr<NString> NIndexSet::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("[number of indexes: %llu (in %llu ranges), indexes: (", count(), m_ranges.count);
    bool first = true;
    text->appendCharacter(u'[');
    for (const NRange& range : m_ranges) {
        for (uint64_t index = range.location; index < end(range); ++index) {
            if (!first)
                text->appendUTF8CString(", ");
            first = false;
            text->appendCFormat("%llu", index);
        }
    }
    text->appendUTF8CString("])");
    return text;
}

// ---- NMutableIndexSet

NMutableIndexSet::NMutableIndexSet(const NIndexSet* other)
{
    if (other == nullptr)
        return;
    m_ranges.setCount(0);
    for (uint64_t i = 0; i < other->rangeCount(); ++i) {
        if (!m_ranges.append(other->rangeAt(i)))
            std::abort();
    }
}

NSmartPtr<NMutableIndexSet> NMutableIndexSet::indexSet()
{
    return nMake<NMutableIndexSet>();
}

NSmartPtr<NMutableIndexSet> NMutableIndexSet::indexSetWithIndex(uint64_t index)
{
    return nMake<NMutableIndexSet>(index, 1);
}

NSmartPtr<NMutableIndexSet> NMutableIndexSet::indexSetWithIndexesInRange(uint64_t location, uint64_t length)
{
    return nMake<NMutableIndexSet>(location, length);
}

void NMutableIndexSet::insertRange(uint64_t position, NRange range)
{
    if (!m_ranges.replace(position, 0, &range, 1))
        std::abort();
}

void NMutableIndexSet::mergeForward(uint64_t position)
{
    // Indexed access throughout: removing may move the block.
    while (position + 1 < m_ranges.count && m_ranges.items[position + 1].location <= end(m_ranges.items[position])) {
        uint64_t nextEnd = end(m_ranges.items[position + 1]);
        if (nextEnd > end(m_ranges.items[position]))
            m_ranges.items[position].length = nextEnd - m_ranges.items[position].location;
        m_ranges.remove(position + 1);
    }
}

void NMutableIndexSet::addIndexesInRange(uint64_t location, uint64_t length)
{
    length = clippedLength(location, length);
    if (length == 0)
        return;
    // Empty ranges stand for nothing: the placeholder of a new set goes with the first addition.
    for (uint64_t i = 0; i < m_ranges.count;) {
        if (m_ranges.items[i].length == 0)
            m_ranges.remove(i);
        else
            ++i;
    }
    uint64_t spanEnd = location + length;
    uint64_t at = rangeIndexAtOrBefore(location);
    if (at != NNotFound) {
        NRange& r = m_ranges.items[at];
        if (spanEnd <= end(r))
            return;
        if (location <= end(r)) {
            r.length = spanEnd - r.location;
            mergeForward(at);
            return;
        }
    }
    uint64_t position = at == NNotFound ? 0 : at + 1;
    insertRange(position, NRange { location, length });
    mergeForward(position);
}

void NMutableIndexSet::addIndexes(const NIndexSet* other)
{
    if (other == nullptr || other == this)
        return;
    for (uint64_t i = 0; i < other->rangeCount(); ++i)
        addIndexesInRange(other->rangeAt(i).location, other->rangeAt(i).length);
}

void NMutableIndexSet::removeAllIndexes()
{
    m_ranges.setCount(0);
}

void NMutableIndexSet::removeIndexesInRange(uint64_t location, uint64_t length)
{
    length = clippedLength(location, length);
    if (length == 0)
        return;
    uint64_t spanEnd = location + length;
    uint64_t position = rangeIndexAtOrBefore(location);
    if (position == NNotFound)
        position = 0;
    while (position < m_ranges.count) {
        NRange r = m_ranges.items[position];
        if (r.location >= spanEnd)
            break;
        if (r.length == 0 || end(r) <= location) {
            ++position;
            continue;
        }
        if (end(r) <= spanEnd) {
            if (r.location >= location) {
                m_ranges.remove(position);
            } else {
                m_ranges.items[position].length = location - r.location;
                ++position;
            }
            continue;
        }
        // The range reaches beyond the span: its tail stays.
        NRange tail { spanEnd, end(r) - spanEnd };
        if (r.location < location) {
            m_ranges.items[position].length = location - r.location;
            insertRange(position + 1, tail);
        } else {
            m_ranges.items[position] = tail;
        }
        break;
    }
}

void NMutableIndexSet::removeIndexes(const NIndexSet* other)
{
    if (other == nullptr)
        return;
    if (other == this) {
        removeAllIndexes();
        return;
    }
    for (uint64_t i = 0; i < other->rangeCount(); ++i)
        removeIndexesInRange(other->rangeAt(i).location, other->rangeAt(i).length);
}

void NMutableIndexSet::shiftIndexesStartingAtIndex(uint64_t index, int64_t delta)
{
    if (delta >= 0) {
        uint64_t at = rangeIndexAfter(index);
        if (at == NNotFound)
            return;
        NRange r = m_ranges.items[at];
        if (r.location < index && index < end(r)) {
            m_ranges.items[at].length = index - r.location;
            insertRange(at + 1, NRange { index, end(r) - index });
        }
        for (NRange& range : m_ranges) {
            if (range.length != 0 && range.location >= index)
                range.location += uint64_t(delta);
        }
        return;
    }
    // Moving down: the window below index disappears, the rest closes up behind it.
    uint64_t distance = std::min(uint64_t(-(delta + 1)) + 1, index);
    removeIndexesInRange(index - distance, distance);
    for (NRange& range : m_ranges) {
        if (range.length != 0 && range.location >= index)
            range.location -= distance;
    }
    for (uint64_t i = 0; i + 1 < m_ranges.count; ++i) {
        if (m_ranges.items[i].length != 0)
            mergeForward(i);
    }
}
