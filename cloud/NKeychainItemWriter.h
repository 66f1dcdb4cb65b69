// Writes a keychain's items, flat dictionaries of strings, data and dates, as a binary property list
// straight from the objects. The general writer classifies every leaf to share equal ones (hashing
// each string and secret, sorting each dictionary's pairs): most of the time of a change to a stored
// keychain went there, for a saving of a few bytes. Here only the keys, a few shared by every item,
// are written once; every reader of property lists reads the same items back.
#pragma once

#include <cstdint>
#include <vector>

class NArray;

class NKeychainItemWriter {
public:
    // The list into `out`, which is replaced and sized once (a growing buffer would leave copies of
    // the secrets behind in freed memory). False, with `out` empty, when an entry is no dictionary of
    // string keys and string, data or date values: the caller then takes the general writer.
    static bool write(const NArray* items, std::vector<uint8_t>& out);
};
