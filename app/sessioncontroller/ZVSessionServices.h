// What the session controller asks of the parts around it that live above it: the viewer, the
// platform helper, the file-transfer window and the protocol interfaces no connection offers yet
// (RDP). Each is an interface in the class registry; the program registers the desktop's implementations, tests and
// zvtool their stand-ins.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVLiveSettings.h"
#include "session/MZVPlaybackControl.h"
#include "session/MZVRemoteConnectionRDP.h"
#include "session/MZVTabletEvents.h"
#include "session/ZVPlatformHelper.h"
#include "session/ZVViewer.h"
#include "settings/RFBServerSettings.h"

class ZVClipboard;
class ZVServerConnection;
class ZVShortcutMapping;

// Clipboard notices of a viewer with a toolbar, in the viewer's order.
enum class ZVClipboardNotice : int32_t {
    kSending,
    kSendError,
    kSent,
    kRequestSent,
    kReceiving,
    kReceivingError,
    kReceived,
};

class ZVViewerWithActions : public ZVViewer {
    N_CLASS_NAME(ZVViewerWithActions)
public:
    N_QUERY_INTERFACE(ZVViewer)

    virtual void showClipboardNotice(ZVClipboardNotice notice) = 0;
    virtual void refreshConnectionInfo() = 0;
    virtual void updateAppSettings() = 0;
    // Every renderer view shows or drops the focus.
    virtual void setFocused(bool focused) = 0;
    virtual void showMappedShortcut(ZVShortcutMapping* mapping, bool windowsNames) = 0;
    // The first frame buffer of the session was validated.
    virtual void framebufferFetched() { }
};

// The file-transfer window of a file-transfer-only session; created through the registry.
class ZVFileTransferWindow : public NObject {
    N_CLASS_NAME(ZVFileTransferWindow)
public:
    N_QUERY_INTERFACE(NObject)

    // The file client is the connection's (its own-protocol view's).
    virtual void setUp(ZVServerConnection* session, NObject* connection, RFBServerSettings* settings) = 0;
    // Centred, key window, application activated.
    virtual void showWindow() = 0;
    // Closes the window.
    virtual void cleanup() = 0;
};

class MZVRemoteConnectionMSRDP : public virtual MObject {
    N_CLASS_NAME(MZVRemoteConnectionMSRDP)
public:
    NSelectorList<MZVRemoteConnectionMSRDP*, bool> dialogVisibilityChanged;
};

// Marks the viewers' delegate; the viewers call the session controller's members directly.
class MZVViewerDelegate : public virtual MObject {
    N_CLASS_NAME(MZVViewerDelegate)
};
