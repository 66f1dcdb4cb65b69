#include "http/NHTTPCredential.h"

namespace {

uint64_t hashOf(const NString* text)
{
    return text != nullptr ? text->hash() : 0;
}

} // namespace

NHTTPProtectionSpace::NHTTPProtectionSpace(
    NString* host, int32_t port, NString* protocol, NString* realm, NString* authenticationMethod)
    : m_host(host)
    , m_port(port)
    , m_protocol(protocol)
    , m_realm(realm)
    , m_authenticationMethod(authenticationMethod)
{
}

bool NHTTPProtectionSpace::isEqual(const NObject* other) const
{
    auto* space = queryInterfaceAs<NHTTPProtectionSpace>(other);
    return space != nullptr && NObjectEquals(m_host.get(), space->m_host.get()) && m_port == space->m_port
        && NObjectEquals(m_protocol.get(), space->m_protocol.get())
        && NObjectEquals(m_realm.get(), space->m_realm.get())
        && NObjectEquals(m_authenticationMethod.get(), space->m_authenticationMethod.get());
}

uint64_t NHTTPProtectionSpace::hash() const
{
    return hashOf(m_host) ^ uint64_t(int64_t(m_port)) ^ hashOf(m_protocol) ^ hashOf(m_realm)
        ^ hashOf(m_authenticationMethod);
}

NSmartPtr<NString> NHTTPProtectionSpace::description() const
{
    auto textOf = [](const NSmartPtr<NString>& text) { return text != nullptr ? text->stdString() : std::string(); };
    std::string line = "<NHTTPProtectionSpace host: " + textOf(m_host) + " port: " + std::to_string(m_port) + " proto: "
        + textOf(m_protocol) + " realm: " + textOf(m_realm) + " auth: " + textOf(m_authenticationMethod) + ">";
    return NString::stringWithStdString(line);
}

NHTTPCredential::NHTTPCredential(NString* user, NString* password)
    : m_user(user)
    , m_password(password)
{
}

NSmartPtr<NHTTPCredential> NHTTPCredential::credentialWithUser(NString* user, NString* password)
{
    return nMake<NHTTPCredential>(user, password);
}

NSmartPtr<NString> NHTTPCredential::description() const
{
    std::string user = m_user != nullptr ? m_user->stdString() : std::string();
    return NString::stringWithStdString("<NHTTPCredential user: " + user + ">");
}

NSmartPtr<NMutableDictionary> NHTTPCredentialStorage::credentialsForProtectionSpace(
    const NHTTPProtectionSpace* space) const
{
    return space != nullptr ? m_credentials->objectForKeyAs<NMutableDictionary>(space) : nullptr;
}

void NHTTPCredentialStorage::setCredential(NHTTPCredential* credential, NHTTPProtectionSpace* space)
{
    if (credential == nullptr || credential->user() == nullptr || space == nullptr)
        return;
    NSmartPtr<NMutableDictionary> users = credentialsForProtectionSpace(space);
    if (users != nullptr) {
        users->setObject(credential, credential->user());
        return;
    }
    m_credentials->setObject(NMutableDictionary::dictionaryWithObject(credential, credential->user()), space);
}

void NHTTPCredentialStorage::removeCredentialsForProtectionSpace(const NHTTPProtectionSpace* space)
{
    if (space != nullptr)
        m_credentials->removeObjectForKey(space);
}
