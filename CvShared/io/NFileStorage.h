// A flat store of named blobs in one folder: each item is a file whose name is the item name
// escaped into characters that are safe in a file name.
#pragma once

#include "CvShared/core/NObject.h"

class NData;
class NDate;
class NMutableArray;
class NString;

class NFileStorage : public NObject {
    N_CLASS_NAME(NFileStorage)
public:
    N_QUERY_INTERFACE(NObject)

    // Keeps the path; creates the folder (with its parents) when there is none.
    int32_t setDirectory(const NString* path);
    NSmartPtr<NString> directory() const { return m_directory; }

    // ASCII letters and digits stay; with escapeAll clear, so do blank, "-", "." and "_". Other
    // ASCII units become "%" and two hex digits, every other unit "%u" and four, so that no two
    // names share a file name.
    static NSmartPtr<NString> escapeName(const NString* name, bool escapeAll);
    // Null for an empty name, which would name the folder itself.
    NSmartPtr<NString> pathForName(const NString* name, bool escapeAll) const;
    // The item's file under its plain or strict name, or under the name an earlier version
    // of the escaping gave it; null when there is none.
    NSmartPtr<NString> existingPathForName(const NString* name) const;
    NSmartPtr<NDate> modificationDateForName(const NString* name) const;
    NSmartPtr<NData> dataForName(const NString* name) const;
    // Replaces the item's file atomically under its plain name.
    int32_t writeData(const NData* data, const NString* name);
    // 0 when there was no such item.
    int32_t removeName(const NString* name);
    // The file names in the folder (escaped forms), or null.
    NSmartPtr<NMutableArray> names() const;

    // The escaping that earlier versions wrote: variable-width hex, and units above 0x7F kept
    // when their low byte is a letter or digit. Only read, never written.
    static NSmartPtr<NString> legacyEscapeName(const NString* name, bool escapeAll);

private:
    NSmartPtr<NString> pathForFileName(const NString* fileName) const;

    NSmartPtr<NString> m_directory;
};
