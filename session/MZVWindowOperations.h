// The remote windows of a session that shows remote applications one by one rather than a desktop: what
// the viewer asks of the session, and the session's reports about the windows. The session raises the
// events on its own thread; a viewer's listeners take them to the main thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/ZVListenerList.h"

class ZVWindow;
class ZVNotifyIcon;

class MZVWindowOperations : public virtual MObject {
    N_CLASS_NAME(MZVWindowOperations)
public:
    // Whether the session shows remote application windows (each wants a window of its own).
    virtual bool showsRemoteApplicationWindows() const = 0;
    // Asks the server to put the remote window into the window's current show state.
    virtual void sendShowState(ZVWindow*) { }
    virtual void activateWindow(ZVWindow*, bool /*activate*/) { }
    // Button 0 left, 1 right.
    virtual void sendNotifyIconAction(ZVNotifyIcon*, int32_t /*button*/) { }
    // Sends the window's frame to the server.
    virtual void actualizeWindowPos(ZVWindow*) { }

    ZVListenerList<ZVWindow*> windowCreated;
    ZVListenerList<ZVWindow*> windowMoved;
    ZVListenerList<ZVWindow*> windowShowStateChanged;
    ZVListenerList<ZVWindow*> windowTitleChanged;
    ZVListenerList<ZVWindow*> windowIconChanged;
    ZVListenerList<ZVNotifyIcon*> notifyIconCreated;
    ZVListenerList<ZVNotifyIcon*> notifyIconUpdated;
    ZVListenerList<ZVNotifyIcon*> notifyIconDeleted;
    // The window identifiers (NNumber), topmost first, and the active window's identifier.
    ZVListenerList<NArray*, uint32_t> zOrderChanged;
    ZVListenerList<ZVWindow*> windowDestroyed;
    // The remote side stopped presenting application windows.
    ZVListenerList<> monitoringEnded;
};
