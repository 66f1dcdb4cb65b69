#include "CvShared/text/NXML.h"

NXMLNode::NXMLNode(NString* name)
    : m_name(name)
    , m_attributes(NMutableDictionary::dictionary())
    , m_children(NMutableArray::array())
{
}

void NXMLNode::writeElement(NXMLEmitter& emitter) const
{
    emitter.startElement(m_name, m_attributes, false);
    for (uint64_t i = 0; i < m_children->count(); ++i) {
        auto* child = queryInterfaceAs<NXMLNode>(m_children->rawObjectAtIndex(i));
        if (child != nullptr)
            emitter.appendRaw(child->xmlString());
    }
    if (m_text)
        emitter.characters(m_text);
    emitter.endElement(m_name);
}

NSmartPtr<NString> NXMLNode::xmlStringWithEncoding(NStringEncoding encoding) const
{
    auto emitter = nMake<NXMLEmitter>(encoding);
    writeElement(*emitter);
    return emitter->string();
}

NSmartPtr<NData> NXMLNode::xmlDataWithEncoding(NStringEncoding encoding) const
{
    auto emitter = nMake<NXMLEmitter>(encoding);
    writeElement(*emitter);
    return emitter->data();
}

NSmartPtr<NString> NXMLElement::description() const
{
    auto text = NMutableString::string();
    text->appendString(m_name);
    text->appendString(m_attributes->description());
    if (m_text)
        text->appendString(m_text);
    text->appendString(m_children->description());
    return text;
}

NXMLDocument::NXMLDocument(const NXMLElement* root)
    : NXMLElement(root->name())
{
    m_text = root->text();
    m_attributes = root->attributes();
    m_children = root->children();
}

NSmartPtr<NString> NXMLDocument::xmlStringWithEncoding(NStringEncoding encoding) const
{
    auto emitter = nMake<NXMLEmitter>(encoding);
    emitter->writeDeclaration();
    writeElement(*emitter);
    return emitter->string();
}

NSmartPtr<NData> NXMLDocument::xmlDataWithEncoding(NStringEncoding encoding) const
{
    auto emitter = nMake<NXMLEmitter>(encoding);
    emitter->writeDeclaration();
    writeElement(*emitter);
    return emitter->data();
}

NXMLEmitter::NXMLEmitter(NStringEncoding encoding)
    : m_text(NMutableString::string())
    , m_encoding(encoding)
{
}

void NXMLEmitter::writeDeclaration()
{
    const char* name = "utf-8";
    switch (m_encoding) {
    case 0x8C000100:
    case kNStringEncodingUTF32BE:
    case kNStringEncodingUTF32LE:
        name = "utf-32";
        break;
    case kNStringEncodingUTF16BE:
    case kNStringEncodingUTF16LE:
        name = "utf-16";
        break;
    case kNStringEncodingASCII:
        name = "iso-8859-1";
        break;
    default:
        break;
    }
    m_text->appendCFormat("<?xml version=\"1.0\" encoding=\"%s\"?>\n", name);
}

void NXMLEmitter::startElement(const NString* name, const NDictionary* attributes, bool selfClosing)
{
    m_text->appendCharacter(u'<');
    m_text->appendString(name);
    if (attributes != nullptr) {
        auto keys = attributes->keyEnumerator();
        while (auto key = keys->nextObject()) {
            auto value = attributes->objectForKey(key);
            m_text->appendCharacter(u' ');
            m_text->appendString(key->description());
            m_text->appendUTF8CString("='");
            // Values are escaped like text, so a quote or an ampersand cannot end or corrupt the value.
            m_text->appendString(escapedString(value ? value->description().get() : nullptr));
            m_text->appendCharacter(u'\'');
        }
    }
    if (selfClosing)
        m_text->appendCharacter(u'/');
    m_text->appendCharacter(u'>');
}

void NXMLEmitter::emptyElement(const NString* name, const NDictionary* attributes)
{
    startElement(name, attributes, false);
    endElement(name);
}

void NXMLEmitter::endElement(const NString* name)
{
    m_text->appendUTF8CString("</");
    m_text->appendString(name);
    m_text->appendCharacter(u'>');
}

void NXMLEmitter::characters(const NString* text)
{
    m_text->appendString(escapedString(text));
}

void NXMLEmitter::appendRaw(const NString* text)
{
    m_text->appendString(text);
}

void NXMLEmitter::appendRaw(const char* text)
{
    m_text->appendUTF8CString(text);
}

NSmartPtr<NString> NXMLEmitter::escapedString(const NString* text)
{
    auto escaped = NMutableString::string();
    if (text == nullptr)
        return escaped;
    std::u16string_view units = text->view();
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        if (end > runStart)
            escaped->appendCharacters(units.data() + runStart, end - runStart);
    };
    for (size_t i = 0; i < units.size(); ++i) {
        const char* entity = nullptr;
        switch (units[i]) {
        case u'&': entity = "&amp;"; break;
        case u'<': entity = "&lt;"; break;
        case u'>': entity = "&gt;"; break;
        case u'\'': entity = "&apos;"; break;
        case u'"': entity = "&quot;"; break;
        default: continue;
        }
        flush(i);
        escaped->appendUTF8CString(entity);
        runStart = i + 1;
    }
    flush(units.size());
    return escaped;
}

NSmartPtr<NData> NXMLEmitter::data() const
{
    return m_text->dataUsingEncoding(m_encoding);
}
