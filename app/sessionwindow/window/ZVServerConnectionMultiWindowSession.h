// The multi-window viewer's session side over a server connection, and the viewer made for a session
// whose protocol connection shows remote application windows one by one.
#pragma once

#include <memory>

#include "app/multiwindow/ZVCocoaMultiWindowViewer.h"
#include "app/sessioncontroller/ZVServerConnection.h"

class ZVServerConnectionMultiWindowSession final : public ZVMultiWindowSession {
public:
    // Not retained: the session outlives its viewer.
    explicit ZVServerConnectionMultiWindowSession(ZVServerConnection* connection)
        : m_connection(connection)
    {
    }

    void attachViewer(ZVViewer* viewer) override { m_connection->attachViewer(viewer); }
    void detachViewer() override { m_connection->detachViewer(); }
    void setFocused(bool focused) override { m_connection->setFocused(focused); }
    void viewerActivated() override { m_connection->viewerActivated(); }
    void viewerDeactivated() override { m_connection->viewerDeactivated(); }
    void viewerWindowClosed(int32_t code) override { m_connection->viewerWindowClosed(code); }
    void notifyViewerShown() override { m_connection->notifyMultiWindowLoaded(); }
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        m_connection->sendPointerEvent(mask, x, y, flags);
    }
    void scrollWheel(int64_t x, int64_t y, bool precise, float dx, float dy) override
    {
        m_connection->scrollWheel(x, y, precise, dx, dy);
    }
    void sendText(const NString* text) override { m_connection->sendUnicodeString(text); }
    void sendKeysym(uint32_t keysym, bool down) override { m_connection->sendXKeysym(keysym, nullptr, false, down); }
    NSmartPtr<NObject> windowOperationsObject() override
    {
        NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection();
        return remote;
    }

private:
    ZVServerConnection* m_connection;
};

// The multi-window viewer of the session on Qt's local windows; none without a session.
NSmartPtr<ZVViewer> zvMultiWindowViewerForSession(ZVServerConnection* session);
// The dispatcher's calls for such a viewer; false when the viewer is another kind.
bool zvMultiWindowViewerClose(ZVViewer* viewer);
bool zvMultiWindowViewerBringToFront(ZVViewer* viewer);
