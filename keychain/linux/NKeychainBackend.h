// Which store stands behind NKeychain::instance on this platform: the setting
// "keychain.backend" names it ("secret-service", "file", "memory" or "auto").
#pragma once

#include "CvShared/core/NObject.h"

class NAppSettings;
class NKeychain;
class NString;

class NKeychainBackend {
    N_CLASS_NAME(NKeychainBackend)
public:
    // A new store of the configured kind.
    static NSmartPtr<NKeychain> create(NAppSettings* settings);
    // The configured kind. "auto" (also an absent or unknown value) becomes "secret-service" when
    // a Secret Service answers and "file" otherwise, and is written back, so that a later run
    // without a desktop does not open another, empty store.
    static NSmartPtr<NString> configuredBackend(NAppSettings* settings);
};
