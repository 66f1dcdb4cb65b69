/*
 * Moves a session and its viewer in and out of focus together, and turns the keyboard routing's
 * calls into calls on the session, leaving out the arguments the session does not take. Teardown
 * runs from the destructor, which drops the session first and cleans up the viewer after it.
 */
#include "app/sessioncontroller/ZVConnection.h"

#include "CvShared/core/NLogger.h"

namespace {
constexpr const char kTag[] = "Connection";
}

ZVConnection::ZVConnection(ZVServerConnection* session, NObject* dialogController, NObject* auxiliary, uint32_t flags)
    : m_session(session)
    , m_dialogController(dialogController)
    , m_auxiliary(auxiliary)
    , m_flags(flags)
{
    NLog(kTag, this, kNLogDebug, "ctor, flags 0x%x.", flags);
}

ZVConnection::~ZVConnection()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    // drop() may still reach the viewer to unsubscribe from its failure event, so it runs before
    // cleanup() and before the viewer is released.
    if (m_session)
        m_session->drop();
    if (m_viewer) {
        m_viewer->cleanup();
        m_viewer = nullptr;
    }
    m_auxiliary = nullptr;
    m_dialogController = nullptr;
    m_session = nullptr;
}

void ZVConnection::activate()
{
    // Without a viewer that has actions the session's focus stays as it was too, so the two are
    // not set apart from each other.
    auto* viewer = m_viewer ? queryInterfaceAs<ZVViewerWithActions>(m_viewer.get()) : nullptr;
    if (!viewer)
        return;
    m_session->setFocused(true);
    viewer->setFocused(true);
}

void ZVConnection::deactivate()
{
    auto* viewer = m_viewer ? queryInterfaceAs<ZVViewerWithActions>(m_viewer.get()) : nullptr;
    if (!viewer)
        return;
    m_session->setFocused(false);
    viewer->setFocused(false);
}

void ZVConnection::sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed)
{
    NSmartPtr<ZVServerConnection> session = m_session;
    // A bare keysym: the protocol's Unicode mode must not skip it as a dead key, which the flag becomes there.
    session->sendXKeysym(keysym, nullptr, false, pressed);
}

bool ZVConnection::sendMappedShortcut(uint32_t keysym)
{
    NSmartPtr<ZVServerConnection> session = m_session;
    return session->sendMappedShortcut(keysym);
}

void ZVConnection::changeModifier(const NString* name, bool pressed)
{
    NSmartPtr<ZVServerConnection> session = m_session;
    session->changeKeyModifierState(name, pressed);
}

void ZVConnection::changeCapsLock(uint32_t, bool on, uint32_t)
{
    NSmartPtr<ZVServerConnection> session = m_session;
    session->changeCapsLockState(on, on, false);
}
