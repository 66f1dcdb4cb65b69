// The owner's side of the local API: builds the server from the application settings, restarts or stops it
// when they change, and lets it go when it fails. The application controller holds one; it calls
// configureWebAPI only once it has started (after the master password), so the port never opens before.
#pragma once

#include <cstdint>

#include "app/webapi/WDispatcher.h"
#include "keychain/NKeychain.h"

class ZVWebAPIController final : public NObject {
    N_CLASS_NAME(ZVWebAPIController)
public:
    N_QUERY_INTERFACE(NObject)

    // The keychain holds the item "Zevolan Web API" with the password; null reads none.
    ZVWebAPIController(MZVServerListModel* serverList, NKeychain* keychain);

    static NString* keychainService() { return NSTR("Zevolan Web API"); }

    // On the main thread: "webapi.isEnabled", "webapi.address", "webapi.port", "webapi.isAuthEnabled" and
    // "webapi.authUsername" from the settings store.
    void configureWebAPI();
    // The failure listener of the running server, on the main thread.
    void webAPIFailed(WDispatcher* server, int32_t code);
    // Stops and releases the server.
    void shutdown();

    WDispatcher* server() const { return m_server; }
    // Actions the API starts; the registry's when none is given.
    void setServerActions(MZVServerActions* actions) { m_actions = actions; }

protected:
    ~ZVWebAPIController() override;

private:
    NSmartPtr<MZVServerListModel> m_serverList;
    NSmartPtr<NKeychain> m_keychain;
    NSmartPtr<WDispatcher> m_server;
    NSmartPtr<MZVServerActions> m_actions;
};
