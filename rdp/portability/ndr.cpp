#include "rdp/portability/ndr.h"

#include <cstdio>
#include <cstring>

namespace {

// The wire size of a base type, 0 for anything else.
uint32_t baseSize(uint8_t type)
{
    switch (type) {
    case FC_BYTE:
    case FC_CHAR:
    case FC_SMALL:
    case FC_USMALL:
        return 1;
    case FC_WCHAR:
    case FC_SHORT:
    case FC_USHORT:
    case FC_ENUM16:
        return 2;
    case FC_LONG:
    case FC_ULONG:
    case FC_FLOAT:
    case FC_ENUM32:
    case FC_INT3264:
    case FC_UINT3264:
        return 4;
    case FC_HYPER:
    case FC_DOUBLE:
    case FC_ERROR_STATUS_T:
        return 8;
    default:
        return 0;
    }
}

void sizeBase(MIDL_STUB_MESSAGE* stub, uint8_t type)
{
    const uint32_t size = baseSize(type);
    ndrAlign(stub, size);
    stub->BufferLength += size;
}

const uint8_t* pointeeFormat(const uint8_t* format)
{
    int16_t offset = 0;
    std::memcpy(&offset, format + 2, 2);
    return format + 2 + offset;
}

void sizePointer(MIDL_STUB_MESSAGE* stub, const uint8_t* memory, const uint8_t* format)
{
    const uint8_t type = format[0];
    const uint8_t attributes = format[1];
    const uint8_t* pointer = nullptr;
    std::memcpy(&pointer, memory, sizeof(pointer));
    if (type != FC_RP) {
        // The referent id goes on the wire whether or not the pointer is null.
        ndrAlign(stub, 4);
        stub->BufferLength += 4;
        if (type == FC_FP)
            std::fputs("warning: FC_FP unimplemented\n", stderr);
    }
    if (pointer == nullptr || type == FC_FP)
        return;
    if (attributes & FC_SIMPLE_POINTER) {
        sizeBase(stub, format[2]);
        return;
    }
    // The pointee's own format (for a pointer to a pointer, that pointer's) sizes it from where this one points.
    ndrBufferSize(stub, pointer, pointeeFormat(format));
}

void sizeSimpleStruct(MIDL_STUB_MESSAGE* stub, const uint8_t* format)
{
    uint16_t memorySize = 0;
    std::memcpy(&memorySize, format + 2, 2);
    ndrAlign(stub, uint32_t(format[1]) + 1);
    stub->BufferLength += memorySize;
    if (format[0] == FC_PSTRUCT)
        std::fputs("warning: NdrSimpleStructBufferSize unimplemented\n", stderr);
}

} // namespace

void ndrAlign(MIDL_STUB_MESSAGE* stub, uint32_t alignment)
{
    if (alignment > 1)
        stub->BufferLength = (stub->BufferLength + alignment - 1) & ~(alignment - 1);
}

void ndrBufferSize(MIDL_STUB_MESSAGE* stub, const uint8_t* memory, const uint8_t* format)
{
    const uint8_t type = format[0];
    if (baseSize(type) != 0) {
        sizeBase(stub, type);
        return;
    }
    switch (type) {
    case FC_IGNORE:
        return;
    case FC_RP:
    case FC_UP:
    case FC_OP:
    case FC_FP:
        sizePointer(stub, memory, format);
        return;
    case FC_STRUCT:
    case FC_PSTRUCT:
        sizeSimpleStruct(stub, format);
        return;
    case FC_BIND_CONTEXT:
        ndrAlign(stub, 4);
        stub->BufferLength += 20;
        return;
    case FC_BIND_GENERIC:
        std::fputs("warning: NdrContextHandleBufferSize FC_BIND_GENERIC unimplemented\n", stderr);
        return;
    case FC_BIND_PRIMITIVE:
        std::fputs("warning: NdrContextHandleBufferSize FC_BIND_PRIMITIVE unimplemented\n", stderr);
        return;
    case FC_CSTRUCT:
    case FC_CPSTRUCT:
        std::fputs("warning: NdrConformantStructBufferSize unimplemented\n", stderr);
        return;
    case FC_CVSTRUCT:
        std::fputs("warning: NdrConformantVaryingStructBufferSize unimplemented\n", stderr);
        return;
    case FC_CARRAY:
        std::fputs("warning: NdrConformantArrayBufferSize unimplemented\n", stderr);
        return;
    case FC_CVARRAY:
        std::fputs("warning: NdrConformantVaryingArrayBufferSize unimplemented\n", stderr);
        return;
    default:
        std::fprintf(stderr, "warning: NdrBufferSize 0x%02X unimplemented\n", unsigned(type));
        return;
    }
}
