// A dynamic library loaded at run time, and the addresses of its symbols.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NString;

class NDLL : public NObject {
    N_CLASS_NAME(NDLL)
public:
    N_QUERY_INTERFACE(NObject)

    // A new loader of this platform; nothing loaded yet.
    static NSmartPtr<NDLL> create();

    // Loads the library; a null or empty path stands for the program itself. 0 or -1.
    virtual NResult load(const NString* path) = 0;
    // The symbol's address in the loaded library; null for a null name or an unknown symbol.
    virtual void* symbolWithName(const NString* name) const = 0;

    // The symbol as a function of the given type, `dll->functionWithName(&function, "name")`; false when missing.
    template <typename Function>
    bool functionWithName(Function* function, const char* name) const
    {
        *function = reinterpret_cast<Function>(symbolWithName(nameString(name)));
        return *function != nullptr;
    }

    // The function table of a library loaded at its first use rather than at start: `Table` names the file in
    // `kFile` and fills itself in `bool load(const NDLL*)`. Loaded once per process; null when the library or one of
    // its functions is missing, which is logged once.
    template <typename Table>
    static const Table* sharedTable()
    {
        static Table table;
        static const bool loaded = loadTable(Table::kFile, [](const NDLL* dll) { return table.load(dll); });
        return loaded ? &table : nullptr;
    }

private:
    static NSmartPtr<NString> nameString(const char* name);
    static bool loadTable(const char* file, bool (*fill)(const NDLL* dll));
};
