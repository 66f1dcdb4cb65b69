// Multipart bodies ("multipart/form-data") as a server or a browser sends them. The first byte gives
// the boundary's length, the boundary follows, the rest is the body. The parts of a body that parses,
// joined again under a new boundary, parse to parts with the same data and content type, and with the
// same names and file names where the writer keeps them: it writes a quote or a line break as a
// percent escape, and the reader splits the disposition at every ";", quoted or not.
#include <algorithm>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "http/NMIMENode.h"

namespace {

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString(kNStringEncodingUTF8) : std::string();
}

bool keptByTheWriter(const std::string& text)
{
    return text.find_first_of("\";\r\n") == std::string::npos;
}

void checkSameParameter(const NString* before, const NString* after)
{
    std::string text = textOf(before);
    if (keptByTheWriter(text))
        ZV_FUZZ_CHECK(textOf(after) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    size_t boundaryLength = std::min<size_t>(1 + input.takeByte() % 40, input.length);
    NSmartPtr<NString> boundary = NString::stringWithBytes(input.bytes, boundaryLength, kNStringEncodingUTF8);
    if (boundary == nullptr)
        return 0;
    NSmartPtr<NData> body = NData::dataWithBytes(input.bytes + boundaryLength, input.length - boundaryLength);
    NSmartPtr<NMutableArray> parts = NMIMENode::partsFromBody(body, boundary);
    if (parts == nullptr)
        return 0;
    for (uint64_t i = 0; i < parts->count(); ++i) {
        auto part = parts->objectAtIndex(i).as<NMIMENode>();
        ZV_FUZZ_CHECK(part != nullptr);
        (void)part->contentType();
        (void)part->dispositionParameter(NSTR("name"));
    }
    NSmartPtr<NString> newBoundary;
    NSmartPtr<NMutableData> joined = NMIMENode::bodyFromParts(parts, newBoundary);
    if (joined == nullptr)
        return 0;
    NSmartPtr<NMutableArray> again = NMIMENode::partsFromBody(joined, newBoundary);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(again->count() == parts->count());
    for (uint64_t i = 0; i < parts->count(); ++i) {
        auto before = parts->objectAtIndex(i).as<NMIMENode>();
        auto after = again->objectAtIndex(i).as<NMIMENode>();
        ZV_FUZZ_CHECK(zvFuzzSameBytes(before->data(), after->data()));
        ZV_FUZZ_CHECK(textOf(before->contentType()) == textOf(after->contentType()));
        if (!keptByTheWriter(textOf(before->name())))
            continue;
        checkSameParameter(before->name(), after->name());
        checkSameParameter(before->filename(), after->filename());
    }
    return 0;
}
