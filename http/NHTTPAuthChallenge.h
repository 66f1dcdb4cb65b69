// A server's HTTP authentication challenge and the "Authorization" value that answers it: Digest
// (MD5 and MD5-sess, quality of protection "auth") and Basic. The parser reads the challenges of
// "WWW-Authenticate" values (RFC 7235: several per line, quoted strings with escapes).
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPCredential.h"

class NArray;

// One challenge as written: its scheme and its parameters, names in lower case.
struct NHTTPChallengeText {
    NSmartPtr<NString> scheme;
    NSmartPtr<NMutableDictionary> parameters;
};

class NHTTPAuthChallenge : public NObject {
    N_CLASS_NAME(NHTTPAuthChallenge)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NHTTPAuthChallenge(NHTTPProtectionSpace* space);

    NSmartPtr<NHTTPProtectionSpace> protectionSpace() const { return m_protectionSpace; }

    // Every challenge of one header value, in order; hostile text gives fewer challenges, never a failure.
    static std::vector<NHTTPChallengeText> parseChallenges(const NString* value);
    // The parameters of the first challenge in the value; empty when it has none.
    static NSmartPtr<NMutableDictionary> parseChallengeParameters(const NString* value);
    // Of the challenges of all the values (the lines of "WWW-Authenticate"): the first Digest one with
    // an algorithm this client answers, else the first Basic one. False when there is neither.
    static bool chooseChallenge(const NArray* values, NHTTPChallengeText& chosen);

protected:
    ~NHTTPAuthChallenge() override = default;

private:
    const NSmartPtr<NHTTPProtectionSpace> m_protectionSpace;
};

class NHTTPDigestAuthChallenge final : public NHTTPAuthChallenge {
    N_CLASS_NAME(NHTTPDigestAuthChallenge)
public:
    N_QUERY_INTERFACE(NHTTPAuthChallenge)

    NHTTPDigestAuthChallenge(NHTTPProtectionSpace* space, NString* realm, NString* qop, NString* nonce,
        NString* algorithm, NString* opaque = nullptr);

    // 0 and the "Authorization" value, or -1 (missing realm, nonce, user name or password; an
    // algorithm other than MD5 and MD5-sess; a qop offer without "auth"). Each answer counts one up.
    int32_t response(
        const NString* method, const NString* uri, const NHTTPCredential* credential, NSmartPtr<NString>& value);
    // Tests put a known client nonce in place of a random one.
    void setClientNonceForTesting(NString* cnonce) { m_fixedClientNonce = cnonce; }

    NSmartPtr<NString> realm() const { return m_realm; }
    NSmartPtr<NString> qop() const { return m_qop; }
    NSmartPtr<NString> nonce() const { return m_nonce; }
    NSmartPtr<NString> algorithm() const { return m_algorithm; }
    NSmartPtr<NString> opaque() const { return m_opaque; }
    uint32_t nonceCount() const { return m_nonceCount; }

protected:
    ~NHTTPDigestAuthChallenge() override = default;

private:
    const NSmartPtr<NString> m_realm;
    const NSmartPtr<NString> m_qop;
    const NSmartPtr<NString> m_nonce;
    const NSmartPtr<NString> m_algorithm;
    const NSmartPtr<NString> m_opaque;
    uint32_t m_nonceCount = 1;
    NSmartPtr<NString> m_fixedClientNonce;
};

class NHTTPBasicAuthChallenge final : public NHTTPAuthChallenge {
    N_CLASS_NAME(NHTTPBasicAuthChallenge)
public:
    N_QUERY_INTERFACE(NHTTPAuthChallenge)

    explicit NHTTPBasicAuthChallenge(NHTTPProtectionSpace* space);

    // 0 and "Basic " with the Base64 of the UTF-8 "user:password", or -1 without user name or password.
    static int32_t response(const NHTTPCredential* credential, NSmartPtr<NString>& value);

protected:
    ~NHTTPBasicAuthChallenge() override = default;
};
