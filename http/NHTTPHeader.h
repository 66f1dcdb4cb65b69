// The header fields of one HTTP message: a dictionary from field name (kept exactly as given) to
// value, with typed helpers for the fields every message uses.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NArray;
class NMutableArray;

class NHTTPHeader : public NObject {
    N_CLASS_NAME(NHTTPHeader)
public:
    N_QUERY_INTERFACE(NObject)

    // With fields, a mutable copy of them; without, an empty header.
    explicit NHTTPHeader(const NDictionary* fields = nullptr);

    static NSmartPtr<NHTTPHeader> header();

    NSmartPtr<NObject> mutableCopy() const override;
    NSmartPtr<NString> description() const override;

    // The dictionary itself, not a copy.
    NSmartPtr<NMutableDictionary> fields() const { return m_fields; }

    // Replaces the entry of exactly this name.
    void setField(const NString* name, const NString* value);
    // Sets the field after dropping every entry whose name matches ignoring letter case, so that a peer
    // never sees two spellings with two values.
    void replaceField(const NString* name, const NString* value);
    // Drops every entry whose name matches ignoring letter case.
    void removeField(const NString* name);
    // A repeated field joins its values with ", ". "Set-Cookie" and "WWW-Authenticate" also keep each value
    // apart, because their values may hold commas themselves.
    void addField(const NString* name, const NString* value);
    // The first entry whose name matches ignoring letter case; null when none does.
    NSmartPtr<NString> valueForField(const NString* name) const;
    // Every value of the field found as by valueForField, one per line it was added with; null when absent.
    NSmartPtr<NArray> valuesForField(const NString* name) const;

    NSmartPtr<NString> contentType() const;
    void setContentType(const NString* value);
    // The content type before its first ";", untrimmed.
    NSmartPtr<NString> mediaType() const;
    // -1 when the field is missing or is no decimal number.
    int64_t contentLength() const;
    void setContentLength(int64_t length);
    void setBasicAuthorization(const NString* user, const NString* password);

    // The lines the header is written as, in the dictionary's order: one per value of a field kept as a list.
    void forEachLine(const std::function<void(const NString* name, const NString* value)>& visit) const;

private:
    NSmartPtr<NString> matchingName(const NString* name) const;
    // The values of the entry of exactly this name; null when there is none.
    NSmartPtr<NArray> listedValues(const NString* key) const;

    NSmartPtr<NMutableDictionary> m_fields;
    // Name to NMutableArray of values, for the fields whose repeats stay apart.
    NSmartPtr<NMutableDictionary> m_lists;
};
