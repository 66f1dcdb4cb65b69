#include "cloud/zurar/ZVHyperMessage.h"

ZVHyperMessage::ZVHyperMessage(bool isRequest, const NString* name, const NDictionary* payload)
    : m_isRequest(isRequest)
    , m_name(const_cast<NString*>(name))
    , m_payload(const_cast<NDictionary*>(payload))
{
}

NSmartPtr<ZVHyperMessage> ZVHyperMessage::request(const NString* name, const NDictionary* payload)
{
    return nMake<ZVHyperMessage>(true, name, payload);
}

NSmartPtr<ZVHyperMessage> ZVHyperMessage::response(const NString* name, const NDictionary* payload)
{
    return nMake<ZVHyperMessage>(false, name, payload);
}

NSmartPtr<ZVHyperMessage> ZVHyperMessage::messageWithDictionary(const NDictionary* dictionary)
{
    if (dictionary == nullptr)
        return nullptr;
    NSmartPtr<NString> type = dictionary->objectForKeyAs<NString>(NSTR("type"));
    NSmartPtr<NString> name = dictionary->objectForKeyAs<NString>(NSTR("message"));
    if (!type || !name)
        return nullptr;
    return nMake<ZVHyperMessage>(type->isEqual(NSTR("request")), name, dictionary);
}

NSmartPtr<NMutableDictionary> ZVHyperMessage::dictionary() const
{
    NSmartPtr<NMutableDictionary> result = NMutableDictionary::dictionary();
    result->setObject(m_isRequest ? NSTR("request") : NSTR("response"), NSTR("type"));
    result->setObject(m_name, NSTR("message"));
    if (m_payload)
        result->addEntriesFromDictionary(m_payload);
    return result;
}

NSmartPtr<NString> ZVHyperMessage::description() const
{
    if (!m_payload)
        return NString::stringWithFormat(NSTR("ZVHyperMessage %N"), m_name.get());
    return NString::stringWithFormat(NSTR("ZVHyperMessage %N %N"), m_name.get(), m_payload->description().get());
}
