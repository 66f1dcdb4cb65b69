/*
 * Formats a certificate's digest as text; the digest itself comes from the subclass.
 */
#include "CvShared/sockets/NSSLCertificate.h"

#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

NSmartPtr<NString> NSSLCertificate::fingerprint() const
{
    NSmartPtr<NData> digest = this->digest();
    if (!digest)
        return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Three characters a byte: 20 bytes reserve 60, enough for 40 digits and 19 colons.
    text.reserve(digest->length() * 3);
    for (uint64_t i = 0; i < digest->length(); ++i) {
        if (!text.empty())
            text += ':';
        text += kDigits[digest->bytes()[i] >> 4];
        text += kDigits[digest->bytes()[i] & 15];
    }
    return NString::stringWithUTF8String(text.c_str());
}
