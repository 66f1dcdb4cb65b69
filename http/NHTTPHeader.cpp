#include "http/NHTTPHeader.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NBase64.h"

namespace {

// Fields whose values may hold ", " themselves, so that joining their repeats loses where each one ends.
bool keepsValuesApart(const NString* name)
{
    return name->compare(NSTR("Set-Cookie"), kNCompareCaseInsensitive) == 0
        || name->compare(NSTR("WWW-Authenticate"), kNCompareCaseInsensitive) == 0;
}

} // namespace

NHTTPHeader::NHTTPHeader(const NDictionary* fields)
    : m_fields(fields != nullptr ? nMake<NMutableDictionary>(fields) : NMutableDictionary::dictionary())
    , m_lists(NMutableDictionary::dictionary())
{
}

NSmartPtr<NHTTPHeader> NHTTPHeader::header()
{
    return nMake<NHTTPHeader>();
}

NSmartPtr<NObject> NHTTPHeader::mutableCopy() const
{
    NSmartPtr<NHTTPHeader> copy = nMake<NHTTPHeader>(m_fields);
    NDictionaryIterator lists(m_lists, true);
    NSmartPtr<NObject> values;
    while (NSmartPtr<NObject> name = lists.nextKey(values))
        copy->m_lists->setObject(NMutableArray::arrayWithArray(queryInterfaceAs<NArray>(values)), name);
    return copy;
}

NSmartPtr<NString> NHTTPHeader::description() const
{
    return m_fields->description();
}

void NHTTPHeader::setField(const NString* name, const NString* value)
{
    m_fields->setObject(const_cast<NString*>(value), const_cast<NString*>(name));
    m_lists->removeObjectForKey(name);
}

void NHTTPHeader::replaceField(const NString* name, const NString* value)
{
    removeField(name);
    setField(name, value);
}

void NHTTPHeader::removeField(const NString* name)
{
    while (NSmartPtr<NString> stale = matchingName(name)) {
        m_fields->removeObjectForKey(stale);
        m_lists->removeObjectForKey(stale);
    }
}

void NHTTPHeader::addField(const NString* name, const NString* value)
{
    NSmartPtr<NString> existing = m_fields->stringObjectForKey(name);
    if (existing == nullptr) {
        setField(name, value);
        return;
    }
    m_fields->setObject(NString::stringWithCFormat("%N, %N", existing.get(), value), const_cast<NString*>(name));
    if (!keepsValuesApart(name))
        return;
    NSmartPtr<NMutableArray> values = m_lists->mutableArrayForKey(name);
    if (values == nullptr) {
        values = NMutableArray::arrayWithSingleObject(existing);
        m_lists->setObject(values, const_cast<NString*>(name));
    }
    values->addObject(const_cast<NString*>(value));
}

NSmartPtr<NString> NHTTPHeader::matchingName(const NString* name) const
{
    if (name == nullptr)
        return nullptr;
    NDictionaryIterator keys(m_fields, true);
    while (NSmartPtr<NObject> key = keys.next()) {
        NString* text = queryInterfaceAs<NString>(key);
        if (text != nullptr && text->compare(name, kNCompareCaseInsensitive) == 0)
            return text;
    }
    return nullptr;
}

NSmartPtr<NString> NHTTPHeader::valueForField(const NString* name) const
{
    NSmartPtr<NString> key = matchingName(name);
    return key != nullptr ? m_fields->stringObjectForKey(key) : nullptr;
}

NSmartPtr<NArray> NHTTPHeader::valuesForField(const NString* name) const
{
    NSmartPtr<NString> key = matchingName(name);
    return key != nullptr ? listedValues(key) : nullptr;
}

NSmartPtr<NArray> NHTTPHeader::listedValues(const NString* key) const
{
    NSmartPtr<NString> joined = m_fields->stringObjectForKey(key);
    if (joined == nullptr)
        return nullptr;
    NSmartPtr<NArray> values = m_lists->arrayForKey(key);
    // A list is only trusted while the joined value is still the one it was made with: callers may edit
    // the dictionary directly.
    if (values != nullptr && values->componentsJoinedByString(NSTR(", "))->isEqual(joined))
        return NArray::arrayWithArray(values);
    return NArray::arrayWithSingleObject(joined);
}

NSmartPtr<NString> NHTTPHeader::contentType() const
{
    return m_fields->stringObjectForKey(NSTR("Content-Type"));
}

void NHTTPHeader::setContentType(const NString* value)
{
    setField(NSTR("Content-Type"), value);
}

NSmartPtr<NString> NHTTPHeader::mediaType() const
{
    NSmartPtr<NString> type = contentType();
    if (type == nullptr)
        return nullptr;
    NRange semicolon = type->rangeOfString(NSTR(";"));
    return semicolon.location == NNotFound ? type : type->substringToIndex(semicolon.location);
}

int64_t NHTTPHeader::contentLength() const
{
    NSmartPtr<NString> value = valueForField(NSTR("Content-Length"));
    int64_t length = -1;
    if (value == nullptr || value->getLongLongValue(&length).failed())
        return -1;
    return length;
}

void NHTTPHeader::setContentLength(int64_t length)
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendInt64(length);
    setField(NSTR("Content-Length"), text);
}

void NHTTPHeader::setBasicAuthorization(const NString* user, const NString* password)
{
    NSmartPtr<NString> credentials = NString::stringWithCFormat("%N:%N", user, password);
    NSmartPtr<NData> bytes = credentials->dataUsingEncoding(kNStringEncodingUTF8);
    NSmartPtr<NString> encoded = NBase64Encode(bytes);
    setField(NSTR("Authorization"), NString::stringWithCFormat("Basic %N", encoded.get()));
}

void NHTTPHeader::forEachLine(const std::function<void(const NString*, const NString*)>& visit) const
{
    NDictionaryIterator entries(m_fields, true);
    NSmartPtr<NObject> valueObject;
    while (NSmartPtr<NObject> key = entries.nextKey(valueObject)) {
        const NString* name = queryInterfaceAs<NString>(key);
        const NString* value = queryInterfaceAs<NString>(valueObject);
        if (name == nullptr || value == nullptr)
            continue;
        NSmartPtr<NArray> values = listedValues(name);
        if (values->count() < 2) {
            visit(name, value);
            continue;
        }
        for (uint64_t i = 0; i < values->count(); ++i)
            visit(name, queryInterfaceAs<NString>(values->rawObjectAtIndex(i)));
    }
}
