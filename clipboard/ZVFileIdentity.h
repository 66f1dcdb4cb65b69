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
