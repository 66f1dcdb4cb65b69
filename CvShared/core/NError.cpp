/*
 * Builds error and exception description objects and renders them as text. An error's readable
 * text is looked up in its userInfo dictionary first, and the general description serves when none
 * is found.
 */
#include "CvShared/core/NError.h"

NSmartPtr<NError> NError::errorWithCode(int32_t code, NDictionary* userInfo)
{
    return nMake<NError>(code, userInfo);
}

NSmartPtr<NError> NError::errorWithHumanReadableString(NString* message)
{
    return nMake<NError>(-1, NDictionary::dictionaryWithObject(message, kNErrorHumanReadableTag));
}

NSmartPtr<NString> NError::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendCFormat("<NError: %d", m_code);
    // Code 5 without userInfo gives "<NError: 5>"; otherwise the dictionary's multi-line
    // description stands before the bracket.
    if (m_userInfo != nullptr)
        text->appendString(m_userInfo->description());
    text->appendCharacter(u'>');
    return text;
}

NSmartPtr<NString> NError::humanReadableDescription() const
{
    if (m_userInfo != nullptr) {
        // stringForKey also gives null for a value that is not a string, so such an entry falls
        // through to the description.
        if (NSmartPtr<NString> message = m_userInfo->stringForKey(kNErrorHumanReadableTag))
            return message;
    }
    return description();
}

NSmartPtr<NException> NException::exceptionWithName(NString* name, NString* reason, NObject* userInfo)
{
    return nMake<NException>(name, reason, userInfo);
}

NSmartPtr<NString> NException::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("<NException ");
    if (m_name != nullptr)
        text->appendString(m_name);
    // The name and reason are joined without a separator, and absent parts are left out.
    if (m_reason != nullptr)
        text->appendString(m_reason);
    if (m_userInfo != nullptr)
        text->appendString(m_userInfo->description());
    return text;
}
