// AES block cryptors in CBC and ECB mode, without padding: every length is a multiple of 16.
// A CBC cryptor keeps one chain per direction across calls until resetIV.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NData;
class NMutableData;

inline constexpr size_t kNAESBlockSize = 16;

// The operations both modes share. Failures are returned (and logged at debug level).
class NAESCryptor : public NObject {
    N_CLASS_NAME(NAESCryptor)
public:
    N_QUERY_INTERFACE(NObject)

    // Output null: in place.
    virtual NResult encrypt(const void* input, size_t length, void* output) = 0;
    // A new data of the same length holding the cipher text; null on failure.
    virtual NSmartPtr<NMutableData> encryptData(const NData* data);
    virtual NResult decrypt(const void* input, size_t length, void* output) = 0;
    virtual NSmartPtr<NMutableData> decryptData(const NData* data);
};

class NAESCryptorCBC : public NAESCryptor {
    N_CLASS_NAME(NAESCryptorCBC)
public:
    N_QUERY_INTERFACE(NAESCryptor)

    // Key of 128, 192 or 256 bits; a null IV means sixteen zero bytes. Null when the cipher
    // cannot be set up with that key.
    static NSmartPtr<NAESCryptorCBC> create(const void* key, uint32_t keyBits, const uint8_t* iv);

    // Both chains restart from the IV.
    virtual NResult resetIV(const uint8_t iv[16]) = 0;
};

class NAESCryptorECB : public NAESCryptor {
    N_CLASS_NAME(NAESCryptorECB)
public:
    N_QUERY_INTERFACE(NAESCryptor)

    static NSmartPtr<NAESCryptorECB> create(const void* key, uint32_t keyBits);
};
