/*
 * Registers a factory that builds a windowless viewer over a session, attaches it there, and on
 * close reports back to that same session.
 */
#include "app/sessionwindow/ZVWindowlessViewer.h"

#include "CvShared/core/NClassFactory.h"
#include "app/sessionwindow/ZVServerConnectionViewerSession.h"

namespace {
const NClassRegistrar gWindowlessViewers(
    ZVWindowlessViewerFactory::kClassName, ZVViewerFactory::kClassName,
    []() -> NObject* { return new ZVWindowlessViewerFactory; }, ZVWindowlessViewerFactory::kPriority);
} // namespace

// The base is built before m_connection is set, so its arguments read the parameter. Without a
// connection or its settings the connection type is null.
ZVWindowlessViewer::ZVWindowlessViewer(ZVServerConnection* connection)
    : ZVDesktopViewer(nMake<ZVServerConnectionViewerSession>(connection).get(),
        connection && connection->settings() ? connection->settings()->connectionType().get() : nullptr)
    , m_connection(connection)
{
}

NSmartPtr<ZVViewer> ZVWindowlessViewerFactory::viewerForSession(ZVServerConnection* session)
{
    if (session == nullptr)
        return nullptr;
    NSmartPtr<ZVWindowlessViewer> viewer = nMake<ZVWindowlessViewer>(session);
    session->attachViewer(viewer);
    return viewer;
}

void ZVWindowlessViewerFactory::close(ZVViewer* viewer)
{
    // A viewer of another class, or one made without a connection, is left alone.
    auto* windowless = queryInterfaceAs<ZVWindowlessViewer>(viewer);
    if (windowless != nullptr && windowless->connection() != nullptr)
        windowless->connection()->viewerWindowClosed(0);
}
