// Base64 text (RFC 4648 alphabet, "=" padding, no line breaks) for bytes, NData and NString.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NMutableData;
class NString;

NSmartPtr<NString> NBase64Encode(const NData* data);
NSmartPtr<NString> NBase64EncodeBytes(const void* bytes, uint64_t length);
// Appends the text as ASCII bytes; returns the target's byte pointer.
uint8_t* NBase64AppendToData(const NData* source, NMutableData* target);
// Null when the text holds any character outside the alphabet (before the trailing "=").
NSmartPtr<NMutableData> NBase64Decode(const NString* text);
// 0-63, or -1 for a character outside the alphabet.
int32_t NBase64CharValue(char16_t character);
