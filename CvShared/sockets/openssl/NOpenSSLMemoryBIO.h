// Reading PEM text out of our own buffers: a memory BIO over an NData, and the passphrase callback
// that refuses instead of prompting on the terminal.
#pragma once

#include <cstdint>
#include <memory>

#include <openssl/bio.h>

#include "CvShared/core/NData.h"

namespace NOpenSSL {

struct BIODeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;

// A read-only BIO over the bytes of data; none for no data or more than the library's int can count.
inline BIOPtr memoryBIO(const NData* data)
{
    if (data == nullptr || data->length() == 0 || data->length() > uint64_t(INT32_MAX))
        return nullptr;
    return BIOPtr(BIO_new_mem_buf(data->bytes(), int(data->length())));
}

// Passphrase callback: an encrypted PEM block is refused, never prompted for.
inline int noPassphrase(char*, int, int, void*)
{
    return -1;
}

} // namespace NOpenSSL
