// What the Credentials pane and the network editors ask of the rest of the program: the stored entries, the cloud
// gateway connection, its connectivity check and the local API's restart. The program passes its own; tests pass
// recording fakes.
#pragma once

#include <functional>
#include <string>

#include "ZVCredentialsRules.h"

class ZVPreferencesEditorServices : public ZVStoredEntryStore {
public:
    // Rebuilds the cloud gateway connection through the current proxy settings, once the list has started.
    virtual void reconnectCloud() = 0;
    virtual std::string gatewayBaseURL() = 0;
    virtual std::string defaultGatewayURL() = 0;
    virtual void setCloudServerURL(const std::string& url) = 0;
    // A trial gateway session for the URL; its first state other than connecting comes to `done` on the main
    // thread. A new check replaces the last; detaching means `done` is not called for it.
    virtual void startGatewayCheck(const std::string& url, std::function<void(int state)> done) = 0;
    virtual void detachGatewayCheck() = 0;
    virtual void restartWebAPI() = 0;
    virtual std::string productName() = 0;
};
