// The callbacks through which an item connection of the multi-viewer reports to its controller, on
// the main thread, with the reporting connection first.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// Declares the reports and questions of one connection as pure virtual calls, so an implementer
// has to answer all of them. Each passes the connection itself, which lets one controller serve
// several connections and tell them apart.
class ZVMultiViewerConnection;

// The virtual base gives a class that also implements other such interfaces a single MObject.
class MZVMultiViewerConnectionDelegate : public virtual MObject {
    N_CLASS_NAME(MZVMultiViewerConnectionDelegate)
public:
    virtual void connectionError(ZVMultiViewerConnection* connection, int32_t code, NString* message) = 0;
    virtual void connectionAuthError(ZVMultiViewerConnection* connection, int32_t code, NString* message) = 0;
    virtual void connectionInitDone(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionFramebufferProgress(ZVMultiViewerConnection* connection, int32_t percent) = 0;
    virtual void connectionFramebufferValidated(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionAutoreconnectStarted(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionAutoreconnectFinished(ZVMultiViewerConnection* connection) = 0;
    // These calls return nothing, so a choice cannot be handed back as a result; it must reach the
    // connection separately. The array does not state its element type, so the receiver has to
    // check it.
    virtual void connectionRequestsSecurityType(ZVMultiViewerConnection* connection, NArray* types) = 0;
    virtual void connectionSessionSelectWaiting(ZVMultiViewerConnection* connection) = 0;
    // Two neighbouring flags of the same type: the compiler does not notice if they are swapped.
    virtual void connectionRequestsSessionSelect(
        ZVMultiViewerConnection* connection, NString* userOnConsole, bool wouldAsk, bool wouldLogin)
        = 0;
    virtual void connectionSessionSelectFailed(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionEstablishingSSH(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionRequestsSSHPassphrase(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionRequestsSSHPassword(ZVMultiViewerConnection* connection) = 0;
    virtual void connectionRequestsZVPAuthType(ZVMultiViewerConnection* connection, NArray* types) = 0;
    virtual void connectionRequestsZVPSession(ZVMultiViewerConnection* connection, NArray* sessions) = 0;
    virtual void connectionFramebufferReloadStarted(ZVMultiViewerConnection* connection) = 0;
    // The picture comes as a plain NObject, whose actual type the receiver must find out.
    virtual void connectionAppleUserInfo(ZVMultiViewerConnection* connection, NString* userName, NObject* picture) = 0;
};
