// The dispatcher's record of one open or opening session: the session controller, its connection
// dialog, its viewer once there is one, and the flags the session was opened with. To the keyboard
// routing it is the session's keyboard. Releasing the last reference ends the session. Main thread only.
#pragma once

#include <cstdint>

#include "app/keycapture/ZVKeyboardRouting.h"
#include "app/sessioncontroller/ZVServerConnection.h"

// Connection flags of a record.
inline constexpr uint32_t kZVConnectionFlagReconnecting = 2;
inline constexpr uint32_t kZVConnectionFlagObserve = 4;
inline constexpr uint32_t kZVConnectionFlagCurtain = 8;
inline constexpr uint32_t kZVConnectionFlagSaveGatewayCredentials = 32;
inline constexpr uint32_t kZVConnectionFlagFileTransferOnly = 64;

class ZVConnection final : public NObject, public MZVKeyboardSession {
    N_CLASS_NAME(ZVConnection)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardSession)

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

    // MZVKeyboardSession: the session controller, which drops what it must not send. The session is held for each
    // call that sends, whatever the call does to the record.
    bool hasViewer() const override { return m_viewer != nullptr; }
    void sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed) override;
    bool sendMappedShortcut(uint32_t keysym) override;
    void changeModifier(const NString* name, bool pressed) override;
    void changeCapsLock(uint32_t key, bool on, uint32_t extra) override;
    int32_t keyboardMode() const override { return m_session->keyboardMode(); }
    bool isModifierSuppressed(const NString* name) const override { return m_session->isModifierDisabled(name); }
    NSmartPtr<NString> keyboardProfile() const override { return m_session->keyboardProfile(); }

private:
    ~ZVConnection() override;

    NSmartPtr<ZVServerConnection> m_session;
    NSmartPtr<NObject> m_dialogController;
    NSmartPtr<ZVViewer> m_viewer;
    NSmartPtr<NObject> m_auxiliary;
    uint32_t m_flags;
};
