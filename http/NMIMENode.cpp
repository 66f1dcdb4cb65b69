#include "http/NMIMENode.h"

#include <cstring>
#include <string>

namespace {

// Name and file name sit inside double quotes of the disposition line: a quote or a line break in them
// would end the parameter or the line.
void appendQuotedParameter(NMutableData* body, const NString* text)
{
    if (text == nullptr)
        return;
    std::string escaped;
    for (char byte : text->stdString()) {
        if (byte == '"')
            escaped += "%22";
        else if (byte == '\r')
            escaped += "%0D";
        else if (byte == '\n')
            escaped += "%0A";
        else
            escaped += byte;
    }
    body->appendBytes(escaped.data(), escaped.size());
}

void appendText(NMutableData* body, const char* text)
{
    body->appendBytes(text, std::char_traits<char>::length(text));
}

void appendString(NMutableData* body, const NString* text)
{
    if (text == nullptr)
        return;
    std::string bytes = text->stdString();
    body->appendBytes(bytes.data(), bytes.size());
}

NSmartPtr<NString> chooseBoundary()
{
    char letters[8];
    for (char& letter : letters)
        letter = char('a' + NRandomNumber() % 25);
    return NString::stringWithBytes(letters, sizeof letters, kNStringEncodingASCII);
}

bool anyPartContains(const NArray* parts, const NData* needle)
{
    for (uint64_t i = 0; i < parts->count(); ++i) {
        const NMIMENode* part = queryInterfaceAs<NMIMENode>(parts->rawObjectAtIndex(i));
        NSmartPtr<NData> data = part != nullptr ? part->data() : nullptr;
        if (data != nullptr && data->rangeOfData(needle, 0, 0, data->length()).location != NNotFound)
            return true;
    }
    return false;
}

NSmartPtr<NData> asciiBytes(const char* text, const NString* boundary)
{
    NSmartPtr<NString> joined = NString::stringWithCFormat(text, boundary);
    return joined != nullptr ? joined->dataUsingEncoding(kNStringEncodingASCII) : nullptr;
}

} // namespace

NMIMENode::NMIMENode()
    : m_headers(NMutableDictionary::dictionary())
{
}

NSmartPtr<NMIMENode> NMIMENode::node()
{
    return nMake<NMIMENode>();
}

NSmartPtr<NMIMENode> NMIMENode::textPart(const NString* name, const NString* value)
{
    NSmartPtr<NMIMENode> part = node();
    part->setData(value != nullptr ? value->dataUsingEncoding(kNStringEncodingUTF8) : nullptr);
    part->setContentType(NSTR("text/plain; charset=utf-8"));
    part->setName(name);
    return part;
}

void NMIMENode::setHeader(const NString* value, const NString* name)
{
    m_headers->setObject(const_cast<NString*>(value), const_cast<NString*>(name));
}

void NMIMENode::setData(const NData* data)
{
    m_data = const_cast<NData*>(data);
    m_name = dispositionParameter(NSTR("name"));
    m_filename = dispositionParameter(NSTR("filename"));
}

NSmartPtr<NString> NMIMENode::contentType() const
{
    return m_headers->stringObjectForKey(NSTR("content-type"));
}

void NMIMENode::setContentType(const NString* value)
{
    setHeader(value, NSTR("content-type"));
}

