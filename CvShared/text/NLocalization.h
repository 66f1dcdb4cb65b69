// User-visible texts looked up by their English text in the program's catalogue, with the
// English text itself as the fallback; the user's preferred language; dates in the user's locale.
// The comment beside a text is for translators only.
#pragma once

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NObject.h"

class NDate;
class NString;

// The translation of the text, or the text itself; null for a null text.
NSmartPtr<NString> NLocalizedString(const char* text, const char* comment);
NSmartPtr<NString> NLocalizedStringWithIdentifier(const char* identifier, const char* text);
NSmartPtr<NString> NLocalizedStringForKey(const NString* text);

namespace NLocalization {
// Where the catalogues live ("DIR/LANGUAGE/LC_MESSAGES/zevolan.mo"); the system's folder until set.
void setCatalogueDirectory(const char* directory);
} // namespace NLocalization

// The user's locale.
class NLocale : public NObject {
    N_CLASS_NAME(NLocale)
public:
    N_QUERY_INTERFACE(NObject)

    // A new instance of the registered implementation, or null.
    static NSmartPtr<NLocale> create() { return NClassFactory::create<NLocale>(); }
    // create(), then its preferredLanguage; null when no locale is registered.
    static NSmartPtr<NString> currentPreferredLanguage();

    // The first preferred language as an identifier such as "en" or "de-CH"; "en" when there is none.
    virtual NSmartPtr<NString> preferredLanguage() const = 0;
};

// Dates as text in the user's locale: the short date and time styles, or the locale's form of a template.
class NDateFormatter : public NObject {
    N_CLASS_NAME(NDateFormatter)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NDateFormatter> create() { return NClassFactory::create<NDateFormatter>(); }

    // Template letters such as "yMMMd": the format becomes the locale's best pattern for them.
    virtual void setDateTemplate(const NString* dateTemplate) = 0;
    virtual NSmartPtr<NString> stringFromDate(const NDate* date) const = 0;
};
