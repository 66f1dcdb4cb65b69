#include "CvShared/text/NAttributedString.h"

#include <algorithm>
#include <cstdlib>

namespace {

NSmartPtr<NMutableDictionary> mutableCopyOf(const NDictionary* attributes)
{
    if (attributes == nullptr)
        return NMutableDictionary::dictionary();
    return nMake<NMutableDictionary>(attributes);
}

void appendRange(NRangeArray& runs, NRange range)
{
    if (!runs.append(range))
        std::abort();
}

} // namespace

// ---- NAttributedString

NAttributedString::NAttributedString()
    : m_runs(kNVectorPowerOfTwo)
    , m_attributes(NMutableArray::array())
{
}

NAttributedString::NAttributedString(NString* string, NDictionary* attributes)
    : NAttributedString()
{
    m_string = string;
    if (attributes != nullptr)
        appendRun(NRange { 0, length() }, attributes);
}

NAttributedString::NAttributedString(const NAttributedString* source, uint64_t location, uint64_t length)
    : NAttributedString()
{
    m_string = source->m_string->substringWithRange(location, length);
    uint64_t spanEnd = location + length;
    for (uint64_t i = 0; i < source->m_runs.count; ++i) {
        NRange run = source->m_runs.items[i];
        uint64_t from = std::max(run.location, location);
        uint64_t to = std::min(end(run), spanEnd);
        if (from >= to)
            continue;
        auto* attributes = static_cast<NDictionary*>(source->m_attributes->rawObjectAtIndex(i));
        appendRun(NRange { from - location, to - from }, nMake<NDictionary>(attributes));
    }
}

NAttributedString::NAttributedString(const NAttributedString* source)
    : NAttributedString()
{
    if (source == nullptr)
        return;
    // The text of a mutable source is copied, so the copy cannot change with it.
    if (source->m_string != nullptr)
        m_string = source->m_string->copy().as<NString>();
    for (uint64_t i = 0; i < source->m_runs.count; ++i) {
        auto* attributes = static_cast<NDictionary*>(source->m_attributes->rawObjectAtIndex(i));
        appendRun(source->m_runs.items[i], nMake<NDictionary>(attributes));
    }
}

NSmartPtr<NAttributedString> NAttributedString::attributedSubstring(
    const NAttributedString* source, uint64_t location, uint64_t length)
{
    return nMake<NAttributedString>(source, location, length);
}

void NAttributedString::appendRun(NRange range, NDictionary* attributes)
{
    appendRange(m_runs, range);
    m_attributes->addObject(attributes);
}

NSmartPtr<NDictionary> NAttributedString::attributesAtIndex(uint64_t location, NRange* range) const
{
    uint64_t index = runIndexAt(location);
    if (index == NNotFound)
        return nullptr;
    if (range != nullptr)
        *range = m_runs.items[index];
    return m_attributes->objectAtIndex(index).as<NDictionary>();
}

NSmartPtr<NAttributedStringEnumerator> NAttributedString::runEnumerator() const
{
    return nMake<NAttributedStringEnumerator>(this);
}

uint64_t NAttributedString::runIndexAt(uint64_t location) const
{
    for (uint64_t i = 0; i < m_runs.count; ++i) {
        if (m_runs.items[i].location <= location && location < end(m_runs.items[i]))
            return i;
    }
    return NNotFound;
}

uint64_t NAttributedString::runIndexAtOrAfter(uint64_t location) const
{
    uint64_t at = runIndexAt(location);
    if (at != NNotFound)
        return at;
    for (uint64_t i = 0; i < m_runs.count; ++i) {
        if (m_runs.items[i].location > location)
            return i;
    }
    return NNotFound;
}

uint64_t NAttributedString::runIndexAtOrBefore(uint64_t location) const
{
    uint64_t at = runIndexAt(location);
    if (at != NNotFound)
        return at;
    for (uint64_t i = m_runs.count; i-- > 0;) {
        if (end(m_runs.items[i]) <= location)
            return i;
    }
    return NNotFound;
}

bool NAttributedString::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    const NAttributedString* string = queryInterfaceAs<NAttributedString>(other);
    if (string == nullptr || !NObjectEquals(m_string, string->m_string) || !m_attributes->isEqual(string->m_attributes)
        || m_runs.count != string->m_runs.count)
        return false;
    for (uint64_t i = 0; i < m_runs.count; ++i) {
        if (!(m_runs.items[i] == string->m_runs.items[i]))
            return false;
    }
    return true;
}

uint64_t NAttributedString::hash() const
{
    return (m_string != nullptr ? m_string->hash() : 0) ^ m_attributes->hash();
}