NSmartPtr<NString> NMIMENode::dispositionParameter(const NString* key) const
{
    NSmartPtr<NString> disposition = m_headers->stringObjectForKey(NSTR("content-disposition"));
    if (disposition == nullptr || key == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> pieces = disposition->componentsSeparatedByString(NSTR(";"));
    const uint64_t keyLength = key->length();
    for (uint64_t i = 0; i < pieces->count(); ++i) {
        NSmartPtr<NString> piece = queryInterfaceAs<NString>(pieces->rawObjectAtIndex(i))->stringByTrimmingWhitespace();
        if (!piece->hasPrefix(key))
            continue;
        // key="value": the value sits between the quote after "=" and the last character.
        if (piece->length() < keyLength + 3)
            return nullptr;
        return piece->substringWithRange(keyLength + 2, piece->length() - keyLength - 3);
    }
    return nullptr;
}

bool NMIMENode::readHeaderBlock(const NString* block)
{
    std::u16string_view text = block->view();
    size_t position = 0;
    for (;;) {
        size_t lineEnd = text.find(u"\r\n", position);
        if (lineEnd == text.npos)
            return false;
        std::u16string_view line = text.substr(position, lineEnd - position);
        if (line.empty())
            return true;
        size_t colon = line.find(u':');
        if (colon == line.npos)
            return false;
        NSmartPtr<NString> name = NString::stringWithCharacters(line.data(), colon)->lowercaseString();
        NSmartPtr<NString> value = NString::stringWithCharacters(line.data() + colon + 1, line.size() - colon - 1)
                                       ->stringByTrimmingWhitespace();
        m_headers->setObject(value, name);
        position = lineEnd + 2;
    }
}

NSmartPtr<NMutableArray> NMIMENode::partsFromBody(const NData* body, const NString* boundary)
{
    if (body == nullptr || boundary == nullptr)
        return nullptr;
    NSmartPtr<NData> delimiter = asciiBytes("--%N", boundary);
    NSmartPtr<NData> separator = asciiBytes("\r\n--%N", boundary);
    if (delimiter == nullptr || separator == nullptr)
        return nullptr;
    static const char kHeaderEnd[] = "\r\n\r\n";
    static const char kClosingMark[] = "--\r\n";
    const uint64_t total = body->length();
    if (body->rangeOfData(delimiter, 0, 0, total).location != 0)
        return nullptr;

    NSmartPtr<NMutableArray> parts = NMutableArray::array();
    uint64_t start = delimiter->length();
    for (;;) {
        uint64_t separatorAt = body->rangeOfData(separator, 0, start, total - start).location;
        if (separatorAt == NNotFound)
            return nullptr;
        uint64_t headerEndAt = body->rangeOfBytes(kHeaderEnd, 4, 0, start, total - start).location;
        if (headerEndAt == NNotFound || headerEndAt + 4 > separatorAt)
            return nullptr;
        // The two bytes after the delimiter (its line end) are skipped unread.
        NSmartPtr<NMIMENode> part = node();
        if (headerEndAt + 4 >= start + 2) {
            NSmartPtr<NString> block = NString::stringWithBytes(
                body->bytes() + start + 2, headerEndAt + 4 - start - 2, kNStringEncodingASCII);
            if (block != nullptr)
                (void)part->readHeaderBlock(block);
        }
        uint64_t dataStart = headerEndAt + 4;
        part->setData(NData::dataWithBytes(body->bytes() + dataStart, separatorAt - dataStart));
        parts->addObject(part);
        uint64_t after = separatorAt + separator->length();
        if (total - after >= 4 && std::memcmp(body->bytes() + after, kClosingMark, 4) == 0)
            return parts;
        start = after;
    }
}

NSmartPtr<NMutableData> NMIMENode::bodyFromParts(const NArray* parts, NSmartPtr<NString>& boundary)
{
    NSmartPtr<NArray> list = parts != nullptr ? NSmartPtr<NArray>(const_cast<NArray*>(parts)) : NArray::emptyArray();
    NSmartPtr<NString> chosen;
    do {
        chosen = chooseBoundary();
    } while (anyPartContains(list, chosen->dataUsingEncoding(kNStringEncodingASCII)));

    NSmartPtr<NMutableData> body = NMutableData::data();
    for (uint64_t i = 0; i < list->count(); ++i) {
        const NMIMENode* part = queryInterfaceAs<NMIMENode>(list->rawObjectAtIndex(i));
        if (part == nullptr)
            continue;
        if (i > 0)
            appendText(body, "\r\n");
        appendText(body, "--");
        appendString(body, chosen);
        appendText(body, "\r\nContent-Disposition: form-data; name=\"");
        appendQuotedParameter(body, part->name());
        if (part->filename() != nullptr) {
            appendText(body, "\"; filename=\"");
            appendQuotedParameter(body, part->filename());
        }
        appendText(body, "\"\r\nContent-Type: ");
        appendString(body, part->contentType());
        appendText(body, "\r\n\r\n");
        body->appendData(part->data());
    }
    appendText(body, "\r\n--");
    appendString(body, chosen);
    appendText(body, "--\r\n\r\n");
    boundary = chosen;
    return body;
}
