// A parsed hierarchical URL ("scheme://user:password@host:port/path?query#fragment"): an immutable
// record of components, made from text or from components and turned back into text. It also knows
// the default ports of the remote-access schemes.
#pragma once

#include "CvShared/core/NObject.h"

class NDictionary;
class NMutableDictionary;
class NNumber;
class NString;

class NURL : public NObject {
    N_CLASS_NAME(NURL)
public:
    N_QUERY_INTERFACE(NObject)

    // Null when the text is no hierarchical URL with an authority.
    static NSmartPtr<NURL> URLWithString(const NString* text);
    // Holds exactly the given values: no default port is filled in and nothing is decoded.
    static NSmartPtr<NURL> URLWithComponents(const NString* scheme, const NString* host, const NNumber* port,
        const NString* path, const NString* query, const NString* user, const NString* password);

    static NSmartPtr<NNumber> defaultPortForScheme(const NString* scheme);
    // The pairs "key=value" joined by "&", "+" read as a space, both sides percent-decoded.
    static NSmartPtr<NMutableDictionary> parseParameters(const NString* text);
    static NSmartPtr<NString> queryStringFromParameters(const NDictionary* parameters);

    NSmartPtr<NString> scheme() const { return m_scheme; }
    NSmartPtr<NString> host() const { return m_host; }
    NSmartPtr<NNumber> port() const { return m_port; }
    // The path percent-decoded as UTF-8; empty when the URL has none.
    NSmartPtr<NString> path() const { return m_path; }
    // The path as it appears in the text, escapes kept.
    NSmartPtr<NString> rawPath() const { return m_rawPath; }
    NSmartPtr<NString> query() const { return m_query; }
    NSmartPtr<NString> user() const { return m_user; }
    NSmartPtr<NString> password() const { return m_password; }
    NSmartPtr<NString> fragment() const { return m_fragment; }

    NSmartPtr<NString> absoluteString() const;
    // Path, query and fragment only: what an HTTP request line carries.
    NSmartPtr<NString> relativeString() const;
    // The query's and the fragment's parameters (the fragment's win); null when there are neither.
    NSmartPtr<NMutableDictionary> parameters() const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // Never shows the password.
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override { return nullptr; }

    NURL() = default;
    ~NURL() override;

private:
    NSmartPtr<NString> buildString(bool withAuthority, bool maskPassword) const;

    NSmartPtr<NString> m_scheme;
    NSmartPtr<NString> m_host;
    NSmartPtr<NNumber> m_port;
    NSmartPtr<NString> m_query;
    NSmartPtr<NString> m_path;
    NSmartPtr<NString> m_rawPath;
    NSmartPtr<NString> m_user;
    NSmartPtr<NString> m_password;
    NSmartPtr<NString> m_fragment;
};
