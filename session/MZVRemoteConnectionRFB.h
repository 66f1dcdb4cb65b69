// The questions a VNC connection asks the application and the extensions the application may use. Declared here,
// below the VNC session and the session controller, so that both see one definition.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class NSSLCertificate;

// The VNC session's dialogue with the application: which security type to use and with which
// credentials, and the Apple session choice.
class MZVRemoteConnectionRFB : public virtual MObject {
    N_CLASS_NAME(MZVRemoteConnectionRFB)
public:
    // Answers a security type request and wakes the waiting handshake.
    virtual void setCredentials(int32_t securityType, const NString* userName, const NString* password, bool store) = 0;
    // 0 share the console user's screen, 1 log in to a virtual display (Apple servers only).
    virtual void sendScreenSharingCommand(bool useVirtual) = 0;
    // The answer to the certificate question; only this accepts a certificate.
    virtual void acceptCertificate(bool accept) = 0;

    // The offered types as the requester shows them, in the server's order.
    NSelectorList<MZVRemoteConnectionRFB*, NArray*> securityTypeRequested;
    NSelectorList<MZVRemoteConnectionRFB*> sessionSelectionWaiting;
    // User on the console (or null), would ask, would log in.
    NSelectorList<MZVRemoteConnectionRFB*, NString*, bool, bool> sessionSelectionRequested;
    NSelectorList<MZVRemoteConnectionRFB*> sessionSelectionFailed;
    // A VeNCrypt X.509 certificate the system does not trust: host, port, the certificate, whether another one was
    // accepted before for the endpoint.
    NSelectorList<MZVRemoteConnectionRFB*, NString*, int64_t, NSSLCertificate*, bool> certificateToConfirm;
};

// Apple Screen Sharing's own extensions. No Linux server speaks them: the operations answer "not
// available" and the lists never fire.
class MZVAppleRFBFeatures : public virtual MObject {
    N_CLASS_NAME(MZVAppleRFBFeatures)
public:
    // The drag session whose clipboard receives a drop, or null.
    virtual NSmartPtr<NObject> dragSession() = 0;
    virtual int32_t dragOutRequest() = 0;
    virtual int32_t startDrop() = 0;
    virtual void cancelDrop() = 0;
    virtual int32_t receiveFiles(const NArray* remotePaths, const NString* folder) = 0;
    virtual int32_t sendDragEvent(int64_t x, int64_t y, uint32_t kind) = 0;

    // User name (or null), user picture (or null).
    NSelectorList<MZVAppleRFBFeatures*, NString*, NObject*> appleUserInfoReceived;
    // A drag out of the remote screen began (the drag session, a ZVAppleDrag); the remote display slept or woke.
    NSelectorList<MZVAppleRFBFeatures*, NObject*> dragStarted;
    NSelectorList<MZVAppleRFBFeatures*, bool> displaySleepChanged;
};

class MZVAppleGestures : public virtual MObject {
    N_CLASS_NAME(MZVAppleGestures)
public:
    virtual bool gesturesAvailable() const = 0;
    virtual int32_t gestureStart(uint32_t kind, int64_t x, int64_t y) = 0;
    virtual int32_t lookUp(int64_t x, int64_t y) = 0;
    virtual int32_t magnify(int64_t x, int64_t y, double zoom) = 0;
    virtual int32_t pageSwipe(double delta) = 0;
    virtual int32_t rotate(int64_t x, int64_t y, double rotation) = 0;
    virtual int32_t otherGesture(uint32_t kind) = 0;
    virtual int32_t scrollWithPhase(int64_t x, int64_t y, double deltaX, double deltaY, uint32_t phase) = 0;
    virtual int32_t smartMagnify(int64_t x, int64_t y) = 0;
    virtual int32_t gestureEnd(uint32_t kind, int64_t x, int64_t y) = 0;
};

class MZVScreenLocking : public virtual MObject {
    N_CLASS_NAME(MZVScreenLocking)
public:
    // Whether this connection's server can lock its screen: only then is locking offered.
    virtual bool canLockScreen() const = 0;
    virtual int32_t setScreenLocked(bool locked, const NString* message) = 0;

    // The remote screen's lock state as the server reports it.
    NSelectorList<MZVScreenLocking*, bool> lockStateChanged;
};
