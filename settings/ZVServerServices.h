// What the settings model asks of the server list and its storage: the stored common credentials and
// the settings kept for each connection of a cloud computer. The server list registers itself as the
// shared instance; tests and tools set a stand-in.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"

class ZVServerStorageService : public NObject {
    N_CLASS_NAME(ZVServerStorageService)
public:
    N_QUERY_INTERFACE(NObject)

    // The stored credential with that uid (a copy when asked for), or null; null for a null uid.
    virtual NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool copy) const = 0;
};

class ZVServerListService : public NObject {
    N_CLASS_NAME(ZVServerListService)
public:
    N_QUERY_INTERFACE(NObject)

    // The shared server list, or null when none is set.
    static NSmartPtr<ZVServerListService> instance();
    static void setInstance(ZVServerListService* list);

    // The storage of credentials and computers; may be null.
    virtual NSmartPtr<ZVServerStorageService> storage() const = 0;
    // The settings kept for that connection of the cloud machine, or new ones made for it.
    virtual NSmartPtr<RFBServerSettings> cloudSubsettings(
        const NString* machineId, ZVServerInfoConnection* connection) = 0;

    // Whether the shared list's storage knows a credential with that uid; false without a list.
    static bool knowsCommonCredential(const NString* uid);
};