NSmartPtr<NString> NAttributedString::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    uint64_t n = length();
    for (uint64_t i = 0; i < n;) {
        uint64_t index = runIndexAt(i);
        if (index == NNotFound) {
            text->appendCharacter(m_string->characterAtIndex(i));
            ++i;
            continue;
        }
        NRange run = m_runs.items[index];
        text->appendCFormat("<r %d:%d", run.location, run.length);
        auto* attributes = static_cast<NDictionary*>(m_attributes->rawObjectAtIndex(index));
        NDictionaryIterator keys(attributes, true);
        NSmartPtr<NObject> value;
        while (NSmartPtr<NObject> key = keys.nextKey(value)) {
            text->appendDescription(key);
            text->appendCharacter(u':');
            text->appendDescription(value);
        }
        text->appendCFormat(">%N</r>", m_string->substringWithRange(run.location, run.length));
        i = end(run);
    }
    text->appendCharacter(u'[');
    for (const NRange& run : m_runs)
        text->appendCFormat("%d:%d ", run.location, run.length);
    text->appendCharacter(u']');
    return text;
}

NSmartPtr<NObject> NAttributedString::copy() const
{
    return nMake<NAttributedString>(this);
}

NSmartPtr<NObject> NAttributedString::mutableCopy() const
{
    return nMake<NMutableAttributedString>(this);
}

// ---- NMutableAttributedString

NMutableAttributedString::NMutableAttributedString(const NAttributedString* source)
{
    copyFrom(source);
}

NMutableAttributedString::NMutableAttributedString(const NAttributedString* source, uint64_t location, uint64_t length)
{
    NAttributedString range(source, location, length);
    copyFrom(&range);
}

NMutableAttributedString::NMutableAttributedString(NString* string, NDictionary* attributes)
{
    NAttributedString plain(string, attributes);
    copyFrom(&plain);
}

void NMutableAttributedString::copyFrom(const NAttributedString* source)
{
    NSmartPtr<NString> text = source != nullptr ? source->string() : nullptr;
    m_mutableString = text != nullptr ? NMutableString::stringWithString(text) : NMutableString::string();
    m_string = m_mutableString.get();
    NRangeArray runs(kNVectorPowerOfTwo);
    NSmartPtr<NMutableArray> attributes = NMutableArray::array();
    for (uint64_t i = 0; source != nullptr && i < source->runCount(); ++i) {
        appendRange(runs, source->runAt(i));
        attributes->addObject(mutableCopyOf(queryInterfaceAs<NDictionary>(source->attributes()->rawObjectAtIndex(i))));
    }
    m_runs.setCount(0);
    for (const NRange& run : runs)
        appendRange(m_runs, run);
    m_attributes = attributes;
}

void NMutableAttributedString::setAttributedString(const NAttributedString* other)
{
    if (other == this)
        return;
    copyFrom(other);
}

NSmartPtr<NMutableDictionary> NMutableAttributedString::attributesAtIndex(uint64_t location, NRange* range) const
{
    return NAttributedString::attributesAtIndex(location, range).as<NMutableDictionary>();
}

NMutableDictionary* NMutableAttributedString::runAttributes(uint64_t index) const
{
    return static_cast<NMutableDictionary*>(m_attributes->rawObjectAtIndex(index));
}

void NMutableAttributedString::insertRunAt(uint64_t index, NRange range, NMutableDictionary* attributes)
{
    if (!m_runs.replace(index, 0, &range, 1))
        std::abort();
    m_attributes->insertObjectAtIndex(attributes, index);
}

void NMutableAttributedString::removeRunAt(uint64_t index)
{
    m_runs.remove(index);
    m_attributes->removeObjectAtIndex(index);
}

void NMutableAttributedString::splitRunsAt(uint64_t location)
{
    if (location == 0)
        return;
    uint64_t index = runIndexAt(location - 1);
    if (index == NNotFound)
        return;
    NRange run = m_runs.items[index];
    if (end(run) <= location)
        return;
    m_runs.items[index].length = location - run.location;
    insertRunAt(index + 1, NRange { location, end(run) - location }, mutableCopyOf(runAttributes(index)));
}

void NMutableAttributedString::shiftRunsFrom(uint64_t location, int64_t delta)
{
    uint64_t from = runIndexAtOrAfter(location);
    if (from == NNotFound)
        return;
    for (uint64_t i = from; i < m_runs.count; ++i)
        m_runs.items[i].location += uint64_t(delta);
}

void NMutableAttributedString::fillRunGaps(uint64_t location, uint64_t length, NDictionary* attributes)
{
    uint64_t spanEnd = location + length;
    uint64_t position = location;
    uint64_t i = 0;
    while (position < spanEnd) {
        while (i < m_runs.count && end(m_runs.items[i]) <= position)
            ++i;
        uint64_t gapEnd = i < m_runs.count ? std::min(m_runs.items[i].location, spanEnd) : spanEnd;
        if (gapEnd > position) {
            insertRunAt(i, NRange { position, gapEnd - position }, mutableCopyOf(attributes));
            ++i;
            position = gapEnd;
            continue;
        }
        // A run covers the position: go on after it.
        position = end(m_runs.items[i]);
    }
}

void NMutableAttributedString::removeRunsInRange(uint64_t location, uint64_t length)
{
    uint64_t spanEnd = location + length;
    splitRunsAt(location);
    splitRunsAt(spanEnd);
    for (uint64_t i = 0; i < m_runs.count;) {
        NRange run = m_runs.items[i];
        if (run.location >= location && end(run) <= spanEnd)
            removeRunAt(i);
        else
            ++i;
    }
    shiftRunsFrom(location, -int64_t(length));
}

