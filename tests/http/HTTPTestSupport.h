// Helpers of the HTTP message tests: feeding a parser in pieces and reading results as plain text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPMessage.h"

namespace httptest {

inline std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string("(none)");
}

inline std::string bytes(const NData* data)
{
    return data != nullptr ? data->stdString() : std::string("(none)");
}

inline NSmartPtr<NData> dataOf(const std::string& bytes)
{
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

inline NSmartPtr<NString> str(const std::string& value)
{
    return NString::stringWithStdString(value);
}

using Lines = std::vector<std::pair<std::string, std::string>>;

inline Lines fieldLines(const NHTTPHeader* header)
{
    Lines result;
    header->forEachLine(
        [&](const NString* name, const NString* value) { result.emplace_back(text(name), text(value)); });
    std::sort(result.begin(), result.end());
    return result;
}

// What one parser made of its input: everything a split of the input must not change.
struct Parsed {
    int32_t result = 0;
    uint32_t state = 0;
    uint32_t mode = 0;
    uint64_t consumed = 0;
    std::string method, uri, version, reason, body;
    int32_t status = 0;
    Lines fields;
    NSmartPtr<NHTTPMessage> message;

    bool operator==(const Parsed& other) const
    {
        return result == other.result && state == other.state && mode == other.mode && consumed == other.consumed
            && method == other.method && uri == other.uri && version == other.version && reason == other.reason
            && body == other.body && status == other.status && fields == other.fields;
    }
};

// Feeds the input in pieces of chunk bytes (0: whole) until it fails, is used up or a piece is not
// taken whole (the message ended or kHeaderOnly kept the body back).
inline Parsed parse(bool request, const std::string& input, size_t chunk = 0, uint32_t flags = 0)
{
    Parsed parsed;
    parsed.message = request ? NHTTPMessage::newRequestParser() : NHTTPMessage::newResponseParser();
    size_t step = chunk == 0 ? std::max<size_t>(input.size(), 1) : chunk;
    for (size_t at = 0; at < input.size(); at += step) {
        bool headerOnly = (flags & NHTTPMessage::kHeaderOnly) != 0;
        if (parsed.message->isComplete() || (headerOnly && parsed.message->isHeaderComplete()))
            break;
        size_t length = std::min(step, input.size() - at);
        uint64_t consumed = 0;
        parsed.result = parsed.message->appendBytes(input.data() + at, length, &consumed, flags);
        if (parsed.result < 0)
            break;
        parsed.consumed += consumed;
        if (consumed < length)
            break;
    }
    if (input.empty())
        parsed.result = parsed.message->appendBytes("", 0, &parsed.consumed, flags);
    NHTTPMessage* message = parsed.message;
    parsed.state = message->parseState();
    parsed.mode = message->mode();
    parsed.method = text(message->method());
    parsed.uri = text(message->uri());
    parsed.version = text(message->version());
    parsed.reason = text(message->reasonPhrase());
    parsed.status = message->statusCode();
    parsed.body = bytes(message->body());
    parsed.fields = fieldLines(message->header());
    return parsed;
}

inline constexpr size_t kPieceSizes[] = { 0, 1, 2, 7 };

} // namespace httptest
