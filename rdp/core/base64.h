// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the gateway's HTTP authentication headers.
#pragma once

#include <cstddef>
#include <cstdint>

// A new zero-terminated text of 4 * ceil(length / 3) characters (empty for no bytes), std::malloc'ed; null only
// when memory cannot be had.
char* crypto_base64_encode(const uint8_t* data, size_t length);
// Decodes exactly length characters, which must be a multiple of 4. Characters outside the alphabet count as
// padding, which may stand only at the end: in the last two places of the last quartet, the third only with the
// fourth. On success *data (std::malloc'ed, length / 4 * 3 bytes; null for an empty text) and *dataLength hold the
// bytes; on failure *data is null and false is returned.
bool crypto_base64_decode(const char* text, size_t length, uint8_t** data, size_t* dataLength);
