// The wire form of one HTTP/1.x message. A parsing message is an incremental parser fed with
// received bytes in pieces of any size; a built message is filled through setters and serialized.
// Bodies are taken by their declared "Content-Length" only.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPHeader.h"

class NInputStream;

// An unfinished header line or the header block is too long.
inline constexpr int32_t kNResultHTTPHeaderTooLong = -602;
// The declared "Content-Length" is negative or too large.
inline constexpr int32_t kNResultHTTPBadContentLength = -603;

class NHTTPMessage : public NObject {
    N_CLASS_NAME(NHTTPMessage)
public:
    N_QUERY_INTERFACE(NObject)

    enum Mode : uint32_t {
        kParseRequest = 0,
        kParseResponse = 1,
        kBuiltRequest = 2,
        kBuiltResponse = 3,
    };
    enum ParseState : uint32_t {
        kStartLine = 0,
        kHeaderFields = 1,
        kBody = 2,
        kComplete = 3,
    };
    // appendBytes flag: stop after the header, leaving body bytes unconsumed.
    static constexpr uint32_t kHeaderOnly = 1;
    // A line still waiting for its end may hold this many bytes.
    static constexpr uint64_t kMaxUnfinishedLine = 16384;
    // The start line and the fields together, line ends included; a peer cannot make us keep more.
    static constexpr uint64_t kMaxHeaderBlock = 65536;
    static constexpr int64_t kMaxBodyLength = 4294967295;

    explicit NHTTPMessage(Mode mode);

    static NSmartPtr<NHTTPMessage> newRequestParser();
    static NSmartPtr<NHTTPMessage> newResponseParser();
    static NSmartPtr<NHTTPMessage> newRequest(const NString* method, const NString* uri, const NString* version);
    static NSmartPtr<NHTTPMessage> newResponse(int32_t statusCode, const NString* reasonPhrase, const NString* version);

    // Feeds received bytes: 0 or a negative code. consumed (may be null) receives how many bytes were
    // taken; bytes after the message, after a failing line or kept back by kHeaderOnly stay with the caller.
    int32_t appendBytes(const void* bytes, uint64_t length, uint64_t* consumed, uint32_t flags);
    bool isHeaderComplete() const { return m_parseState == kBody || m_parseState == kComplete; }
    bool isComplete() const { return m_parseState == kComplete; }
    // Body bytes still expected once the header is complete.
    int64_t bodyRemaining() const { return m_bodyRemaining; }
    void markComplete();

    Mode mode() const { return m_mode; }
    ParseState parseState() const { return m_parseState; }
    NSmartPtr<NString> method() const { return m_method; }
    NSmartPtr<NString> uri() const { return m_uri; }
    NSmartPtr<NString> version() const { return m_version; }
    int32_t statusCode() const { return m_statusCode; }
    NSmartPtr<NString> reasonPhrase() const { return m_reasonPhrase; }
    NSmartPtr<NHTTPHeader> header() const { return m_header; }
    NSmartPtr<NMutableData> body() const { return m_body; }

    void setMethod(const NString* method) { m_method = const_cast<NString*>(method); }
    void setURI(const NString* uri) { m_uri = const_cast<NString*>(uri); }
    void setVersion(const NString* version) { m_version = const_cast<NString*>(version); }
    void setStatusCode(int32_t statusCode) { m_statusCode = statusCode; }
    void setReasonPhrase(const NString* reasonPhrase) { m_reasonPhrase = const_cast<NString*>(reasonPhrase); }
    // Keeps a copy: later changes of the caller's header do not reach the message.
    void setHeader(const NHTTPHeader* header);
    // Built messages only; keeps a copy of the bytes. Null is ignored.
    void setBody(const NData* body);

    // Appends the field lines; false, appending nothing, when a name or value holds CR, LF or NUL.
    bool serializeHeader(NMutableString* text) const;
    // Start line, field lines and the empty line; null while a parser's header is incomplete, and
    // null when a part of the header holds CR, LF or NUL, which would let it forge lines of its own.
    NSmartPtr<NString> headerText() const;
    // The header text in UTF-8 followed by the body; null where headerText is.
    NSmartPtr<NData> serializedData() const;
    NSmartPtr<NString> description() const override;

    // Blocking readers that take one byte at a time, so that nothing after the header (or message)
    // is taken from the stream: 0, the stream's error or the parser's.
    int32_t readHeaderFromStream(NInputStream* stream);
    int32_t readMessageFromStream(NInputStream* stream);

private:
    int32_t parseHeaderLine();
    int32_t parseStartLine(const uint8_t* line, uint64_t length);
    int32_t parseFieldLine(const uint8_t* line, uint64_t length);
    int32_t finishHeader();
    uint64_t appendBody(const uint8_t* bytes, uint64_t length, int32_t& result);
    int32_t readByteByByte(NInputStream* stream, bool headerOnly);

    Mode m_mode;
    NSmartPtr<NString> m_method;
    NSmartPtr<NString> m_version;
    int32_t m_statusCode = 0;
    NSmartPtr<NString> m_uri;
    NSmartPtr<NString> m_reasonPhrase;
    NSmartPtr<NMutableData> m_body;
    NSmartPtr<NHTTPHeader> m_header;
    ParseState m_parseState = kStartLine;
    NSmartPtr<NMutableData> m_lineBuffer;
    int64_t m_bodyRemaining = 0;
    // Bytes of the header block taken so far, line ends included.
    uint64_t m_headerBytes = 0;
    // The last appendBytes left the body to the caller.
    bool m_headerOnly = false;
};
