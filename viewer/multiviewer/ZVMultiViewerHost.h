// What the multi-viewer asks of the application around it: the application controller (full sessions,
// its list of multi-viewers) and the server list with its storage (look-ups, saving, start options),
// and the session-list conversion of the connection dialogs. An interface of the class registry; the
// headless stand-in answers when the application has registered none.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

class ZVMVController;

class ZVMultiViewerHost : public NObject {
    N_CLASS_NAME(ZVMultiViewerHost)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else one shared headless stand-in.
    static NSmartPtr<ZVMultiViewerHost> instance();

    // The application controller.
    virtual void connectWithSettings(RFBServerSettings* settings, bool observe, bool curtain, bool fileTransfer) = 0;
    // Releases the application controller's reference to the controller.
    virtual void removeMultiViewer(ZVMVController* controller) = 0;

    // The server list: a stored computer, else one the local-network scanner found; null when unknown.
    virtual NSmartPtr<ZVCommonSettings> findServerByUid(const NString* uid) = 0;
    virtual void saveServerAndNotify(ZVCommonSettings* settings) = 0;
    virtual NSmartPtr<NMutableDictionary> startOptions() = 0;
    virtual NSmartPtr<SSHServerSettings> sshServerByUid(const NString* uid, bool copy) = 0;
    virtual NSmartPtr<RDGServerSettings> rdGatewayByUid(const NString* uid, bool copy) = 0;
    virtual NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool copy) = 0;

    // The own protocol's sessions as the session list shows them: {"name", "sessionID", "isConsole",
    // "isNew", "isRoot"} each.
    virtual NSmartPtr<NArray> displaySessions(const NArray* sessions);
};

// No application: full sessions and removal go nowhere, nothing is stored or found.
class ZVHeadlessMultiViewerHost final : public ZVMultiViewerHost {
    N_CLASS_NAME(ZVHeadlessMultiViewerHost)
public:
    N_QUERY_INTERFACE(ZVMultiViewerHost)

    void connectWithSettings(RFBServerSettings*, bool, bool, bool) override { }
    void removeMultiViewer(ZVMVController*) override { }
    NSmartPtr<ZVCommonSettings> findServerByUid(const NString*) override { return nullptr; }
    void saveServerAndNotify(ZVCommonSettings*) override { }
    NSmartPtr<NMutableDictionary> startOptions() override { return nullptr; }
    NSmartPtr<SSHServerSettings> sshServerByUid(const NString*, bool) override { return nullptr; }
    NSmartPtr<RDGServerSettings> rdGatewayByUid(const NString*, bool) override { return nullptr; }
    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString*, bool) override { return nullptr; }

private:
    ~ZVHeadlessMultiViewerHost() override = default;
};