void NMutableAttributedString::insertRun(uint64_t location, uint64_t length, NDictionary* attributes)
{
    splitRunsAt(location);
    shiftRunsFrom(location, int64_t(length));
    fillRunGaps(location, length, attributes);
}

void NMutableAttributedString::removeEmptyRuns()
{
    for (uint64_t i = 0; i < m_runs.count;) {
        if (runAttributes(i)->count() == 0)
            removeRunAt(i);
        else
            ++i;
    }
}

void NMutableAttributedString::mergeRuns()
{
    for (bool merged = true; merged;) {
        merged = false;
        for (uint64_t i = 0; i + 1 < m_runs.count;) {
            NRange& first = m_runs.items[i];
            const NRange& second = m_runs.items[i + 1];
            if (end(first) == second.location && runAttributes(i)->isEqual(runAttributes(i + 1))) {
                first.length += second.length;
                removeRunAt(i + 1);
                merged = true;
            } else {
                ++i;
            }
        }
    }
}

void NMutableAttributedString::setAttributes(NDictionary* attributes, uint64_t location, uint64_t length)
{
    removeRunsInRange(location, length);
    removeEmptyRuns();
    insertRun(location, length, attributes);
    mergeRuns();
}

template <class Edit> void NMutableAttributedString::editRunsInSpan(uint64_t location, uint64_t length, Edit edit)
{
    uint64_t spanEnd = location + length;
    splitRunsAt(location);
    splitRunsAt(spanEnd);
    fillRunGaps(location, length, nullptr);
    for (uint64_t i = 0; i < m_runs.count; ++i) {
        if (m_runs.items[i].location >= location && end(m_runs.items[i]) <= spanEnd)
            edit(runAttributes(i));
    }
}

void NMutableAttributedString::addAttributes(NDictionary* attributes, uint64_t location, uint64_t length)
{
    editRunsInSpan(
        location, length, [attributes](NMutableDictionary* run) { run->addEntriesFromDictionary(attributes); });
    mergeRuns();
}

void NMutableAttributedString::addAttribute(NObject* key, NObject* value, uint64_t location, uint64_t length)
{
    addAttributes(NDictionary::dictionaryWithObject(value, key), location, length);
}

void NMutableAttributedString::removeAttribute(NObject* key, uint64_t location, uint64_t length)
{
    editRunsInSpan(location, length, [key](NMutableDictionary* run) { run->removeObjectForKey(key); });
    removeEmptyRuns();
    mergeRuns();
}

void NMutableAttributedString::deleteCharactersInRange(uint64_t location, uint64_t length)
{
    m_mutableString->deleteCharactersInRange(location, length);
    removeRunsInRange(location, length);
    removeEmptyRuns();
    mergeRuns();
}

void NMutableAttributedString::replaceCharactersInRangeWithString(uint64_t location, uint64_t length, NString* string)
{
    NSmartPtr<NString> held(string);
    uint64_t newLength = string != nullptr ? string->length() : 0;
    removeRunsInRange(location, length);
    insertRun(location, newLength, nullptr);
    m_mutableString->replaceCharactersInRange(location, length, string);
}

void NMutableAttributedString::replaceCharactersInRange(
    uint64_t location, uint64_t length, const NAttributedString* other)
{
    NSmartPtr<NAttributedString> held(const_cast<NAttributedString*>(other));
    // Deleting first would change the very text an attributed string inserted into itself.
    if (other == this)
        held = nMake<NAttributedString>(other);
    deleteCharactersInRange(location, length);
    insertAttributedString(held, location);
}

void NMutableAttributedString::insertAttributedString(const NAttributedString* other, uint64_t index)
{
    if (other == nullptr)
        return;
    NSmartPtr<NAttributedString> source(const_cast<NAttributedString*>(other));
    if (other == this)
        source = nMake<NAttributedString>(other);
    uint64_t inserted = source->length();
    splitRunsAt(index);
    shiftRunsFrom(index, int64_t(inserted));
    if (NSmartPtr<NString> text = source->string())
        m_mutableString->insertString(text, index);
    uint64_t at = runIndexAtOrAfter(index);
    if (at == NNotFound)
        at = m_runs.count;
    NSmartPtr<NArray> attributes = source->attributes();
    for (uint64_t i = 0; i < source->runCount(); ++i, ++at) {
        NRange run = source->runAt(i);
        run.location += index;
        insertRunAt(at, run, mutableCopyOf(queryInterfaceAs<NDictionary>(attributes->rawObjectAtIndex(i))));
    }
    mergeRuns();
}

void NMutableAttributedString::appendAttributedString(const NAttributedString* other)
{
    insertAttributedString(other, length());
}

// ---- NAttributedStringEnumerator

NSmartPtr<NDictionary> NAttributedStringEnumerator::nextObjectWithRange(NRange* range)
{
    if (m_string == nullptr || m_next >= m_string->runCount())
        return nullptr;
    if (range != nullptr)
        *range = m_string->runAt(m_next);
    return m_string->attributes()->objectAtIndex(m_next++).as<NDictionary>();
}
