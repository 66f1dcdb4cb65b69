// The request object of the HTTP layer: URL, method, version, header, body and multipart form
// parts, turned into wire bytes by serializedData. NMutableHTTPRequest is its changeable form.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "http/NHTTPHeader.h"
#include "http/NMIMENode.h"

class NHTTPMessage;

class NHTTPRequest : public NObject {
    N_CLASS_NAME(NHTTPRequest)
public:
    N_QUERY_INTERFACE(NObject)

    // Keeps a copy of the header; without one, a new header with "Host" from the URL.
    NHTTPRequest(const NURL* url, const NString* method, const NString* version, const NHTTPHeader* header,
        const NData* body, const NArray* parts);

    // "GET" when method is null, "HTTP/1.1", "Host" from the URL.
    static NSmartPtr<NHTTPRequest> requestWithURL(const NURL* url, const NString* method = nullptr);
    // A received request message as a request; null for another kind of message, a URI that makes no
    // URL, or a relative URI without "Host".
    static NSmartPtr<NHTTPRequest> requestWithMessage(const NHTTPMessage* message);

    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;
    NSmartPtr<NString> description() const override;

    NSmartPtr<NURL> url() const { return m_url; }
    NSmartPtr<NString> method() const { return m_method; }
    NSmartPtr<NString> version() const { return m_version; }
    // The request's own header: changing it changes the request.
    NSmartPtr<NHTTPHeader> header() const { return m_header; }
    NSmartPtr<NData> body() const { return m_body; }
    NSmartPtr<NMutableArray> parts() const { return m_parts; }

    // Query, form or JSON body and multipart parts as one dictionary; a key without "=" maps to NNull
    // and a file part maps to the part itself.
    NSmartPtr<NMutableDictionary> parameters() const;
    // The wire bytes, with the URL's absolute form as target when absoluteForm is set (requests to
    // a proxy). Null when the method, target or a field holds CR, LF or NUL.
    NSmartPtr<NData> serializedData(bool absoluteForm) const;
    // The target of the request line: path and query (origin form), or the absolute URL.
    NSmartPtr<NString> requestTarget(bool absoluteForm) const;

protected:
    // Sets "Host" to the URL's host and, when it has one, its port.
    void setHostFromURL();

    NSmartPtr<NURL> m_url;
    NSmartPtr<NString> m_method;
    NSmartPtr<NString> m_version;
    NSmartPtr<NHTTPHeader> m_header;
    NSmartPtr<NData> m_body;
    NSmartPtr<NMutableArray> m_parts;
};

class NMutableHTTPRequest : public NHTTPRequest {
    N_CLASS_NAME(NMutableHTTPRequest)
public:
    N_QUERY_INTERFACE(NHTTPRequest)

    // As NHTTPRequest, but "Host" always comes from the URL, replacing one in the given header.
    NMutableHTTPRequest(const NURL* url, const NString* method, const NString* version, const NHTTPHeader* header,
        const NData* body, const NArray* parts);

    static NSmartPtr<NMutableHTTPRequest> requestWithURL(const NURL* url, const NString* method = nullptr,
        const NString* version = nullptr, const NHTTPHeader* header = nullptr, const NData* body = nullptr);

    // "Host" stays as it is.
    void setURL(const NURL* url) { m_url = const_cast<NURL*>(url); }
    void setMethod(const NString* method) { m_method = const_cast<NString*>(method); }
    void setVersion(const NString* version) { m_version = const_cast<NString*>(version); }
    // A "multipart/form-data" body is also split into parts; when it does not parse the parts stay.
    void setBody(const NData* body);
    // Keeps the array itself.
    void setParts(NMutableArray* parts) { m_parts = parts; }
    void addPart(NMIMENode* part);
};
