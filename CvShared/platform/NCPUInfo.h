// What the processor is and which instruction-set extensions it offers.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NString;

enum NCPUKind : int32_t {
    kNCPUKindX86 = 1,
    kNCPUKindX86_64 = 2,
    kNCPUKindARM = 3,
    kNCPUKindARM64 = 4,
    kNCPUKind68k = 5,
};

class NCPUInfo : public NObject {
    N_CLASS_NAME(NCPUInfo)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton of "NCPUInfo", or null.
    static NSmartPtr<NCPUInfo> shared();
    // "x86", "x86_64", "ARM", "ARM64", "68k"; "Unknown" for any other kind.
    static const char* nameOfKind(int32_t kind);

    virtual int32_t kind() const = 0;
    NSmartPtr<NString> kindName() const;

    virtual bool hasMMX() const { return false; }
    virtual bool hasSSE() const { return false; }
    virtual bool hasSSE2() const { return false; }
    virtual bool hasMMXExtensions() const { return false; }
    virtual bool has3DNow() const { return false; }
    virtual bool has3DNowExtensions() const { return false; }
    virtual bool hasNEON() const { return false; }
    virtual bool hasARMv8Crypto() const { return false; }
    virtual bool hasARMv8CRC32() const { return false; }
    virtual bool hasFPU() const { return true; }
};
