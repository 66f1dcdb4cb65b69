// Strings with attribute dictionaries laid over ranges of them ("runs", in UTF-16 units):
// runs lie inside the string, in ascending order, without overlapping; gaps carry no
// attributes. NMutableAttributedString edits text and runs together and gives every run a
// dictionary of its own.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NEnumerator.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

class NAttributedStringEnumerator;

class NAttributedString : public NObject {
    N_CLASS_NAME(NAttributedString)
public:
    N_QUERY_INTERFACE(NObject)

    // Empty: no string, no runs.
    NAttributedString();
    // The string; with a dictionary, one run over all of it holding that dictionary.
    NAttributedString(NString* string, NDictionary* attributes);
    // The substring of the range, with each run clipped to it, moved to start from 0 and
    // given a copy of its dictionary.
    NAttributedString(const NAttributedString* source, uint64_t location, uint64_t length);
    // The same text and runs with copies of the dictionaries.
    explicit NAttributedString(const NAttributedString* source);

    static NSmartPtr<NAttributedString> attributedSubstring(
        const NAttributedString* source, uint64_t location, uint64_t length);

    NSmartPtr<NString> string() const { return m_string; }
    uint64_t length() const { return m_string != nullptr ? m_string->length() : 0; }
    NSmartPtr<NArray> attributes() const { return m_attributes; }
    // The dictionary of the run at the location and, when asked, its range; null (the range
    // untouched) over a gap.
    NSmartPtr<NDictionary> attributesAtIndex(uint64_t location, NRange* range) const;
    NSmartPtr<NAttributedStringEnumerator> runEnumerator() const;

    uint64_t runCount() const { return m_runs.count; }
    NRange runAt(uint64_t index) const { return m_runs.items[index]; }
    uint64_t runIndexAt(uint64_t location) const;
    uint64_t runIndexAtOrAfter(uint64_t location) const;
    uint64_t runIndexAtOrBefore(uint64_t location) const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

protected:
    static uint64_t end(const NRange& range) { return range.location + range.length; }
    void appendRun(NRange range, NDictionary* attributes);

    NRangeArray m_runs;
    NSmartPtr<NMutableArray> m_attributes;
    NSmartPtr<NString> m_string;
};

class NMutableAttributedString : public NAttributedString {
    N_CLASS_NAME(NMutableAttributedString)
public:
    N_QUERY_INTERFACE(NAttributedString)

    // A mutable copy of the source (an empty string for null).
    explicit NMutableAttributedString(const NAttributedString* source = nullptr);
    NMutableAttributedString(const NAttributedString* source, uint64_t location, uint64_t length);
    NMutableAttributedString(NString* string, NDictionary* attributes);

    void setAttributedString(const NAttributedString* other);
    NSmartPtr<NMutableDictionary> attributesAtIndex(uint64_t location, NRange* range) const;
    NSmartPtr<NMutableArray> attributes() const { return m_attributes; }
    NSmartPtr<NMutableString> mutableString() const { return m_mutableString; }

    // Locations and ranges must lie inside the string.
    void setAttributes(NDictionary* attributes, uint64_t location, uint64_t length);
    void addAttributes(NDictionary* attributes, uint64_t location, uint64_t length);
    void addAttribute(NObject* key, NObject* value, uint64_t location, uint64_t length);
    void removeAttribute(NObject* key, uint64_t location, uint64_t length);
    void deleteCharactersInRange(uint64_t location, uint64_t length);
    // The new text gets one run with an empty dictionary.
    void replaceCharactersInRangeWithString(uint64_t location, uint64_t length, NString* string);
    void replaceCharactersInRange(uint64_t location, uint64_t length, const NAttributedString* other);
    void insertAttributedString(const NAttributedString* other, uint64_t index);
    void appendAttributedString(const NAttributedString* other);

    // Run maintenance.
    void splitRunsAt(uint64_t location);
    void shiftRunsFrom(uint64_t location, int64_t delta);
    void fillRunGaps(uint64_t location, uint64_t length, NDictionary* attributes);
    void removeRunsInRange(uint64_t location, uint64_t length);
    void insertRun(uint64_t location, uint64_t length, NDictionary* attributes);
    void removeEmptyRuns();
    void mergeRuns();

private:
    void copyFrom(const NAttributedString* source);
    void insertRunAt(uint64_t index, NRange range, NMutableDictionary* attributes);
    void removeRunAt(uint64_t index);
    NMutableDictionary* runAttributes(uint64_t index) const;
    // Gives every run of the span its own dictionary (gaps filled) and edits each.
    template <class Edit> void editRunsInSpan(uint64_t location, uint64_t length, Edit edit);

    NSmartPtr<NMutableString> m_mutableString;
};

// Walks the runs in order, handing out each run's dictionary.
class NAttributedStringEnumerator final : public NEnumerator {
    N_CLASS_NAME(NAttributedStringEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    explicit NAttributedStringEnumerator(const NAttributedString* string)
        : m_string(const_cast<NAttributedString*>(string))
    {
    }

    NSmartPtr<NObject> nextObject() override { return nextObjectWithRange(nullptr); }
    NSmartPtr<NDictionary> nextObjectWithRange(NRange* range);

private:
    // Held strongly, so that the walk can never outlive the runs it reads.
    NSmartPtr<NAttributedString> m_string;
    uint64_t m_next = 0;
};
