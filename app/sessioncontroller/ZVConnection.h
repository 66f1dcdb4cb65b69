// The dispatcher's record of one open or opening session: the session controller, its connection
// dialog, its viewer once there is one, and the flags the session was opened with. Releasing the last
// reference ends the session. Main thread only.
#pragma once

#include <cstdint>

#include "app/sessioncontroller/ZVServerConnection.h"

// Connection flags of a record.
inline constexpr uint32_t kZVConnectionFlagReconnecting = 2;
inline constexpr uint32_t kZVConnectionFlagObserve = 4;
inline constexpr uint32_t kZVConnectionFlagCurtain = 8;
inline constexpr uint32_t kZVConnectionFlagSaveGatewayCredentials = 32;
inline constexpr uint32_t kZVConnectionFlagFileTransferOnly = 64;

class ZVConnection final : public NObject {
    N_CLASS_NAME(ZVConnection)
public:
    N_QUERY_INTERFACE(NObject)

    ZVConnection(ZVServerConnection* session, NObject* dialogController, NObject* auxiliary, uint32_t flags);

    ZVServerConnection* session() const { return m_session; }
    NObject* dialogController() const { return m_dialogController; }
    ZVViewer* viewer() const { return m_viewer; }
    NObject* auxiliary() const { return m_auxiliary; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    void setDialogController(NObject* controller) { m_dialogController = controller; }
    // Replacing does not clean up the old viewer; only the destructor does.
    void setViewer(ZVViewer* viewer) { m_viewer = viewer; }
    void activate();
    void deactivate();

private:
    ~ZVConnection() override;

    NSmartPtr<ZVServerConnection> m_session;
    NSmartPtr<NObject> m_dialogController;
    NSmartPtr<ZVViewer> m_viewer;
    NSmartPtr<NObject> m_auxiliary;
    uint32_t m_flags;
};
