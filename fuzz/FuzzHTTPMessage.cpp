// HTTP/1.x requests and responses as a peer sends them. The first byte chooses requests or responses,
// the size of the pieces the bytes arrive in and whether only the header is wanted; the rest is what
// the peer sent. Parsing in pieces ends as parsing at once does, and a complete header written again
// parses to the same header lines, but for the spaces that end a line (a repeated field joins an empty
// value as "a, ", which reads back as "a,") and the order of the fields.
#include <algorithm>
#include <string>
#include <vector>

#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPMessage.h"

namespace {

struct Parsed {
    NSmartPtr<NHTTPMessage> message;
    int32_t result = 0;
    uint64_t consumed = 0;
};

Parsed parse(bool requests, const uint8_t* bytes, size_t length, size_t piece, uint32_t flags)
{
    Parsed parsed;
    parsed.message = requests ? NHTTPMessage::newRequestParser() : NHTTPMessage::newResponseParser();
    size_t offset = 0;
    while (offset < length) {
        size_t count = std::min(piece, length - offset);
        uint64_t taken = 0;
        parsed.result = parsed.message->appendBytes(bytes + offset, count, &taken, flags);
        ZV_FUZZ_CHECK(taken <= count);
        offset += taken;
        parsed.consumed = offset;
        // A complete message takes no more bytes: what follows belongs to the next one.
        if (parsed.result < 0 || taken < count || parsed.message->isComplete())
            break;
    }
    return parsed;
}

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString(kNStringEncodingUTF8) : std::string("(null)");
}

// The lines of a header text, each without the spaces that end it, the field lines sorted: a
// header keeps one entry per name in a hash table, so the order it writes them in is its own.
std::vector<std::string> headerLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < text.size()) {
        size_t lineEnd = text.find("\r\n", position);
        size_t end = lineEnd == std::string::npos ? text.size() : lineEnd;
        size_t kept = end;
        while (kept > position && text[kept - 1] == ' ')
            --kept;
        lines.emplace_back(text, position, kept - position);
        position = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
    }
    if (lines.size() > 1)
        std::sort(lines.begin() + 1, lines.end());
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    bool requests = (choice & 1) != 0;
    uint32_t flags = (choice & 2) != 0 ? NHTTPMessage::kHeaderOnly : 0;
    size_t piece = 1 + (choice >> 2) * 5;

    Parsed whole = parse(requests, input.bytes, input.length, input.length + 1, flags);
    Parsed pieces = parse(requests, input.bytes, input.length, piece, flags);
    // A line longer than an unfinished line may be is refused only when it arrives in pieces.
    if (input.length <= NHTTPMessage::kMaxUnfinishedLine) {
        ZV_FUZZ_CHECK(pieces.result == whole.result);
        ZV_FUZZ_CHECK(pieces.message->parseState() == whole.message->parseState());
        if (whole.result == 0)
            ZV_FUZZ_CHECK(pieces.consumed == whole.consumed);
        ZV_FUZZ_CHECK(textOf(pieces.message->headerText()) == textOf(whole.message->headerText()));
        ZV_FUZZ_CHECK(zvFuzzSameBytes(pieces.message->body(), whole.message->body()));
    }
    (void)whole.message->description();
    if (!whole.message->isHeaderComplete())
        return 0;
    NSmartPtr<NString> header = whole.message->headerText();
    if (header == nullptr)
        return 0;
    std::string text = header->stdString(kNStringEncodingUTF8);
    Parsed again = parse(requests, reinterpret_cast<const uint8_t*>(text.data()), text.size(), text.size() + 1,
        NHTTPMessage::kHeaderOnly);
    ZV_FUZZ_CHECK(again.result == 0);
    ZV_FUZZ_CHECK(again.message->isHeaderComplete());
    ZV_FUZZ_CHECK(headerLines(textOf(again.message->headerText())) == headerLines(text));
    return 0;
}
