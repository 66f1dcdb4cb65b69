// The login of the own protocol: the application's answer to the offered authentication types, and
// the Diffie-Hellman exchange that turns it into message 17 and a 16-byte key.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/text/NString.h"

class ZVPMessageDHParams;

class ZVPClientAuthCredentials final : public NObject {
    N_CLASS_NAME(ZVPClientAuthCredentials)
public:
    N_QUERY_INTERFACE(NObject)
    void setCredentials(NString* userName, NString* password)
    {
        m_userName = userName;
        m_password = password;
    }
    int32_t m_authType = 0;
    NSmartPtr<NString> m_userName;
    // Password or access code.
    NSmartPtr<NString> m_password;
    // The session token of type 9.
    NSmartPtr<NData> m_token;
    // Keep the answer in the computer's settings.
    bool m_store = false;
};

class ZVPClientAuthDH2 final : public NObject {
    N_CLASS_NAME(ZVPClientAuthDH2)
public:
    N_QUERY_INTERFACE(NObject)
    // Prime lengths the client accepts, in bytes.
    static constexpr uint64_t kMinPrimeLength = 64;
    static constexpr uint64_t kMaxPrimeLength = 1024;
    static constexpr uint64_t kCredentialBlock = 128;

    // Checks the parameters (-10104 for a length outside 64-1024 or g or B outside 2 ... p-2, before any
    // computation), then builds the answer of message 17: AES-128-ECB(key, credentials block) and A.
    // -1 when a computation fails.
    int32_t answer(const ZVPMessageDHParams& parameters, const ZVPClientAuthCredentials* credentials,
        NSmartPtr<NData>* out);
    // The derived key (16 bytes), null before a successful answer.
    NSmartPtr<NData> key() const { return m_key; }

private:
    NSmartPtr<NData> m_key;
    NSmartPtr<NAESCryptorECB> m_cryptor;
};
