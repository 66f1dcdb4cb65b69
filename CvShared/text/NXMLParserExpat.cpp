// The XML parser over expat.
#include <expat.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NXML.h"

// Expat's C callbacks, which find their parser again through the user data pointer. Each takes the
// mutex, looks for an abort first, then either hands the event to the delegate or builds the tree,
// where m_stack holds the open elements and m_current is the one that receives text.
struct NXMLParser::Handlers {
    static NXMLParser& parserOf(void* userData) { return *static_cast<NXMLParser*>(userData); }

    static void startElement(void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        NXMLParser& parser = parserOf(userData);
        NRecursiveLock lock(parser.m_mutex);
        if (parser.m_aborted) {
            parser.stopIfAborted();
            return;
        }
        auto element = nMake<NXMLElement>(NString::stringWithUTF8String(name));
        auto dictionary = element->attributes();
        // Expat passes names and values in turn, ended by a null: "id", "7", null gives one pair
        // at i = 0 and stops at i = 2. The pairs go in before the element is handed to a delegate
        // or made into the document.
        for (size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
            auto key = NString::stringWithUTF8String(attributes[i]);
            auto value = NString::stringWithUTF8String(attributes[i + 1]);
            if (key && value)
                dictionary->setObject(value, key);
        }
        if (parser.m_delegateMode) {
            parser.m_current = element;
            auto delegate = parser.m_delegate;
            // Delegate calls run unlocked, so that another thread can call abort during a slow
            // one; the flag is then seen at the next callback.
            lock.unlock();
            delegate->startElement(element->name(), dictionary);
            return;
        }
        if (parser.m_stack->count() == 0) {
            // The document itself stands for the root, so text inside the root reaches the document.
            parser.m_document = nMake<NXMLDocument>(element.get());
            element = parser.m_document;
        } else {
            auto* innermost = static_cast<NXMLElement*>(parser.m_stack->rawObjectAtIndex(parser.m_stack->count() - 1));
            innermost->children()->addObject(element);
        }
        parser.m_stack->addObject(element);
        parser.m_current = element;
    }

    static void endElement(void* userData, const XML_Char* name)
    {
        NXMLParser& parser = parserOf(userData);
        NRecursiveLock lock(parser.m_mutex);
        if (parser.m_aborted) {
            parser.stopIfAborted();
            return;
        }
        if (parser.m_delegateMode) {
            auto delegate = parser.m_delegate;
            lock.unlock();
            delegate->endElement(NString::stringWithUTF8String(name));
            return;
        }
        // At a depth of 3 the closing element is at index 2 and its parent at index 1, which is
        // depth - 2. When the root closes, m_current stays on the document.
        uint64_t depth = parser.m_stack->count();
        if (depth == 0)
            return;
        parser.m_stack->removeLastObject();
        if (depth > 1)
            parser.m_current = static_cast<NXMLElement*>(parser.m_stack->rawObjectAtIndex(depth - 2));
    }

    // Expat may deliver one run of text in several pieces, so each piece is appended. Since
    // endElement moves m_current back to the parent, an element a that holds x, then a child b
    // with y, then z ends up with "xz", and b with "y".
    static void characters(void* userData, const XML_Char* bytes, int length)
    {
        NXMLParser& parser = parserOf(userData);
        NRecursiveLock lock(parser.m_mutex);
        if (parser.m_aborted) {
            parser.stopIfAborted();
            return;
        }
        auto text = NString::stringWithBytes(bytes, size_t(length), kNStringEncodingUTF8);
        if (!text)
            return;
        if (parser.m_delegateMode) {
            auto delegate = parser.m_delegate;
            lock.unlock();
            delegate->characters(text);
            return;
        }
        if (!parser.m_current)
            return;
        auto old = parser.m_current->text();
        parser.m_current->setText(old ? old->stringByAppendingString(text).get() : text.get());
    }
};

NXMLParser::NXMLParser(const NData* data)
    : m_data(const_cast<NData*>(data))
    , m_stack(NMutableArray::array())
{
}

// Without a file manager or contents the caller still gets a parser, one without data; the failure
// shows only when parsing it answers kNResultFail.
NSmartPtr<NXMLParser> NXMLParser::parserWithContentsOfFile(const NString* path)
{
    auto manager = NFileManager::defaultManager();
    auto data = manager ? manager->contentsAtPath(path) : nullptr;
    return nMake<NXMLParser>(data.get());
}

int32_t NXMLParser::parse()
{
    NRecursiveLock lock(m_mutex);
    m_delegateMode = false;
    m_delegate = nullptr;
    return run();
}

int32_t NXMLParser::parseWithDelegate(MXMLParserDelegate* delegate)
{
    NRecursiveLock lock(m_mutex);
    m_delegateMode = true;
    m_delegate = delegate;
    return run();
}

// Runs inside an expat callback, with the mutex held. XML_FALSE makes the stop final rather than a
// pause. Expat can still deliver some callbacks after a stop, and m_stopped keeps those from
// stopping it a second time.
void NXMLParser::stopIfAborted()
{
    if (!m_stopped && m_expat != nullptr) {
        m_stopped = true;
        XML_StopParser(static_cast<XML_Parser>(m_expat), XML_FALSE);
    }
}

// Called with the mutex held; expat itself runs unlocked so that abort can reach the parser.
int32_t NXMLParser::run()
{
    // XML_Parse takes the length as an int, hence the upper limit. This comes before any look at
    // m_aborted, so a parser without data answers kNResultFail even after an abort.
    if (!m_data || m_data->length() == 0 || m_data->length() > uint64_t(INT32_MAX))
        return m_result = kNResultFail;
    XML_Parser expat = XML_ParserCreate(nullptr);
    if (expat == nullptr)
        return m_result = kNResultFail;
    m_expat = expat;
    m_stopped = false;
    // An earlier parse that failed can leave open elements here, and the new root would then be
    // hung under one of them.
    m_stack->removeAllObjects();
    XML_SetUserData(expat, this);
    XML_SetElementHandler(expat, &Handlers::startElement, &Handlers::endElement);
    XML_SetCharacterDataHandler(expat, &Handlers::characters);

    m_mutex.unlock();
    XML_Status status = XML_Parse(expat, reinterpret_cast<const char*>(m_data->bytes()), int(m_data->length()), XML_TRUE);
    m_mutex.lock();

    // Asked before the status, because a stopped parse makes XML_Parse report an error too. An
    // abort that arrives after the last callback still turns a complete parse into
    // kNResultCancelled.
    if (m_aborted) {
        m_result = kNResultCancelled;
    } else if (status != XML_STATUS_OK) {
        const char* message = XML_ErrorString(XML_GetErrorCode(expat));
        if (m_delegateMode) {
            auto text = NString::stringWithUTF8String(message ? message : "");
            m_delegate->parseError(text);
        } else {
            NLog("NXMLParser", this, kNLogDebug, "Parse error %s at %d", message, int(XML_GetCurrentLineNumber(expat)));
        }
        m_result = kNResultFail;
    } else {
        m_result = kNResultOK;
    }
    m_expat = nullptr;
    XML_ParserFree(expat);
    return m_result;
}

// The document is set as soon as the root opens, so after a failed parse it holds the part read so
// far; result tells the two apart. Parsing with a delegate does not touch it.
NSmartPtr<NXMLDocument> NXMLParser::document() const
{
    NRecursiveLock lock(m_mutex);
    return m_document;
}

int32_t NXMLParser::result() const
{
    NRecursiveLock lock(m_mutex);
    return m_result;
}

void NXMLParser::abort()
{
    NRecursiveLock lock(m_mutex);
    m_aborted = true;
}
