// The multi-viewer's host in the application: full sessions and the list of multi-viewers through the
// application controller, look-ups, saving and start options through its server list and storage. It
// also makes the multi-viewer's controller the one the application controller creates.
#pragma once

#include "viewer/multiviewer/ZVMultiViewerHost.h"

class ZVMultiViewerAppHost final : public ZVMultiViewerHost {
    N_CLASS_NAME(ZVMultiViewerAppHost)
public:
    N_QUERY_INTERFACE(ZVMultiViewerHost)

    void connectWithSettings(RFBServerSettings* settings, bool observe, bool curtain, bool fileTransfer) override;
    void removeMultiViewer(ZVMVController* controller) override;
    NSmartPtr<ZVCommonSettings> findServerByUid(const NString* uid) override;
    void saveServerAndNotify(ZVCommonSettings* settings) override;
    NSmartPtr<NMutableDictionary> startOptions() override;
    NSmartPtr<SSHServerSettings> sshServerByUid(const NString* uid, bool copy) override;
    NSmartPtr<RDGServerSettings> rdGatewayByUid(const NString* uid, bool copy) override;
    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool copy) override;

private:
    ~ZVMultiViewerAppHost() override = default;
};

// A program that links the multi-viewer's host as a plain archive calls this once so that its registrations (the
// host and the controller ahead of the headless ones) are kept.
void ZVMultiViewerUseAppHost();
