// Which file system object a path names (links followed), so that a walk can tell a folder it is already inside.
#pragma once

#include <cstdint>

class NString;

struct ZVFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const ZVFileIdentity&) const = default;
};

// False when the path names nothing.
bool ZVFileIdentityOfPath(const NString* path, ZVFileIdentity& identity);

// What the contract records of an entry, from one look at it with the last link not followed.
struct ZVFileEntryStatus {
    bool isSymbolicLink = false;
    bool isDirectory = false;
    uint32_t mode = 0;
    bool hasCreation = false;
    int64_t creationSeconds = 0;
    uint32_t creationNanoseconds = 0;
    int64_t modificationSeconds = 0;
    uint32_t modificationNanoseconds = 0;
};

// False when the path names nothing.
bool ZVFileEntryStatusOfPath(const NString* path, ZVFileEntryStatus& status);
