// A URL that the application is asked to open, turned into a new, unsaved computer: the host (or a
// computer of the cloud service), the connection type from the scheme or the "type" parameter, and
// the remaining parameters taken by the new computer itself.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NError.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "keychain/NKeychain.h"
#include "settings/RFBServerSettings.h"

class ZVSettingsFromURL {
public:
    // The flags word's one bit: the URL asks for a file-transfer-only connection.
    static constexpr uint32_t kSettingsFromURLFileTransferOnly = 4;

    // The query and fragment parameters, then "urlScheme", "urlHost", "urlUser", "urlPassword",
    // "urlPort" and "urlPath" for the parts the URL has.
    static NSmartPtr<NMutableDictionary> parametersFromURL(const NURL* url);
    // A new computer of the right kind, or null with `error` set (code -1, the message under
    // kNErrorHumanReadableTag) and the flags 0. On success `error` is left as it was.
    static NSmartPtr<RFBServerSettings> settingsFromParameters(
        const NDictionary* parameters, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain);
    // parametersFromURL, settingsFromParameters, then the computer's applyURLParameters.
    static NSmartPtr<RFBServerSettings> settingsFromURL(
        const NURL* url, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain);
    static NSmartPtr<RFBServerSettings> settingsFromParameterDictionary(
        const NDictionary* parameters, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain);
    // settingsFromURL; a failure's message is appended to `errors`.
    static NSmartPtr<RFBServerSettings> settingsFromURLAppendingError(
        const NURL* url, NMutableString* errors, NKeychain* keychain);

    // The parameters as the debug log shows them: the values of a few harmless parameters as they
    // are, every other value "<REDACTED>".
    static NSmartPtr<NDictionary> redactedParameters(const NDictionary* parameters);
};
