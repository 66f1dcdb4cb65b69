// The buffer-sizing pass of an NDR client stub, in its thin form: given a MIDL type format string and the object in
// memory it describes, how many bytes its NDR form takes, with the alignment of each item. Base types, the
// pointers (a referent id of 4 bytes for unique, full and object pointers, none for reference pointers),
// simple structures and context handles are sized; any other construct prints its warning on standard error and
// adds nothing. No part of the program calls it: the gateway's RPC-over-HTTP transport that would is not built.
#pragma once

#include <cstdint>

// Format characters.
inline constexpr uint8_t FC_BYTE = 0x01, FC_CHAR = 0x02, FC_SMALL = 0x03, FC_USMALL = 0x04, FC_WCHAR = 0x05,
                         FC_SHORT = 0x06, FC_USHORT = 0x07, FC_LONG = 0x08, FC_ULONG = 0x09, FC_FLOAT = 0x0A,
                         FC_HYPER = 0x0B, FC_DOUBLE = 0x0C, FC_ENUM16 = 0x0D, FC_ENUM32 = 0x0E, FC_IGNORE = 0x0F,
                         FC_ERROR_STATUS_T = 0x10, FC_RP = 0x11, FC_UP = 0x12, FC_OP = 0x13, FC_FP = 0x14,
                         FC_STRUCT = 0x15, FC_PSTRUCT = 0x16, FC_CSTRUCT = 0x17, FC_CPSTRUCT = 0x18,
                         FC_CVSTRUCT = 0x19, FC_BOGUS_STRUCT = 0x1A, FC_CARRAY = 0x1B, FC_CVARRAY = 0x1C,
                         FC_BIND_CONTEXT = 0x30, FC_BIND_GENERIC = 0x31, FC_BIND_PRIMITIVE = 0x32, FC_END = 0x5B,
                         FC_PAD = 0x5C, FC_INT3264 = 0xB8, FC_UINT3264 = 0xB9;
// Pointer attributes.
inline constexpr uint8_t FC_SIMPLE_POINTER = 0x08;

struct MIDL_STUB_MESSAGE {
    uint32_t BufferLength = 0;
};

// Aligns the running length up to a multiple of alignment (a power of two).
void ndrAlign(MIDL_STUB_MESSAGE* stub, uint32_t alignment);
// Adds the NDR size of the object at memory, described by the format string at format. For a pointer type,
// memory holds the pointer; a base type behind a simple pointer is read from where the pointer points.
void ndrBufferSize(MIDL_STUB_MESSAGE* stub, const uint8_t* memory, const uint8_t* format);
