// The one ordered list of the media implementations. The class factory keeps the first registration of an
// interface at alternative 0, and static initialisers of different files run in no fixed order, so every codec,
// converter and audio device is registered from this list, row by row, instead of from its own file.
#pragma once

#include <cstddef>

#include "CvShared/core/NClassFactory.h"

struct NMediaImplementationRow {
    // What the row stands for, for logs and tests.
    const char* role;
    NClassId interface;
    // Null until the platform class of the row exists; such a row registers nothing.
    NClassId implementation;
    NClassFactory::Creator creator;
};

class NMediaRegistry {
public:
    // The rows in registration order.
    static const NMediaImplementationRow* rows(size_t* count);
    // Registers every row that has a class, in order, with priority 1.
    static void registerRows(NClassFactory* factory, const NMediaImplementationRow* rows, size_t count);
};
