// Writes a keychain's items, flat dictionaries of strings, data and dates, as a binary property list
// straight from the objects. The general writer classifies every leaf to share equal ones (hashing
// each string and secret, sorting each dictionary's pairs): most of the time of a change to a stored
// keychain went there, for a saving of a few bytes. Here only the keys, a few shared by every item,
// are written once; every reader of property lists reads the same items back.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

class NArray;

class NKeychainItemWriter {
public:
    NKeychainItemWriter() = default;
    ~NKeychainItemWriter();
    NKeychainItemWriter(const NKeychainItemWriter&) = delete;
    NKeychainItemWriter& operator=(const NKeychainItemWriter&) = delete;

    // The list into `out`, which is replaced and sized once (a growing buffer would leave copies of
    // the secrets behind in freed memory). False, with `out` empty, when an entry is no dictionary of
    // string keys and string, data or date values: the caller then takes the general writer.
    static bool write(const NArray* items, std::vector<uint8_t>& out);
    // The same, keeping what it makes of each item for the next list: an item whose stamp (one per
    // item, new whenever it changes, never used twice) is the same is not looked at again.
    bool write(const NArray* items, const uint64_t* stamps, std::vector<uint8_t>& out);

private:
    // An item's own objects: per entry its key's place in m_keys and whether its value is the class
    // name (written once for all items), and its other values as written, one after another.
    struct Item {
        uint64_t stamp = 0;
        uint64_t keyMask = 0;
        std::vector<uint8_t> keys;
        std::vector<uint8_t> shared;
        std::vector<uint32_t> ends;
        std::vector<uint8_t> values;
    };
    bool encode(const NObject* object, Item& item);
    void forget();

    // Keys of the items as met, kept alive while an item refers to them by place.
    std::vector<NSmartPtr<NObject>> m_keys;
    std::vector<Item> m_items;
};
