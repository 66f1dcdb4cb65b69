// What HTTP authentication carries between a connection and its owner: where a credential applies
// (a protection space), the credential itself (a user name and password), and a store of credentials
// per protection space, one per user name.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

class NHTTPProtectionSpace final : public NObject {
    N_CLASS_NAME(NHTTPProtectionSpace)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPProtectionSpace(NString* host, int32_t port, NString* protocol, NString* realm, NString* authenticationMethod);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

    NSmartPtr<NString> host() const { return m_host; }
    int32_t port() const { return m_port; }
    NSmartPtr<NString> protocol() const { return m_protocol; }
    NSmartPtr<NString> realm() const { return m_realm; }
    NSmartPtr<NString> authenticationMethod() const { return m_authenticationMethod; }

protected:
    ~NHTTPProtectionSpace() override = default;

private:
    const NSmartPtr<NString> m_host;
    const int32_t m_port;
    const NSmartPtr<NString> m_protocol;
    const NSmartPtr<NString> m_realm;
    const NSmartPtr<NString> m_authenticationMethod;
};

class NHTTPCredential final : public NObject {
    N_CLASS_NAME(NHTTPCredential)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPCredential(NString* user, NString* password);
    static NSmartPtr<NHTTPCredential> credentialWithUser(NString* user, NString* password);

    NSmartPtr<NString> user() const { return m_user; }
    NSmartPtr<NString> password() const { return m_password; }
    // Never the password: credentials end up in logs as items.
    NSmartPtr<NString> description() const override;

protected:
    ~NHTTPCredential() override = default;

private:
    const NSmartPtr<NString> m_user;
    const NSmartPtr<NString> m_password;
};

// Not locked: used on the thread of the connection it is attached to.
class NHTTPCredentialStorage final : public NObject {
    N_CLASS_NAME(NHTTPCredentialStorage)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPCredentialStorage() = default;

    // The space's dictionary from user name to credential, shared with the storage; null when none.
    NSmartPtr<NMutableDictionary> credentialsForProtectionSpace(const NHTTPProtectionSpace* space) const;
    // Replaces a credential of the same user name in the space; other users stay.
    void setCredential(NHTTPCredential* credential, NHTTPProtectionSpace* space);
    void removeCredentialsForProtectionSpace(const NHTTPProtectionSpace* space);

protected:
    ~NHTTPCredentialStorage() override = default;

private:
    NSmartPtr<NMutableDictionary> m_credentials = NMutableDictionary::dictionary();
};
