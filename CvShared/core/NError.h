// Errors that carry more than a result code: a dictionary of details, one of which may be a
// message for people. NException is a description object of the same kind; nothing throws it.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// The userInfo key of the message for people.
#define kNErrorHumanReadableTag NSTR("kNErrorHumanReadableTag")

class NError : public NObject {
    N_CLASS_NAME(NError)
public:
    N_QUERY_INTERFACE(NObject)

    NError(int32_t code, NDictionary* userInfo)
        : m_code(code)
        , m_userInfo(userInfo)
    {
    }

    static NSmartPtr<NError> errorWithCode(int32_t code, NDictionary* userInfo = nullptr);
    // Code -1 with the message under kNErrorHumanReadableTag.
    static NSmartPtr<NError> errorWithHumanReadableString(NString* message);

    int32_t code() const { return m_code; }
    NSmartPtr<NDictionary> userInfo() const { return m_userInfo; }

    // "<NError: code" + the userInfo's description + ">".
    NSmartPtr<NString> description() const override;
    // The stored message, or the description when there is none.
    virtual NSmartPtr<NString> humanReadableDescription() const;

private:
    int32_t m_code;
    NSmartPtr<NDictionary> m_userInfo;
};

class NException : public NObject {
    N_CLASS_NAME(NException)
public:
    N_QUERY_INTERFACE(NObject)

    NException() = default;
    NException(NString* name, NString* reason, NObject* userInfo)
        : m_name(name)
        , m_reason(reason)
        , m_userInfo(userInfo)
    {
    }

    static NSmartPtr<NException> exceptionWithName(NString* name, NString* reason, NObject* userInfo);

    NSmartPtr<NString> name() const { return m_name; }
    NSmartPtr<NString> reason() const { return m_reason; }
    NSmartPtr<NObject> userInfo() const { return m_userInfo; }

    NSmartPtr<NString> description() const override;

private:
    NSmartPtr<NString> m_name;
    NSmartPtr<NString> m_reason;
    NSmartPtr<NObject> m_userInfo;
};
