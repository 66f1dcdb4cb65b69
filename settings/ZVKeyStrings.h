// The user-visible texts of settings keys (titles, values of choices, placeholders, validation
// messages) and of the result codes of failed connections, in the user's language.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class ZVKeyStrings : public NObject {
    N_CLASS_NAME(ZVKeyStrings)
public:
    N_QUERY_INTERFACE(NObject)

    // Builds the whole title table through the catalogue; a process uses the registry's one instance.
    ZVKeyStrings();

    // The registry's shared instance, built on first use.
    static NSmartPtr<ZVKeyStrings> instance();
    // The title of the key in the user's language; a key without a title gives itself, null gives null.
    static NSmartPtr<NString> titleForKey(const NString* key);
    // The message a user sees for a result code; never null. `details` is the error text the caller
    // already has (a server's or an authentication step's), used by the few codes that show it.
    static NSmartPtr<NString> errorMessageForCode(int32_t code, const NString* details);

    NSmartPtr<NString> lookupTitle(const NString* key) const;
    // The number of keys with a title.
    uint64_t titleCount() const { return m_titles->count(); }

private:
    void fillTitles();

    NSmartPtr<NMutableDictionary> m_titles;
};
