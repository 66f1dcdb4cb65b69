// A small XML layer over expat: element trees or delegate events from a whole document in
// memory, and an emitter that writes XML text into a string.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

// Receives the events of a parse; the caller keeps it alive during the parse.
class MXMLParserDelegate : public virtual MObject {
    N_CLASS_NAME(MXMLParserDelegate)
public:
    virtual void startElement(NString* name, NMutableDictionary* attributes) = 0;
    virtual void endElement(NString* name) = 0;
    virtual void characters(NString* text) = 0;
    virtual void parseError(NString* message) = 0;
};

class NXMLNode : public NObject {
    N_CLASS_NAME(NXMLNode)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NXMLNode(NString* name);

    NSmartPtr<NString> name() const { return m_name; }
    NSmartPtr<NString> text() const { return m_text; }
    NSmartPtr<NMutableDictionary> attributes() const { return m_attributes; }
    NSmartPtr<NMutableArray> children() const { return m_children; }
    void setName(NString* name) { m_name = name; }
    void setText(NString* text) { m_text = text; }
    void setAttributes(NMutableDictionary* attributes) { m_attributes = attributes; }
    void setChildren(NMutableArray* children) { m_children = children; }

    virtual NSmartPtr<NString> xmlString() const { return xmlStringWithEncoding(kNStringEncodingUTF8); }
    virtual NSmartPtr<NString> xmlStringWithEncoding(NStringEncoding encoding) const;
    virtual NSmartPtr<NData> xmlDataWithEncoding(NStringEncoding encoding) const;

    // Writes the start tag, the children, the text after them and the end tag.
    void writeElement(class NXMLEmitter& emitter) const;

protected:

    NSmartPtr<NString> m_name;
    NSmartPtr<NString> m_text;
    NSmartPtr<NMutableDictionary> m_attributes;
    NSmartPtr<NMutableArray> m_children;
};

class NXMLElement : public NXMLNode {
    N_CLASS_NAME(NXMLElement)
public:
    N_QUERY_INTERFACE(NXMLNode)

    explicit NXMLElement(NString* name) : NXMLNode(name) {}
    NSmartPtr<NString> description() const override;
};

// The root element of a parsed tree; shares the root's name, attributes, text and children.
class NXMLDocument final : public NXMLElement {
    N_CLASS_NAME(NXMLDocument)
public:
    N_QUERY_INTERFACE(NXMLElement)

    explicit NXMLDocument(const NXMLElement* root);
    NSmartPtr<NString> xmlStringWithEncoding(NStringEncoding encoding) const override;
    NSmartPtr<NData> xmlDataWithEncoding(NStringEncoding encoding) const override;
};

// Writes XML text: no white space is added except the line break after the declaration.
class NXMLEmitter final : public NObject {
    N_CLASS_NAME(NXMLEmitter)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NXMLEmitter(NStringEncoding encoding = kNStringEncodingUTF8);

    void writeDeclaration();
    void startElement(const NString* name, const NDictionary* attributes, bool selfClosing);
    void emptyElement(const NString* name, const NDictionary* attributes);
    void endElement(const NString* name);
    void characters(const NString* text);
    void appendRaw(const NString* text);
    void appendRaw(const char* text);
    // & < > ' and " replaced by their entities, each character once.
    static NSmartPtr<NString> escapedString(const NString* text);

    NSmartPtr<NString> string() const { return m_text; }
    // The text in the emitter's encoding; null when it cannot be represented.
    NSmartPtr<NData> data() const;

private:
    NSmartPtr<NMutableString> m_text;
    NStringEncoding m_encoding;
};

// Parses a whole document once, into a tree or as delegate events.
class NXMLParser final : public NObject {
    N_CLASS_NAME(NXMLParser)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NXMLParser(const NData* data);
    // The file's whole contents; no data when it cannot be read.
    static NSmartPtr<NXMLParser> parserWithContentsOfFile(const NString* path);

    // 0 for a well-formed document, -1 on a parse error or without data, -3 after abort.
    int32_t parse();
    int32_t parseWithDelegate(MXMLParserDelegate* delegate);
    NSmartPtr<NXMLDocument> document() const;
    int32_t result() const;
    // Stops a running parse at its next event; callable from any thread.
    void abort();

private:
    struct Handlers;
    friend struct Handlers;

    int32_t run();
    void stopIfAborted();

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NData> m_data;
    bool m_aborted = false;
    bool m_stopped = false;
    bool m_delegateMode = false;
    MXMLParserDelegate* m_delegate = nullptr;
    NSmartPtr<NXMLDocument> m_document;
    NSmartPtr<NMutableArray> m_stack;
    NSmartPtr<NXMLElement> m_current;
    int32_t m_result = kNResultFail;
    void* m_expat = nullptr;
};
