// The response object of the HTTP layer: status, version, header and a text or data body, turned
// into wire bytes by serializedData. It does no input or output itself.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPHeader.h"

class NHTTPMessage;

class NHTTPResponse : public NObject {
    N_CLASS_NAME(NHTTPResponse)
public:
    N_QUERY_INTERFACE(NObject)

    // statusText null gives the table text, version null "HTTP/1.1"; a header is copied.
    NHTTPResponse(int32_t statusCode, const NString* statusText, const NString* version, const NHTTPHeader* header);

    static NSmartPtr<NHTTPResponse> response();
    static NSmartPtr<NHTTPResponse> responseWithText(const NString* text);
    static NSmartPtr<NHTTPResponse> responseWithStatusAndText(const NString* text, int32_t statusCode);
    static NSmartPtr<NHTTPResponse> responseWithStatus(
        int32_t statusCode, const NString* statusText, const NString* version, const NHTTPHeader* header);
    static NSmartPtr<NHTTPResponse> responseWithData(const NData* data, const NString* contentType, int32_t statusCode);
    // Status, reason phrase, version and header of a parsed response message; the body is left to the caller.
    static NSmartPtr<NHTTPResponse> responseFromMessage(const NHTTPMessage* message);
    // "Unknown" for a code outside the table.
    static NSmartPtr<NString> statusTextForCode(int32_t code);

    int32_t statusCode() const { return m_statusCode; }
    void setStatusCode(int32_t code) { m_statusCode = code; }
    NSmartPtr<NString> statusText() const { return m_statusText; }
    NSmartPtr<NString> version() const { return m_version; }
    void setVersion(const NString* version) { m_version = const_cast<NString*>(version); }
    NSmartPtr<NHTTPHeader> header() const { return m_header; }
    NSmartPtr<NMutableString> textBody() const { return m_textBody; }
    NSmartPtr<NData> dataBody() const { return m_dataBody; }

    // Drops the data body.
    void appendText(const NString* text);
    // Drops the text body; keeps the data itself.
    void setBodyData(const NData* data);

    // Goes out with the table text of the status, whatever statusText holds. Null when the version or a
    // field holds CR, LF or NUL.
    NSmartPtr<NData> serializedData() const;
    NSmartPtr<NString> description() const override;

private:
    int32_t m_statusCode;
    NSmartPtr<NString> m_version;
    NSmartPtr<NString> m_statusText;
    NStringEncoding m_textEncoding = kNStringEncodingUTF8;
    NSmartPtr<NHTTPHeader> m_header;
    NSmartPtr<NMutableString> m_textBody;
    NSmartPtr<NData> m_dataBody;
};
