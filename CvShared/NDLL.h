// A dynamic library loaded at run time, and the addresses of its symbols.
#pragma once

#include "CvShared/NObject.h"
#include "CvShared/NResult.h"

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

private:
    static NSmartPtr<NString> nameString(const char* name);
};
