// Reading binary property lists ("bplist00"): the stored entries, keychain secrets, gateway bodies and
// property-list messages all arrive through here, from files and from peers, so nothing is trusted.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NString;

class NPropertyList {
public:
    // Nesting deeper than this fails the parse, so a crafted list cannot exhaust the stack.
    static constexpr uint32_t kMaxDepth = 512;

    // The root object, or null when the data is no valid binary property list.
    static NSmartPtr<NObject> read(const NData* data);
    static NSmartPtr<NObject> readFromFile(const NString* path);
    // Lists from 256 KiB on place their strings, numbers, data and arrays in a slab of their own (see
    // NObjectSlab); with `slab`, every list places them there.
    static NSmartPtr<NObject> parseBinary(const uint8_t* bytes, uint64_t length, NObjectSlab* slab = nullptr);

    // XML property lists: the root object, or null for malformed XML.
    static NSmartPtr<NObject> readXMLData(const NData* data);
    static NSmartPtr<NObject> readXMLFile(const NString* path);
    // Longest XML text written, in characters: a tree that shares subtrees can stand for far more.
    static constexpr uint64_t kMaxXMLTextLength = 32 * 1024 * 1024;

    // The UTF-8 document; null when the object (or the root) cannot be written.
    static NSmartPtr<NData> xmlDataFromObject(const NObject* object);
    static int32_t writeXMLToFile(const NObject* object, const NString* path);
    // 0; -1 for an object of a class the format has no element for (left out inside containers);
    // -5 for a string XML cannot carry or a real that is not finite, -4 for a tree deeper than kMaxDepth
    // or text longer than kMaxXMLTextLength (both fail the whole document).
    static int32_t writeXMLValue(const NObject* object, class NXMLEmitter* emitter);

private:
    static int32_t writeXMLValue(const NObject* object, class NXMLEmitter* emitter, uint32_t depth);
};
