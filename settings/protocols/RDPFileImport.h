// ".rdp" connection files turned into new RDP computers. Two forms are read: the common text form,
// one "name:type:value" entry per line (UTF-16 or UTF-8), and an XML property list with names of
// its own. Files are only read; nothing here writes one.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"
#include "settings/RFBServerSettings.h"

namespace RDPFileImport {

// 0 and a new RDP computer in `settings`; -1 when the data holds no usable address; -5 for null data.
// `settings` is untouched on failure.
int32_t importData(
    const NString* name, const NData* data, NSmartPtr<RFBServerSettings>& settings, NKeychain* keychain);
// The computer of an import dictionary: names from a property list keep their case, names of the text
// form are lower case. 0 or -1.
int32_t importDictionary(const NString* name, const NDictionary* entries, NSmartPtr<RFBServerSettings>& settings,
    bool fromPropertyList, NKeychain* keychain);
// The entries of the text form: lower-case names to numbers ("i") or strings ("s"); never null.
NSmartPtr<NMutableDictionary> parseText(const NString* text);
// "host", "host:port" and "[v6]:port" (the host without brackets); a text with several colons and no
// brackets is a host without port. The port is set only when it is a base-10 number.
void splitHostAndPort(const NString* text, NSmartPtr<NString>& host, NSmartPtr<NNumber>& port);
// "user@domain" and "domain\user" are taken apart when no domain was given (null, not empty).
void splitUserAndDomain(NSmartPtr<NString>& domain, NSmartPtr<NString>& user);
// A size the editor offers picks its profile, any other the custom one; the numbers are kept too.
void applyDesktopSize(int32_t width, int32_t height, RFBServerSettings* settings);

} // namespace RDPFileImport
